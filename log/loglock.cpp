#include "log/loglock.h"

#include "errnotext.h"
#include "outstream.h"
#include "pathtext.h"
#include "regularfile.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace kestro {
namespace {

constexpr int kNoWait = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// The log's identity: the real folder and the name in it. The name itself is not resolved:
// a save replaces a symbolic link there rather than writing through it. A digest, so that
// any name fits a file name of the lock folder.
QByteArray KeyOf(const QString& path) {
    const QFileInfo info(path);
    QByteArray folder = QFile::encodeName(info.absolutePath());
    if (char* real = ::realpath(folder.constData(), nullptr)) {
        folder = real;
        std::free(real);
    }
    const QByteArray canonical = folder + '/' + QFile::encodeName(info.fileName());
    return QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex().left(32);
}

QByteArray FileName(const QByteArray& key, const char* kind) {
    return "kestro-" + key + kind;
}

// Why folder is no place for the locks: it must be a folder of this user's alone (mode 0700,
// as Qt and systemd ask of a runtime folder), or another user could hold a log's lock and
// answer on its socket. Empty where it is fine.
QString PrivateFolderFault(const QByteArray& folder) {
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0)
        return ErrnoText(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700)
        return QStringLiteral("it is not a folder of this user's alone, mode 0700");
    return {};
}

// The user's runtime folder; where the session has none (a service, a login without
// systemd), or where it is not this user's alone, a folder of this user's alone in the
// temporary folder, since anyone may put files in the temporary folder itself.
bool LockFolder(QByteArray* folder, QString* error) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString runtimeFault;
    if (!runtime.isEmpty()) {
        runtimeFault = runtime.startsWith('/') ? PrivateFolderFault(runtime)
                                               : QStringLiteral("it is not an absolute path");
        if (runtimeFault.isEmpty()) {
            *folder = runtime;
            return true;
        }
    }
    *folder = QFile::encodeName(QDir::tempPath()) + "/kestro-" + QByteArray::number(::geteuid());
    static bool runtimeFaultSaid = false;
    if (!runtimeFault.isEmpty() && !std::exchange(runtimeFaultSaid, true))
        Note(QStringLiteral("cannot use the runtime folder XDG_RUNTIME_DIR=%1 (%2); the locks "
                            "of the logs are in %3 instead.")
                 .arg(PathToText(runtime), runtimeFault, PathToText(*folder)));
    if (::mkdir(folder->constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("%1: %2").arg(PathToText(*folder), ErrnoText(errno));
        return false;
    }
    if (const QString fault = PrivateFolderFault(*folder); !fault.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(PathToText(*folder), fault);
        return false;
    }
    return true;
}

// Whether the name still leads to the file open at fd: a holder that let the log go removed
// it, maybe after this program opened it and before it locked it.
bool StillNamed(const QByteArray& path, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::lstat(path.constData(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

qint64 ReadPid(int fd) {
    char text[24] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? QByteArray(text, n).trimmed().toLongLong() : 0;
}

// The lock file at path, made where it is missing; -1 with the reason where what is there
// is not one.
int OpenLockFile(const QByteArray& path, QString* error) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | kNoWait, 0600);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1: %2").arg(
            PathToText(path), fd < 0 ? ErrnoText(errno) : NotRegularText(st.st_mode));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Written to once locked: a file of another user's, or one with another name, would carry
    // the write elsewhere. (No name at all: its holder let it go a moment ago.)
    if (st.st_uid != ::geteuid() || st.st_nlink > 1) {
        *error = QStringLiteral("%1 is not a file of this user's alone").arg(PathToText(path));
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket's address in the lock folder. A name too long for an address is reached through
// the folder's descriptor instead.
class SocketAddress {
public:
    SocketAddress(const QByteArray& folder, const QByteArray& name) {
        QByteArray path = folder + '/' + name;
        if (path.size() >= static_cast<qsizetype>(sizeof m_address.sun_path)) {
            m_dir = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            path = "/proc/self/fd/" + QByteArray::number(m_dir) + '/' + name;
        }
        m_address.sun_family = AF_UNIX;
        m_size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        if (path.size() < static_cast<qsizetype>(sizeof m_address.sun_path))
            std::copy(path.begin(), path.end(), m_address.sun_path);
        else
            m_size = 0;
    }
    ~SocketAddress() {
        if (m_dir >= 0)
            ::close(m_dir);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Size() const { return m_size; } // 0: no address fits

private:
    sockaddr_un m_address{};
    socklen_t m_size = 0;
    int m_dir = -1;
};

int Connect(const QByteArray& folder, const QByteArray& name, const QDeadlineTimer& deadline) {
    const SocketAddress address(folder, name);
    if (address.Size() == 0)
        return -1;
    // The holder listens from the moment it has the lock: a moment later at most.
    QDeadlineTimer listening(qMin<qint64>(deadline.remainingTime(), 2000));
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, address.Get(), address.Size()) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) || listening.hasExpired())
            return -1;
        ::usleep(50 * 1000);
    }
}

} // namespace

