/*
 * Gives a test a relay and a collector that are linked only by a TCP port number and by files
 * below one folder. Start picks the port, writes it into both configurations and brings the
 * collector up before the relay that sends to it. Results come back solely through the collector's
 * file, which Collected rereads in full and WaitForCollected polls. The processes live as long as
 * the object, whose destructor stops them.
 */
#include "rsyslogpair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A local TCP port that is free now; the collector binds it next.
int FreePort() {
    // The zeroed address asks for port 0, so the kernel picks a port at bind and getsockname reads
    // it back; -1 if either call fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Probes by a real connection, closed at once without sending anything, so it adds no line to the
// collector's file.
bool Listens(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool Write(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

RsyslogPair::RsyslogPair(const QString& folder, const QString& collectedFile)
    : m_folder(folder), m_collected(collectedFile) {
}

RsyslogPair::~RsyslogPair() {
    // Relay first, while the collector can still receive. Each gets 10 s to end by itself before
    // it is killed.
    for (QProcess* p : {&m_relay, &m_collector}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
}

bool RsyslogPair::StartOne(QProcess* process, const QString& name, const QString& config,
                           QString* why) {
    const QString work = m_folder + "/" + name + ".work";
    QDir().mkpath(work);
    const QString conf = m_folder + "/" + name + ".conf";
    // arg() fills in only the first part; config is appended afterwards, so percent signs in it
    // stay as they are.
    if (!Write(conf, QString("global(workDirectory=\"%1\")\n"
                             "main_queue(queue.size=\"1000000\")\n")
                             .arg(work) +
                         config)) {
        *why = "cannot write " + conf;
        return false;
    }
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -n rsyslogd stays in the foreground, so the QProcess is the daemon itself and
    // terminate() reaches it. The two run side by side because each has its own pid file.
    process->start("rsyslogd", {"-n", "-f", conf, "-i", m_folder + "/" + name + ".pid"});
    if (!process->waitForStarted(10000)) {
        *why = "rsyslogd does not start: " + process->errorString();
        return false;
    }
    return true;
}

bool RsyslogPair::Start(QString* why) {
    const int port = FreePort();
    QDir().mkpath(QFileInfo(m_collected).absolutePath());
    // arg() replaces only a percent sign followed by a digit, so rsyslog's own %msg% and the like
    // survive.
    const QString collector =
        QString("module(load=\"imtcp\")\n"
                "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"%1\")\n"
                "template(name=\"shown\" type=\"string\" string=\"%syslogseverity-text% "
                "%syslogfacility-text% %syslogtag%%msg%\\n\")\n"
                "action(type=\"omfile\" file=\"%2\" template=\"shown\")\n")
            .arg(port)
            .arg(m_collected);
    // No rate limit and endless retries, so that a burst or a slow collector costs no messages.
    const QString relay =
        QString("module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                "input(type=\"imuxsock\" Socket=\"%1\" RateLimit.Interval=\"0\")\n"
                "action(type=\"omfwd\" target=\"127.0.0.1\" port=\"%2\" protocol=\"tcp\" "
                "template=\"RSYSLOG_ForwardFormat\" action.resumeRetryCount=\"-1\" "
                "queue.type=\"LinkedList\" queue.size=\"1000000\")\n")
            .arg(RelaySocket())
            .arg(port);
    if (!StartOne(&m_collector, "collector", collector, why))
        return false;
    // One 30 s budget for both waits: what the collector uses up is missing for the relay's
    // socket.
    QDeadlineTimer deadline(30000);
    while (!Listens(port) && !deadline.hasExpired() && m_collector.state() == QProcess::Running)
        QThread::msleep(20);
    if (!Listens(port)) {
        *why = QString("the collector does not listen on port %1").arg(port);
        return false;
    }
    if (!StartOne(&m_relay, "relay", relay, why))
        return false;
    while (!QFileInfo::exists(RelaySocket()) && !deadline.hasExpired())
        QThread::msleep(20);
    if (!QFileInfo::exists(RelaySocket())) {
        *why = "the relay's socket does not appear";
        return false;
    }
    return true;
}

QStringList RsyslogPair::Collected() const {
    QFile file(m_collected);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // "a\nb" splits into "a" and "b", and "b" goes; an empty file still gives one empty piece, so
    // there is a last one to remove.
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    lines.removeLast(); // the unfinished rest
    return lines;
}

bool RsyslogPair::WaitForCollected(const std::function<bool(const QStringList&)>& done) const {
    QDeadlineTimer deadline(30000);
    while (!done(Collected()) && !deadline.hasExpired())
        QThread::msleep(50);
    return done(Collected());
}
