/*
 * Reports mounts and unmounts by comparing the mount table with the one read before. Start takes
 * the first table as the baseline and reports nothing; OnReady reads it again through the same
 * descriptor, emits the differences and keeps the new table for the next comparison.
 */
#include "mountwatcher.h"

#include "changeevents.h"
#include "errnotext.h"

#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestro::kernel {

MountWatcher::~MountWatcher() {
    if (fd_ >= 0)
        close(fd_);
}

bool MountWatcher::Start(QString* error) {
    fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = QStringLiteral("cannot read the mount table /proc/self/mountinfo: %1")
                     .arg(ErrnoText(errno));
        return false;
    }
    table_ = ReadMountTable(fd_);
    return true;
}

void MountWatcher::OnReady(Changes* out) {
    std::vector<MountEntry> table = ReadMountTable(fd_);
    QSet<int> before, after;
    for (const MountEntry& m : table_)
        before.insert(m.id);
    for (const MountEntry& m : table)
        after.insert(m.id);
    // Matched by id, not by path: another disk at the same mount point under a new id gives a
    // removal, then an insertion.
    for (const MountEntry& m : table_) {
        if (after.contains(m.id))
            continue;
        if (IsBlockBacked(m))
            Emit(out, SHCNE_MEDIAREMOVED, m.mountPoint);
        else if (IsNetworkFs(m.fsType))
            Emit(out, SHCNE_SERVERDISCONNECT, m.source, m.mountPoint);
    }
    for (const MountEntry& m : table) {
        if (!before.contains(m.id) && IsBlockBacked(m))
            Emit(out, SHCNE_MEDIAINSERTED, m.mountPoint);
    }
    // Stored before the listener runs, so Table() already gives the new table there.
    table_ = std::move(table);
    if (listener_)
        listener_(table_);
}

} // namespace kestro::kernel
