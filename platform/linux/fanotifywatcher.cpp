#include "platform/linux/fanotifywatcher.h"

#include "platform/linux/fsopen.h"
#include "platform/pathtext.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace kestro::watch {

namespace {

constexpr quint64 kBaseMask =
    FAN_CREATE | FAN_DELETE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;
constexpr qsizetype kMaxCached = 1 << 18;
constexpr qsizetype kMaxOpenWrites = 65536;
#ifdef AT_HANDLE_FID
constexpr int kHandleFid = AT_HANDLE_FID;
#else
constexpr int kHandleFid = 0x200; // Linux 6.5
#endif
// Folders climbed to name one whose path /proc cannot give; far more than a path can hold.
constexpr int kMaxWalk = 1 << 16;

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

struct FanotifyWatcher::Object {
    bool valid = false;
    quint64 fsid = 0;
    const unsigned char* handle = nullptr; // a struct file_handle, possibly unaligned
    QByteArray key;                        // fsid + handle type + handle bytes
    QByteArray name;
};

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

// A watched folder's path is kept from the start: once the folder is deleted, the handle in
// the events queued before can no longer be looked up.
void FanotifyWatcher::CacheFolder(const QByteArray& path) {
    unsigned storage[(sizeof(file_handle) + MAX_HANDLE_SZ) / sizeof(unsigned) + 1] = {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    struct statfs st = {};
    // Events carry the kind of handle that identifies a file, not one to open it by.
    if (name_to_handle_at(AT_FDCWD, path.constData(), handle, &mountId, kHandleFid) != 0) {
        handle->handle_bytes = MAX_HANDLE_SZ;
        if (name_to_handle_at(AT_FDCWD, path.constData(), handle, &mountId, 0) != 0)
            return;
    }
    if (statfs(path.constData(), &st) != 0)
        return;
    const QByteArray key = QByteArray(reinterpret_cast<const char*>(&st.f_fsid), 8) +
                           QByteArray(reinterpret_cast<const char*>(&handle->handle_type), 4) +
                           QByteArray(reinterpret_cast<const char*>(handle->f_handle),
                                      qsizetype(handle->handle_bytes));
    dirCache_.insert(key, path);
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
            Emit(out, kUpdateDir, "/");
        for (const QByteArray& folder : folders_)
            Emit(out, kUpdateDir, folder);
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
            Emit(out, isDir ? kRenameFolder : kRenameItem, oldPath, newPath);
        else if (isDir && RenamesWatchedFolder(oldPath, newPath, out))
            return;
        else if (inOld)
            Emit(out, isDir ? kRmdir : kDelete, oldPath);
        else if (inNew)
            Emit(out, isDir ? kMkdir : kCreate, newPath);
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
        Emit(out, isDir ? kMkdir : kCreate, path);
        if (isDir && target.valid && dirCache_.size() < kMaxCached)
            dirCache_.insert(target.key, path);
    }
    if (md.mask & FAN_MODIFY) {
        if (modified_.size() >= kMaxOpenWrites)
            modified_.clear();
        modified_.insert(writeKey);
    }
    if ((md.mask & FAN_ATTRIB))
        Emit(out, kAttributes, path);
    if ((md.mask & FAN_CLOSE_WRITE) && modified_.remove(writeKey))
        Emit(out, kUpdateItem, path);
    if (md.mask & (FAN_DELETE | FAN_MOVED_FROM)) {
        Emit(out, isDir ? kRmdir : kDelete, path);
        modified_.remove(writeKey);
    }
}

QByteArray FanotifyWatcher::Resolve(const Object& obj) {
    if (!obj.valid)
        return "/...";
    const auto cached = dirCache_.constFind(obj.key);
    if (cached != dirCache_.cend())
        return *cached;
    const auto mark = std::find_if(marks_.begin(), marks_.end(),
                                   [&](const Mark& m) { return m.fsid == obj.fsid; });
    if (mark == marks_.end())
        return "/...";
    const QByteArray mountPoint = mark->mountPoint;

    file_handle head = {};
    memcpy(&head, obj.handle, sizeof head);
    std::vector<unsigned> storage((sizeof head + head.handle_bytes) / sizeof(unsigned) + 1);
    memcpy(storage.data(), obj.handle, sizeof head + head.handle_bytes);

    QByteArray path;
    // open_by_handle_at refuses an O_PATH descriptor as the file system's reference.
    const int mountFd =
        open(mountPoint.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = mountFd < 0
                       ? -1
                       : open_by_handle_at(mountFd, reinterpret_cast<file_handle*>(storage.data()),
                                           O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        path = PathOf(fd, mountFd, mountPoint);
        close(fd);
    }
    if (mountFd >= 0)
        close(mountFd);
    // A folder that is gone (and was never seen) can only be placed on its file system.
    if (path.isEmpty() || path.endsWith(" (deleted)"))
        return Join(mountPoint, "...");
    if (dirCache_.size() >= kMaxCached)
        dirCache_.clear();
    dirCache_.insert(obj.key, path);
    return path;
}

// /proc names an open folder unless its path is longer than a page; then the path is put
// together name by name, each folder looked up in its parent by inode, up to the mount.
// Empty when neither works (the folder was deleted, or is outside what the mount shows).
QByteArray FanotifyWatcher::PathOf(int fd, int mountFd, const QByteArray& mountPoint) {
    char link[PATH_MAX + 32];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = readlink(proc.constData(), link, sizeof link);
    if (n > 0 && size_t(n) < sizeof link && link[0] == '/')
        return QByteArray(link, n);
    if (n >= 0 || errno != ENAMETOOLONG)
        return {};
    struct stat top = {};
    if (fstat(mountFd, &top) != 0)
        return {};
    std::vector<QByteArray> names;
    int at = openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; at >= 0 && level < kMaxWalk; ++level) {
        struct stat st = {};
        if (fstat(at, &st) != 0 || st.st_dev != top.st_dev)
            break;
        if (st.st_ino == top.st_ino) {
            close(at);
            QByteArray path = mountPoint;
            for (auto name = names.rbegin(); name != names.rend(); ++name)
                path = JoinPath(path, name->constData());
            return path;
        }
        const int parent = openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = parent;
        QByteArray name;
        if (parent < 0 ||
            !ForEachEntry(parent,
                          [&](const char* entry, unsigned char, ino_t ino) {
                              if (ino == st.st_ino && name.isEmpty())
                                  name = entry;
                          }) ||
            name.isEmpty())
            break;
        names.push_back(name);
    }
    if (at >= 0)
        close(at);
    return {};
}

// A watched folder itself, or a folder above it, moved: its new name is known, so the move
// is logged as the rename it is, even where the new name is outside the scope.
bool FanotifyWatcher::RenamesWatchedFolder(const QByteArray& from, const QByteArray& to,
                                           Changes* out) {
    bool renamed = false;
    for (const QByteArray& folder : folders_) {
        if (folder == from || PathWithin(folder, from)) {
            Emit(out, kRenameFolder, folder, to + folder.mid(from.size()));
            renamed = true;
        }
    }
    return renamed;
}

void FanotifyWatcher::MoveCached(const QByteArray& from, const QByteArray& to) {
    const QByteArray prefix = from + '/';
    for (QByteArray& path : dirCache_) {
        if (path == from || path.startsWith(prefix))
            path = to + path.mid(from.size());
    }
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

} // namespace kestro::watch
