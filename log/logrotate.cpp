#include "logrotate.h"

#include "errnotext.h"
#include "filesaver.h"
#include "pathtext.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro {
namespace {

// Every file opened here by name: a FIFO must not block, a symbolic link must not lead
// elsewhere.
constexpr int kNoWait = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Writes all of bytes; 0, or the error.
int WriteAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= n;
    }
    return 0;
}

int CopyContent(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int error = WriteAll(to, buffer, n))
            return error;
    }
}

// Where the file system has no second names for a file (FAT, some network file systems),
// the content is copied. A copy that fails half way is removed: no half log is kept.
int CopyInto(int dir, const QByteArray& name, const struct stat& log, const QByteArray& kept) {
    const int from = ::openat(dir, name.constData(), O_RDONLY | kNoWait);
    if (from < 0)
        return errno;
    struct stat opened {};
    if (::fstat(from, &opened) != 0 || opened.st_ino != log.st_ino || opened.st_dev != log.st_dev) {
        ::close(from);
        return ESTALE; // replaced since it was looked at: that is not the log to keep
    }
    const int to = ::openat(dir, kept.constData(), O_WRONLY | O_CREAT | O_EXCL | kNoWait, 0600);
    if (to < 0) {
        const int error = errno;
        ::close(from);
        return error;
    }
    int error = CopyContent(from, to);
    // The copy is as readable as the log was, never more; set-id bits stay behind.
    if (error == 0 && ::fchmod(to, log.st_mode & 0777) != 0)
        error = errno;
    if (::close(to) != 0 && error == 0)
        error = errno;
    ::close(from);
    if (error != 0)
        ::unlinkat(dir, kept.constData(), 0);
    return error;
}

bool LinkUnsupported(int error) {
    return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOSYS ||
           error == EXDEV;
}

QString KeepIn(int dir, const QString& folder, const QByteArray& name, QStringList* touched) {
    const auto pathOf = [&folder](const QByteArray& n) {
        return folder + u'/' + QFile::decodeName(n);
    };
    struct stat log {};
    if (::fstatat(dir, name.constData(), &log, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QString() : ErrnoText(errno);
    // A symbolic link is replaced by the save, not followed, and anything but a regular file
    // is refused by it: neither holds a log of this program's to keep.
    if (!S_ISREG(log.st_mode) || log.st_size == 0)
        return {};
    // Kept by a run that never came to replace it: the same file again would only crowd the
    // older copies out.
    const QByteArray first = KeptLogName(name, 1);
    struct stat kept {};
    if (::fstatat(dir, first.constData(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
        kept.st_dev == log.st_dev && kept.st_ino == log.st_ino)
        return {};
    // From the top down, each name is free when the one below moves into it; the oldest copy
    // is replaced by the one before it.
    for (int n = kKeptLogs - 1; n >= 1; --n) {
        const QByteArray from = KeptLogName(name, n);
        const QByteArray to = KeptLogName(name, n + 1);
        if (::renameat(dir, from.constData(), dir, to.constData()) == 0)
            *touched << pathOf(from) << pathOf(to);
        else if (errno != ENOENT)
            return QStringLiteral("cannot move %1 to %2: %3")
                .arg(PathToText(from), PathToText(to), ErrnoText(errno));
    }
    // A file that the saves rewrite in place gets no second name: the kept copy would be
    // rewritten with it.
    int error = EPERM;
    if (!SavedInPlace(dir, log))
        error = ::linkat(dir, name.constData(), dir, first.constData(), 0) == 0 ? 0 : errno;
    if (LinkUnsupported(error))
        error = CopyInto(dir, name, log, first);
    if (error != 0)
        return QStringLiteral("cannot make %1: %2").arg(PathToText(first), ErrnoText(error));
    *touched << pathOf(first);
    return {};
}

} // namespace

QByteArray KeptLogName(const QByteArray& fileName, int n) {
    const QByteArray number = '.' + QByteArray::number(n);
    const qsizetype dot = fileName.lastIndexOf('.');
    if (dot <= 0)
        return fileName + number;
    return fileName.left(dot) + number + fileName.mid(dot);
}

QString KeepEarlierLog(const QString& path, QStringList* touched) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const int dir = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return ErrnoText(errno);
    const QString error = KeepIn(dir, folder, QFile::encodeName(info.fileName()), touched);
    ::close(dir);
    return error;
}

} // namespace kestro
