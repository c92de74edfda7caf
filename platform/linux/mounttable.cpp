/*
 * Turns the text of a mountinfo file into mount entries and sorts file systems by type.
 * ReadMountTable collects the text from an open descriptor and hands it to ParseMountTable, which
 * splits it into lines and fields and decodes the escaped paths. The three predicates work on the
 * resulting entries or their type names and keep no state.
 */
#include "mounttable.h"

#include <QList>
#include <cerrno>
#include <unistd.h>

namespace kestro::kernel {

namespace {

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
QByteArray Unescape(const QByteArray& field) {
    if (!field.contains('\\'))
        return field;
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // The first digit stops at 3 so that the value fits one byte: \040 gives 0, 4 and 0, so 4
        // << 3 = 32, a space. A backslash without three such digits after it is copied as it
        // stands.
        if (c == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
            field[i + 3] <= '7') {
            out += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                        (field[i + 3] - '0'));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::vector<MountEntry> ParseMountTable(const QByteArray& text) {
    std::vector<MountEntry> table;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // A varying number of optional fields precedes the lone "-", so type and source are found
        // relative to it. With one optional field the dash is f[7], the type f[8] and the source
        // f[9].
        const qsizetype dash = f.indexOf("-");
        // Also drops the empty piece that split leaves after the last newline.
        if (f.size() < 7 || dash < 6 || dash + 2 >= f.size())
            continue;
        MountEntry e;
        e.id = f[0].toInt();
        e.device = f[2];
        e.mountPoint = Unescape(f[4]);
        e.fsType = f[dash + 1];
        e.source = Unescape(f[dash + 2]);
        table.push_back(std::move(e));
    }
    return table;
}

std::vector<MountEntry> ReadMountTable(int fd) {
    QByteArray text;
    char buf[16384];
    ssize_t n = 0;
    off_t offset = 0;
    // Reading by offset leaves the descriptor's own position alone, so each call starts at the
    // beginning. An interrupted read is retried at the same offset; another error ends the loop,
    // and what was read so far is parsed.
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
    // The type is checked too, since a /dev/ prefix on the source alone does not decide it.
    return e.source.startsWith("/dev/") && !IsPseudoFs(e.fsType) && !IsNetworkFs(e.fsType);
}

} // namespace kestro::kernel
