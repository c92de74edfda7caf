#include "fsopen.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

// One piece of a path, relative to dirFd (AT_FDCWD for the first, absolute piece).
int OpenPiece(int dirFd, const char* piece, int flags) {
    open_how how = {};
    how.flags = flags | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dirFd, piece, &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EINVAL))
        return int(fd);
    // Kernels before 5.6: only the last component is protected.
    return openat(dirFd, piece, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

int OpenDirNoFollow(const QByteArray& path) {
    int dirFd = AT_FDCWD;
    qsizetype start = 0;
    while (path.size() - start >= PATH_MAX) {
        // The longest run of whole names the kernel takes; a name is at most 255 bytes, so
        // there is always a "/" to cut at.
        const qsizetype cut = path.lastIndexOf('/', start + PATH_MAX - 2);
        if (cut <= start) {
            if (dirFd != AT_FDCWD)
                close(dirFd);
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = OpenPiece(dirFd, path.mid(start, cut - start).constData(), O_PATH);
        const int saved = errno;
        if (dirFd != AT_FDCWD)
            close(dirFd);
        if (fd < 0) {
            errno = saved;
            return -1;
        }
        dirFd = fd;
        start = cut + 1;
    }
    const int fd = OpenPiece(dirFd, path.constData() + start, O_RDONLY);
    const int saved = errno;
    if (dirFd != AT_FDCWD)
        close(dirFd);
    errno = saved;
    return fd;
}

bool ReadSmallFile(int dirFd, const char* name, QByteArray* text) {
    constexpr qsizetype kLimit = 1 << 20;
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    text->clear();
    char buf[8192];
    ssize_t n = 0;
    while (text->size() < kLimit &&
           ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0)
            text->append(buf, n);
    }
    close(fd);
    return n >= 0;
}

QByteArray FdPath(int fd) {
    return "/proc/self/fd/" + QByteArray::number(fd);
}

} // namespace kestro::kernel
