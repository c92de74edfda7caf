#include "syslogsocket.h"

#include "pathtext.h"
#include "syslogformat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestro {

namespace {
// How often a sender waiting for room looks whether it should give up.
constexpr int kWaitMs = 100;
// Records handed to the kernel in one call.
constexpr int kBatch = 64;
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

QByteArray SyslogSocket::FormatDropped(const DroppedRecords& dropped) const {
    return SyslogDroppedDatagram(dropped, m_facility, m_pid, QDateTime::currentDateTime());
}

// Connected, so that a receiver that is gone shows at once, and so that poll() says when the
// receiver's queue has room.
int SyslogSocket::Connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= qsizetype(sizeof address.sun_path))
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, m_path.constData(), size_t(m_path.size()));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return errno;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    const int failed = errno;
    ::close(m_fd);
    m_fd = -1;
    return failed;
}

// Many records in one call: in a burst the receiver takes ten at a time, and a call per
// record would cost the sender more than the records themselves. Each call sends what the
// receiver has room for now and returns, so that the records count as taken at once (a slow
// receiver is seen to take them); while it has no room, the sender sleeps in poll(), a moment
// at a time, so that it can give up.
qsizetype SyslogSocket::SendSome(const QByteArray* records, qsizetype count, int* error,
                                 const std::atomic<bool>& giveUp, std::atomic<quint64>* taken) {
    if (m_fd < 0 && (*error = Connect()) != 0)
        return 0;
    iovec parts[kBatch];
    mmsghdr messages[kBatch];
    qsizetype sent = 0;
    while (sent < count) {
        const int n = int(std::min<qsizetype>(count - sent, kBatch));
        for (int i = 0; i < n; ++i) {
            const QByteArray& record = records[sent + i];
            parts[i] = {const_cast<char*>(record.constData()), size_t(record.size())};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int done = ::sendmmsg(m_fd, messages, unsigned(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done > 0) {
            sent += done;
            *taken += quint64(done);
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == ENOBUFS) && !giveUp) {
            pollfd room{m_fd, POLLOUT, 0};
            ::poll(&room, 1, kWaitMs);
            continue;
        }
        *error = giveUp ? ECANCELED : errno;
        break;
    }
    return sent;
}

qsizetype SyslogSocket::Send(const QByteArray* records, qsizetype count, int* error,
                             const std::atomic<bool>& giveUp, std::atomic<quint64>* taken) {
    const qsizetype sent = SendSome(records, count, error, giveUp, taken);
    if (*error == 0 || *error == ECANCELED || *error == EMSGSIZE)
        return sent;
    // A system log that was restarted has a new socket: the old connection is refused, a new
    // one takes the record.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    *error = 0;
    return sent + SendSome(records + sent, count - sent, error, giveUp, taken);
}

} // namespace kestro
