#include "regularfile.h"

#include "errnotext.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro {

QString NotRegularText(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a named pipe (FIFO), not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    return QStringLiteral("it is not a regular file");
}

int OpenRegularFile(const QString& path, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened: opening a device can act on it. A symbolic link is
    // followed, as a log named through a link is the file it names.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        *error = ErrnoText(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = NotRegularText(st.st_mode);
        return -1;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // changed since it was looked at
        *error = NotRegularText(st.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace kestro