std::unique_ptr<LogLock> LogLock::Take(const QString& path, ShowRequest show, Refusal* refusal) {
    std::unique_ptr<LogLock> lock(new LogLock);
    lock->m_path = path;
    lock->m_key = KeyOf(path);
    if (!LockFolder(&lock->m_folder, &refusal->error))
        return nullptr;
    const QByteArray file = lock->m_folder + '/' + FileName(lock->m_key, ".lock");
    for (int attempt = 0; attempt < 10 && lock->m_fd < 0; ++attempt) {
        const int fd = OpenLockFile(file, &refusal->error);
        if (fd < 0)
            return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            refusal->heldElsewhere = error == EWOULDBLOCK;
            refusal->pid = refusal->heldElsewhere ? ReadPid(fd) : 0;
            refusal->error = QStringLiteral("%1: %2").arg(PathToText(file), ErrnoText(error));
            ::close(fd);
            return nullptr;
        }
        if (StillNamed(file, fd))
            lock->m_fd = fd;
        else
            ::close(fd);
    }
    if (lock->m_fd < 0) {
        refusal->error = QStringLiteral("%1 keeps being replaced").arg(PathToText(file));
        return nullptr;
    }
    // Only for the message of a second start: a failed write costs nothing else.
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(lock->m_fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(lock->m_fd, pid.constData(), pid.size(), 0);
    }
    lock->Listen(std::move(show));
    return lock;
}

void LogLock::Listen(ShowRequest show) {
    m_show = std::move(show);
    if (!m_show)
        return;
    const QByteArray name = FileName(m_key, ".sock");
    // One a killed holder left: nobody listens there, as this program holds the lock now.
    ::unlink((m_folder + '/' + name).constData());
    const SocketAddress address(m_folder, name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || address.Size() == 0 || ::bind(fd, address.Get(), address.Size()) != 0 ||
        ::listen(fd, 8) != 0) {
        Note(QStringLiteral("a second start of this log cannot ask for this window: %1")
                 .arg(PathToText(m_folder + '/' + name)),
             address.Size() == 0 ? ENAMETOOLONG : errno);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_listenFd = fd;
    struct stat bound {};
    if (::lstat((m_folder + '/' + name).constData(), &bound) == 0) {
        m_socketDev = bound.st_dev;
        m_socketIno = bound.st_ino;
    }
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Answer(); });
}

// The connection is the request; the answer is one byte. Only this user's programs may have
// the window shown.
void LogLock::Answer() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd < 0)
            return;
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool own =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
        const char answer = own && m_show() ? '1' : '0';
        [[maybe_unused]] const ssize_t n = ::send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
    }
}

bool LogLock::AskHolderToShow(const QString& path, int timeoutMs) {
    QByteArray folder;
    QString error;
    if (!LockFolder(&folder, &error))
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    const int fd = Connect(folder, FileName(KeyOf(path), ".sock"), deadline);
    if (fd < 0)
        return false;
    // An answer counts only from a program of this user's: another one's "shown" would end
    // this start with no log at all.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    pollfd readable{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&readable, 1, static_cast<int>(deadline.remainingTime()));
    } while (ready < 0 && errno == EINTR);
    char answer = '0';
    if (ready == 1 && ::read(fd, &answer, 1) != 1)
        answer = '0';
    ::close(fd);
    return answer == '1';
}

bool LogLock::Guards(const QString& path) const {
    return path == m_path || KeyOf(path) == m_key;
}

LogLock::~LogLock() {
    m_notifier.reset();
    if (m_listenFd >= 0) {
        // Unless someone removed it by hand and another start has bound its own since.
        const QByteArray socket = m_folder + '/' + FileName(m_key, ".sock");
        struct stat st {};
        if (::lstat(socket.constData(), &st) == 0 && st.st_dev == m_socketDev &&
            st.st_ino == m_socketIno)
            ::unlink(socket.constData());
        ::close(m_listenFd);
    }
    if (m_fd >= 0) {
        const QByteArray file = m_folder + '/' + FileName(m_key, ".lock");
        if (StillNamed(file, m_fd))
            ::unlink(file.constData());
        ::close(m_fd);
    }
}

} // namespace kestro
