#include "fanotifywatcher.h"

#include "changeevents.h"
#include "errnotext.h"
#include "pathops.h"
#include "pathtext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

constexpr quint64 kBaseMask =
    FAN_CREATE | FAN_DELETE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;

// What an event about an entry can say, in the order in which it can happen: a file made,
// written, changed in its attributes, closed and deleted before its events were read is
// reported in that order.
constexpr FileOp kEntryOps[] = {FileOp::Created, FileOp::Written, FileOp::Attributes,
                                FileOp::WriteClosed, FileOp::Deleted};

// The mount a folder is on: the deepest that holds it, and the last of those mounted there.
const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, const QByteArray& folder) {
    const MountEntry* holder = nullptr;
    for (const MountEntry& m : mounts) {
        if (PathAtOrWithin(folder, m.mountPoint) &&
            (!holder || m.mountPoint.size() >= holder->mountPoint.size()))
            holder = &m;
    }
    return holder;
}

} // namespace

FanotifyWatcher::~FanotifyWatcher() {
    if (fd_ >= 0)
        close(fd_);
}

bool FanotifyWatcher::Init(ProcessNaming naming, QString* error) {
    const unsigned base = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK;
    // The target's own handle on creation lets a new folder's path be kept before anything
    // inside it happens, so that it still resolves once the folder is gone again. A pidfd in
    // each record (Linux 5.15) pins the process that acted.
    const unsigned pidfds = naming == ProcessNaming::Pidfds ? FAN_REPORT_PIDFD : 0;
    unsigned flags = 0;
    const unsigned target = FAN_REPORT_DFID_NAME_TARGET, named = FAN_REPORT_DFID_NAME;
    for (const unsigned tried : {target | pidfds, target, named | pidfds, named}) {
        flags = tried;
        fd_ = fanotify_init(base | flags, O_RDONLY | O_LARGEFILE);
        if (fd_ >= 0 || errno != EINVAL)
            break;
    }
    if (fd_ < 0) {
        *error = QStringLiteral("fanotify cannot start: %1").arg(ErrnoText(errno));
        return false;
    }
    targetFid_ = (flags & FAN_REPORT_DFID_NAME_TARGET) == FAN_REPORT_DFID_NAME_TARGET;
    naming_ = naming == ProcessNaming::Pidfds && !(flags & FAN_REPORT_PIDFD)
                  ? ProcessNaming::StartTime
                  : naming;
    if (flags & FAN_REPORT_PIDFD)
        LimitReadsToDescriptors();
    return true;
}

bool FanotifyWatcher::Start(const std::vector<MountEntry>& mounts,
                            const std::vector<QByteArray>& folders, QString* error) {
    folders_ = folders;
    // A process that runs another program keeps its pid: its records of running one tell the
    // process cache. (With --watch folders only the file systems that hold them are marked,
    // and a program run from another goes unseen: that scope is the tests'.)
    execMask_ = naming_ == ProcessNaming::Off ? 0 : FAN_OPEN_EXEC;
    markMask_ = kBaseMask | FAN_RENAME | execMask_;
    if (folders_.empty()) {
        OnMountsChanged(mounts);
    } else {
        for (const QByteArray& folder : folders_) {
            const MountEntry* holder = MountHolding(mounts, folder);
            if (!holder || !MarkMount(*holder)) {
                const int failed = errno;
                *error = QStringLiteral("fanotify cannot mark the file system of %1: %2")
                             .arg(PathToText(folder), ErrnoText(failed));
                return false;
            }
        }
    }
    if (marks_.empty()) {
        *error = QStringLiteral("fanotify could mark no file system");
        return false;
    }
    for (const QByteArray& folder : folders_)
        CacheFolder(folder);
    return true;
}

