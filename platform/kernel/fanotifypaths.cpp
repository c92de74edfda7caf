// The paths behind fanotify's file handles: each folder looked up once and kept by handle.
#include "fanotifywatcher.h"
#include "fsopen.h"
#include "pathops.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

#ifdef AT_HANDLE_FID
constexpr int kHandleFid = AT_HANDLE_FID;
#else
constexpr int kHandleFid = 0x200; // Linux 6.5
#endif
// Folders climbed to name one whose path /proc cannot give; far more than a path can hold.
constexpr int kMaxWalk = 1 << 16;

} // namespace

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
    dirCache_.insert(HandleKey(FsidOf(&st.f_fsid), handle->handle_type, handle->f_handle,
                               qsizetype(handle->handle_bytes)),
                     path);
}

// The path of the folder an event names; key is obj.Key(), which the caller may need too.
QByteArray FanotifyWatcher::Resolve(const FanotifyObject& obj, const QByteArray& key) {
    if (!obj.Valid())
        return "/...";
    const auto cached = dirCache_.constFind(key);
    if (cached != dirCache_.cend())
        return *cached;
    // The batch's look-ups found it gone already: not asked again for each of its records.
    const auto early = early_.constFind(key);
    const QByteArray path = early != early_.cend() && early->isEmpty() ? QByteArray() : LookUp(obj);
    if (path.isEmpty()) {
        // A folder that is gone (and was never seen) can only be placed on its file system.
        const auto mark = std::find_if(marks_.begin(), marks_.end(),
                                       [&](const Mark& m) { return m.fsid == obj.fsid; });
        return mark == marks_.end() ? QByteArray("/...") : JoinPath(mark->mountPoint, "...");
    }
    if (dirCache_.size() >= kMaxCachedFolders)
        dirCache_.clear();
    dirCache_.insert(key, path);
    return path;
}

// Where a folder is now, asked of the kernel; empty when it is gone or cannot be opened.
QByteArray FanotifyWatcher::LookUp(const FanotifyObject& obj) {
    const auto mark = std::find_if(marks_.begin(), marks_.end(),
                                   [&](const Mark& m) { return m.fsid == obj.fsid; });
    if (!obj.Valid() || mark == marks_.end())
        return {};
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
    if (path.endsWith(" (deleted)"))
        return {};
    return path;
}

// /proc names an open folder unless its path is longer than a page; then the path is put
// together name by name, each folder looked up in its parent by inode, up to the mount.
// Empty when neither works (the folder was deleted, or is outside what the mount shows).
QByteArray FanotifyWatcher::PathOf(int fd, int mountFd, const QByteArray& mountPoint) {
    char link[PATH_MAX + 32];
    const ssize_t n = readlink(FdPath(fd).constData(), link, sizeof link);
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
                path = JoinPath(path, *name);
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

} // namespace kestro::kernel
