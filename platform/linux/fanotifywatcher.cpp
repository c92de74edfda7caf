#include "fanotifywatcher.h"

#include "changeevents.h"
#include "fsopen.h"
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
constexpr qsizetype kMaxOpenWrites = 65536;
quint64 FsidOf(const void* fsid) {
    quint64 v = 0;
    memcpy(&v, fsid, sizeof v);
    return v;
}

QByteArray Join(const QByteArray& dir, const QByteArray& name) {
    if (name.isEmpty() || name == ".")
        return dir;
    QByteArray path = dir;
    if (!path.endsWith('/'))
        path += '/';
    path += name;
    return path;
}

} // namespace

FanotifyWatcher::~FanotifyWatcher() {
    if (fd_ >= 0)
        close(fd_);
}

bool FanotifyWatcher::Init(QString* error) {
    const unsigned base = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK;
    // The target's own handle on creation lets a new folder's path be kept before anything
    // inside it happens, so that it still resolves once the folder is gone again.
    fd_ = fanotify_init(base | FAN_REPORT_DFID_NAME_TARGET, O_RDONLY | O_LARGEFILE);
    targetFid_ = fd_ >= 0;
    if (fd_ < 0 && errno == EINVAL)
        fd_ = fanotify_init(base | FAN_REPORT_DFID_NAME, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) {
        *error = QStringLiteral("fanotify cannot start: %1")
                     .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool FanotifyWatcher::Start(const std::vector<MountEntry>& mounts,
                            const std::vector<QByteArray>& folders, QString* error) {
    folders_ = folders;
    markMask_ = kBaseMask | FAN_RENAME;
    if (folders_.empty()) {
        OnMountsChanged(mounts);
    } else {
        for (const QByteArray& folder : folders_) {
            const MountEntry* best = nullptr;
            for (const MountEntry& m : mounts) {
                const bool holds = folder == m.mountPoint || m.mountPoint == "/" ||
                                   folder.startsWith(m.mountPoint + '/');
                if (holds && (!best || m.mountPoint.size() >= best->mountPoint.size()))
                    best = &m;
            }
            if (!best || !MarkMount(*best)) {
                *error = QStringLiteral("fanotify cannot mark the file system of %1: %2")
                             .arg(QString::fromLocal8Bit(folder),
                                  QString::fromLocal8Bit(strerror(errno)));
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
        markMask_ = kBaseMask | FAN_MOVED_FROM | FAN_MOVED_TO;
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

void FanotifyWatcher::OnReady(Changes* out) {
    alignas(fanotify_event_metadata) char buf[65536];
    for (int round = 0; round < 8; ++round) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        // Events carry names, so they follow each other at any 4-byte boundary; each header
        // is copied out before its 64-bit fields are read.
        ssize_t off = 0;
        while (n - off >= ssize_t(sizeof(fanotify_event_metadata))) {
            fanotify_event_metadata md;
            memcpy(&md, buf + off, sizeof md);
            if (md.event_len < FAN_EVENT_METADATA_LEN || md.event_len > n - off)
                break;
            if (md.vers == FANOTIFY_METADATA_VERSION)
                Handle(md, buf + off, out);
            if (md.fd >= 0) // not sent with file handles, but never leak one
                close(md.fd);
            off += md.event_len;
        }
    }
}

void FanotifyWatcher::Handle(const fanotify_event_metadata& md, const char* raw, Changes* out) {
    if (md.mask & FAN_Q_OVERFLOW) {
        if (folders_.empty())
            Emit(out, SHCNE_UPDATEDIR, "/");
        for (const QByteArray& folder : folders_)
            Emit(out, SHCNE_UPDATEDIR, folder);
        return;
    }
    Object where, from, to, target;
    const char* p = raw + md.metadata_len;
    const char* end = raw + md.event_len;
    while (end - p >= qsizetype(sizeof(fanotify_event_info_header))) {
        const auto* hdr = reinterpret_cast<const fanotify_event_info_header*>(p);
        if (hdr->len < sizeof(fanotify_event_info_fid) + sizeof(file_handle) || end - p < hdr->len)
            break;
        const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(p);
        Object* obj = hdr->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME       ? &where
                      : hdr->info_type == FAN_EVENT_INFO_TYPE_DFID          ? &where
                      : hdr->info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ? &from
                      : hdr->info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME ? &to
                      : hdr->info_type == FAN_EVENT_INFO_TYPE_FID           ? &target
                                                                            : nullptr;
        if (obj) {
            file_handle fh = {};
            memcpy(&fh, info->handle, sizeof fh);
            const char* bytes = reinterpret_cast<const char*>(info->handle) + sizeof fh;
            const char* nameStart = bytes + fh.handle_bytes;
            if (nameStart <= p + hdr->len) {
                obj->valid = true;
                obj->fsid = FsidOf(&info->fsid);
                obj->handle = info->handle;
                obj->key = QByteArray(reinterpret_cast<const char*>(&info->fsid), 8) +
                           QByteArray(reinterpret_cast<const char*>(&fh.handle_type), 4) +
                           QByteArray(bytes, fh.handle_bytes);
                if (hdr->info_type != FAN_EVENT_INFO_TYPE_FID &&
                    hdr->info_type != FAN_EVENT_INFO_TYPE_DFID)
                    obj->name = QByteArray(nameStart, strnlen(nameStart, p + hdr->len - nameStart));
            }
        }
        p += hdr->len;
    }

    const bool isDir = md.mask & FAN_ONDIR;
    if (md.mask & FAN_RENAME) {
        const QByteArray oldPath = Join(Resolve(from), from.name);
        const QByteArray newPath = Join(Resolve(to), to.name);
        if (isDir)
            MoveCached(oldPath, newPath);
        const bool inOld = InScope(oldPath), inNew = InScope(newPath);
        if (inOld && inNew)
            Emit(out, isDir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, oldPath, newPath);
        else if (isDir && RenamesWatchedFolder(oldPath, newPath, out))
            return;
        else if (inOld)
            Emit(out, isDir ? SHCNE_RMDIR : SHCNE_DELETE, oldPath);
        else if (inNew)
            Emit(out, isDir ? SHCNE_MKDIR : SHCNE_CREATE, newPath);
        return;
    }
    if (!where.valid)
        return;
    const QByteArray path = Join(Resolve(where), where.name);
    if (!InScope(path))
        return;
    // Events on one name that were still queued are merged into one; report them in the
    // order in which they can happen.
    const QByteArray writeKey = where.key + '/' + where.name;
    if (md.mask & (FAN_CREATE | FAN_MOVED_TO)) {
        Emit(out, isDir ? SHCNE_MKDIR : SHCNE_CREATE, path);
        if (isDir && target.valid && dirCache_.size() < kMaxCachedFolders)
            dirCache_.insert(target.key, path);
    }
    if (md.mask & FAN_MODIFY) {
        if (modified_.size() >= kMaxOpenWrites)
            modified_.clear();
        modified_.insert(writeKey);
    }
    if ((md.mask & FAN_ATTRIB))
        Emit(out, SHCNE_ATTRIBUTES, path);
    if ((md.mask & FAN_CLOSE_WRITE) && modified_.remove(writeKey))
        Emit(out, SHCNE_UPDATEITEM, path);
    if (md.mask & (FAN_DELETE | FAN_MOVED_FROM)) {
        Emit(out, isDir ? SHCNE_RMDIR : SHCNE_DELETE, path);
        modified_.remove(writeKey);
    }
}

// A watched folder itself, or a folder above it, moved: its new name is known, so the move
// is logged as the rename it is, even where the new name is outside the scope.
bool FanotifyWatcher::RenamesWatchedFolder(const QByteArray& from, const QByteArray& to,
                                           Changes* out) {
    bool renamed = false;
    for (const QByteArray& folder : folders_) {
        if (folder == from || PathWithin(folder, from)) {
            Emit(out, SHCNE_RENAMEFOLDER, folder, to + folder.mid(from.size()));
            renamed = true;
        }
    }
    return renamed;
}

bool FanotifyWatcher::InScope(const QByteArray& path) const {
    if (folders_.empty())
        return true;
    for (const QByteArray& folder : folders_) {
        if (path == folder ||
            (path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == '/'))
            return true;
    }
    return false;
}

} // namespace kestro::kernel