bool FanotifyWatcher::MarkMount(const MountEntry& mount) {
    for (const Mark& m : marks_) {
        if (m.device == mount.device)
            return true;
    }
    const unsigned flags = FAN_MARK_ADD | FAN_MARK_FILESYSTEM | FAN_MARK_DONT_FOLLOW;
    int rc = fanotify_mark(fd_, flags, markMask_, AT_FDCWD, mount.mountPoint.constData());
    if (rc != 0 && errno == EINVAL && (markMask_ & FAN_RENAME)) {
        // Kernels before 5.17: a rename is seen as a move out and a move in.
        markMask_ = kBaseMask | FAN_MOVED_FROM | FAN_MOVED_TO | execMask_;
        rc = fanotify_mark(fd_, flags, markMask_, AT_FDCWD, mount.mountPoint.constData());
    }
    if (rc != 0)
        return false;
    // The mount point is opened only to learn the fsid, never kept open: an open descriptor
    // would make the file system busy and refuse its unmount.
    const int fd =
        open(mount.mountPoint.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct statfs st = {};
    quint64 fsid = 0;
    if (fd >= 0 && fstatfs(fd, &st) == 0)
        fsid = FsidOf(&st.f_fsid);
    if (fd >= 0)
        close(fd);
    marks_.push_back({mount.device, mount.mountPoint, fsid});
    return true;
}

void FanotifyWatcher::OnMountsChanged(const std::vector<MountEntry>& mounts) {
    if (!folders_.empty())
        return;
    // The kernel drops the mark of an unmounted file system itself; forget it here too, so
    // that whatever is mounted on the same device next is marked again.
    std::erase_if(marks_, [&](const Mark& mark) {
        return std::none_of(mounts.begin(), mounts.end(), [&](const MountEntry& m) {
            return m.device == mark.device && m.mountPoint == mark.mountPoint;
        });
    });
    for (const MountEntry& m : mounts) {
        if (IsPseudoFs(m.fsType) || IsNetworkFs(m.fsType) || m.mountPoint.startsWith("/proc/") ||
            m.mountPoint.startsWith("/sys/"))
            continue;
        MarkMount(m); // file systems without file handles (EOPNOTSUPP, ENODEV) stay unmarked
    }
}

QStringList FanotifyWatcher::MarkedMountPoints() const {
    QStringList points;
    for (const Mark& m : marks_) {
        if (!points.contains(PathToText(m.mountPoint)))
            points << PathToText(m.mountPoint);
    }
    return points;
}

void FanotifyWatcher::Handle(const FanotifyEvent& ev, Changes* out) {
    if (ev.Has(FileOp::Overflow)) {
        if (folders_.empty())
            Emit(out, SHCNE_UPDATEDIR, "/");
        for (const QByteArray& folder : folders_)
            Emit(out, SHCNE_UPDATEDIR, folder);
        return;
    }
    if (ev.Has(FileOp::Renamed)) {
        HandleRename(ev, out);
        return;
    }
    if (!ev.where.Valid())
        return;
    const QByteArray folderKey = ev.where.Key();
    const QByteArray path = JoinPath(Resolve(ev.where, folderKey), ev.where.name);
    if (!InScope(path))
        return;
    QByteArray writeKey; // only where a write session is looked at
    if (ev.Has(FileOp::Written) || ev.Has(FileOp::WriteClosed) || ev.Has(FileOp::Deleted)) {
        writeKey.reserve(folderKey.size() + 1 + ev.where.name.size());
        writeKey.append(folderKey).append('/').append(ev.where.name);
    }
    for (const FileOp op : kEntryOps) {
        if (ev.Has(op))
            HandleEntry(op, ev, path, writeKey, out);
    }
}

void FanotifyWatcher::HandleEntry(FileOp op, const FanotifyEvent& ev, const QByteArray& path,
                                  const QByteArray& writeKey, Changes* out) {
    switch (op) {
    case FileOp::Created:
        Emit(out, EventIdOf(op, ev.isDir), path);
        // Kept now, so that the new folder's path is known even once it is gone again.
        if (ev.isDir && ev.target.Valid() && dirCache_.size() < kMaxCachedFolders)
            dirCache_.insert(ev.target.Key(), path);
        break;
    case FileOp::Written:
        writes_.Wrote(writeKey);
        break;
    case FileOp::WriteClosed:
        if (writes_.Closed(writeKey))
            Emit(out, EventIdOf(op, ev.isDir), path);
        break;
    case FileOp::Deleted:
        Emit(out, EventIdOf(op, ev.isDir), path);
        writes_.Forget(writeKey);
        break;
    case FileOp::Attributes:
        Emit(out, EventIdOf(op, ev.isDir), path);
        break;
    default:
        break;
    }
}

void FanotifyWatcher::HandleRename(const FanotifyEvent& ev, Changes* out) {
    const QByteArray oldPath = JoinPath(Resolve(ev.from, ev.from.Key()), ev.from.name);
    const QByteArray newPath = JoinPath(Resolve(ev.to, ev.to.Key()), ev.to.name);
    if (ev.isDir)
        RebaseAll(&dirCache_, oldPath, newPath);
    const bool inOld = InScope(oldPath), inNew = InScope(newPath);
    if (inOld && inNew)
        Emit(out, EventIdOf(FileOp::Renamed, ev.isDir), oldPath, newPath);
    else if (ev.isDir && RenamesWatchedFolder(oldPath, newPath, out))
        return;
    else if (inOld)
        Emit(out, EventIdOf(FileOp::Deleted, ev.isDir), oldPath);
    else if (inNew)
        Emit(out, EventIdOf(FileOp::Created, ev.isDir), newPath);
}

// A watched folder itself, or a folder above it, moved: its new name is known, so the move
// is logged as the rename it is, even where the new name is outside the scope.
bool FanotifyWatcher::RenamesWatchedFolder(const QByteArray& from, const QByteArray& to,
                                           Changes* out) {
    bool renamed = false;
    for (const QByteArray& folder : folders_) {
        QByteArray moved = folder;
        if (Rebase(&moved, from, to)) {
            Emit(out, SHCNE_RENAMEFOLDER, folder, moved);
            renamed = true;
        }
    }
    return renamed;
}

bool FanotifyWatcher::InScope(const QByteArray& path) const {
    return folders_.empty() ||
           std::any_of(folders_.begin(), folders_.end(),
                       [&](const QByteArray& folder) { return PathAtOrWithin(path, folder); });
}

} // namespace kestro::kernel
