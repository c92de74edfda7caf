#include "log/syslogsocket.h"

#include "log/syslogformat.h"
#include "pathtext.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestro {

namespace {
// How often a sender waiting for room looks whether it should give up.
constexpr int kPollMs = 100;
} // namespace

SyslogSocket::SyslogSocket(const QByteArray& path, int facility)
    : m_path(path), m_facility(facility), m_pid(::getpid()) {
}

SyslogSocket::~SyslogSocket() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SyslogSocket::Name() const {
    return QStringLiteral("the system log at %1").arg(PathToText(m_path));
}

QByteArray SyslogSocket::Format(const LogRecord& record) const {
    return SyslogDatagram(record, m_facility, m_pid);
}

// Connected, so that the socket polls writable exactly when the receiver's queue has room,
// and so that a receiver that is gone shows at once.
int SyslogSocket::Connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= qsizetype(sizeof address.sun_path))
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, m_path.constData(), m_path.size());
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return errno;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    return error;
}

int SyslogSocket::SendOnce(const QByteArray& record, const std::atomic<bool>& giveUp) {
    if (m_fd < 0) {
        if (const int error = Connect())
            return error;
    }
    for (;;) {
        if (::send(m_fd, record.constData(), size_t(record.size()), MSG_NOSIGNAL) >= 0)
            return 0;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != ENOBUFS)
            return error;
        if (giveUp)
            return ECANCELED;
        pollfd room{m_fd, POLLOUT, 0};
        ::poll(&room, 1, kPollMs);
    }
}

int SyslogSocket::Send(const QByteArray& record, const std::atomic<bool>& giveUp) {
    const int error = SendOnce(record, giveUp);
    if (error == 0 || error == ECANCELED || error == EMSGSIZE)
        return error;
    // A system log that was restarted has a new socket: the old connection is refused, a new
    // one takes the record.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return SendOnce(record, giveUp);
}

} // namespace kestro
