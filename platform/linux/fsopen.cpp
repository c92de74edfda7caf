/*
 * Opens folders and small files with symlinks refused by the kernel during the open, not looked
 * for beforehand.
 */
#include "platform/linux/fsopen.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::watch {

int OpenDirNoFollow(const QByteArray& path) {
    open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    // Other errors, such as ELOOP for a symlink, are final: the weaker open below might follow
    // that link.
    if (fd >= 0 || (errno != ENOSYS && errno != EINVAL))
        return int(fd);
    // Kernels before 5.6: only the last component is protected.
    return open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool ReadSmallFile(int dirFd, const char* name, QByteArray* text) {
    constexpr qsizetype kLimit = 1 << 20;
    // O_NONBLOCK keeps a FIFO of this name from holding up the open until a writer comes; the
    // fstat check then turns it away.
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
    // n is 0 at the end of the file and positive when kLimit stopped the loop, so a text cut short
    // there also returns true.
    return n >= 0;
}

} // namespace kestro::watch
