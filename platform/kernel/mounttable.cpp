/*
 * Turns the text of the mount table into entries and sorts file systems by their type name and
 * source. ReadMountTable collects the bytes from a descriptor and hands them to ParseMountTable,
 * which skips lines it cannot use. Nothing is kept between calls, so each read yields a whole new
 * table.
 */
#include "mounttable.h"

#include "pathops.h"

#include <QList>
#include <cerrno>
#include <unistd.h>

namespace kestro::kernel {

std::vector<MountEntry> ParseMountTable(const QByteArray& text) {
    std::vector<MountEntry> table;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // The number of optional fields before the lone "-" varies, so type and source are counted
        // from it. In "36 35 98:0 / /mnt rw - ext4 /dev/sda1 rw" it is field 6, the type 7 and the
        // source 8.
        const qsizetype dash = f.indexOf("-");
        if (f.size() < 7 || dash < 6 || dash + 2 >= f.size())
            continue;
        MountEntry e;
        e.id = f[0].toInt();
        e.device = f[2];
        e.mountPoint = UnescapeOctal(f[4]);
        e.fsType = f[dash + 1];
        e.source = UnescapeOctal(f[dash + 2]);
        table.push_back(std::move(e));
    }
    return table;
}

std::vector<MountEntry> ReadMountTable(int fd) {
    QByteArray text;
    char buf[16384];
    ssize_t n = 0;
    off_t offset = 0;
    // An interrupted read is tried again; another error ends the loop, and what was read until
    // then is parsed.
    while ((n = pread(fd, buf, sizeof buf, offset)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buf, n);
            offset += n;
        }
    }
    return ParseMountTable(text);
}

bool IsPseudoFs(const QByteArray& t) {
    static const char* const pseudo[] = {
        "proc",       "sysfs",       "cgroup",   "cgroup2",     "devpts",
        "devtmpfs",   "debugfs",     "tracefs",  "securityfs",  "pstore",
        "bpf",        "configfs",    "fusectl",  "mqueue",      "hugetlbfs",
        "autofs",     "binfmt_misc", "efivarfs", "rpc_pipefs",  "nsfs",
        "selinuxfs",  "nfsd",        "ramfs",    "fuse.portal", "fuse.gvfsd-fuse",
        "fuse.lxcfs", "rootfs"};
    for (const char* p : pseudo) {
        if (t == p)
            return true;
    }
    return false;
}

bool IsNetworkFs(const QByteArray& t) {
    static const char* const network[] = {
        "nfs", "nfs4", "cifs",      "smb3",           "smbfs", "ncpfs", "fuse.sshfs",
        "9p",  "ceph", "glusterfs", "fuse.glusterfs", "afs",   "davfs", "fuse.rclone"};
    for (const char* p : network) {
        if (t == p)
            return true;
    }
    return false;
}

bool IsBlockBacked(const MountEntry& e) {
    // A type in neither list, such as tmpfs, is kept out only by its source.
    return e.source.startsWith("/dev/") && !IsPseudoFs(e.fsType) && !IsNetworkFs(e.fsType);
}

} // namespace kestro::kernel
