#include "privatejournal.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The holder: it makes the namespace's mounts, says "ready", then starts journald on "start"
// and ends it on "stop" (saying "stopped"), until its input ends, which ends journald too.
const char kHolder[] = R"(set -e
journald=$1
mount -t tmpfs -o mode=0755 tmpfs /run
if [ -d /var/log/journal ]; then mount -t tmpfs -o mode=2755 tmpfs /var/log/journal; fi
mkdir -p /run/systemd/journal /run/systemd/journald.conf.d /run/log/journal
chgrp systemd-journal /run/log/journal 2>/dev/null || true
chmod 2755 /run/log/journal
printf '[Journal]\nStorage=volatile\nReadKMsg=no\nRateLimitIntervalSec=0\nForwardToSyslog=no\nForwardToKMsg=no\nForwardToConsole=no\nForwardToWall=no\n' >/run/systemd/journald.conf.d/test.conf
echo ready
set +e
pid=
stop() {
  if [ -n "$pid" ]; then kill "$pid"; wait "$pid" 2>/dev/null; fi
  pid=
}
while read -r command; do
  case $command in
    start) "$journald" </dev/null >/dev/null 2>&1 & pid=$! ;;
    stop) stop; echo stopped ;;
  esac
done
stop
)";

// Connects a stream socket to path; true if something listens there.
bool Listens(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

QString Journald() {
    for (const char* path : {"/lib/systemd/systemd-journald", "/usr/lib/systemd/systemd-journald"})
        if (QFileInfo(path).isExecutable())
            return path;
    return {};
}

// A field's value as journalctl -o json gives it: text, or the bytes as an array of numbers;
// a field given more than once, an array of those, here joined by line feeds.
QByteArray Value(const QJsonValue& value) {
    if (!value.isArray())
        return value.toString().toUtf8();
    const QJsonArray array = value.toArray();
    QByteArrayList values;
    QByteArray bytes;
    for (const QJsonValue& v : array) {
        if (v.isDouble())
            bytes += char(v.toInt());
        else
            values << Value(v);
    }
    return values.isEmpty() ? bytes : values.join('\n');
}

} // namespace

PrivateJournal::~PrivateJournal() {
    if (m_holder.state() == QProcess::NotRunning)
        return;
    m_holder.closeWriteChannel();
    if (!m_holder.waitForFinished(10000)) {
        m_holder.kill();
        m_holder.waitForFinished(5000);
    }
}

QByteArray PrivateJournal::Root() const {
    return QFile::encodeName("/proc/" + Pid() + "/root");
}

QString PrivateJournal::Pid() const {
    return QString::number(m_holder.processId());
}

bool PrivateJournal::Start(QString* why) {
    if (::geteuid() != 0) {
        *why = "needs root: a mount namespace with a tmpfs over /run";
        return false;
    }
    const QString journald = Journald();
    for (const char* tool : {"unshare", "nsenter", "journalctl", "systemd-cat"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            *why = QString("%1 is not installed").arg(tool);
            return false;
        }
    }
    if (journald.isEmpty()) {
        *why = "systemd-journald is not installed";
        return false;
    }
    m_holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_holder.start("unshare", {"--mount", "--propagation", "private", "sh", "-c", kHolder, "holder",
                               journald});
    if (!m_holder.waitForStarted(10000) || !m_holder.waitForReadyRead(10000) ||
        m_holder.readLine().trimmed() != "ready") {
        *why = "the namespace cannot be made: " + m_holder.errorString();
        return false;
    }
    return StartJournald(why);
}

bool PrivateJournal::StartJournald(QString* why) {
    m_holder.write("start\n");
    m_holder.waitForBytesWritten(10000);
    return WaitForSockets(why);
}

void PrivateJournal::StopJournald() {
    m_holder.write("stop\n");
    m_holder.waitForBytesWritten(10000);
    QDeadlineTimer deadline(30000);
    while (!m_holder.canReadLine() && !deadline.hasExpired())
        m_holder.waitForReadyRead(100);
    m_holder.readLine();
}

// The namespace's files, seen from outside through the holder's root. A journald that was
// ended leaves its sockets' files behind; its stream socket listens again once a new one has
// made all its sockets.
bool PrivateJournal::WaitForSockets(QString* why) const {
    const QByteArray stream =
        QFile::encodeName("/proc/" + Pid() + "/root/run/systemd/journal/stdout");
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (Listens(stream))
            return true;
        QThread::msleep(20);
    }
    *why = "journald does not start";
    return false;
}

void PrivateJournal::Run(QProcess* process, const QString& program, const QStringList& arguments,
                         const QString& streamIdentifier) const {
    QStringList inside{"-t", Pid(), "-m", "--"};
    if (!streamIdentifier.isEmpty()) {
        // systemd-cat connects both to the stream with its header (identifier, priority, level
        // prefix), as systemd does for a service; JOURNAL_STREAM is the stream's device and
        // inode, in decimal.
        inside << "systemd-cat"
               << "-t" << streamIdentifier << "--"
               << "sh"
               << "-c"
               << "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) && export JOURNAL_STREAM && "
                  "exec \"$@\""
               << "sh";
    }
    process->start("nsenter", inside + QStringList{program} + arguments);
}

QList<PrivateJournal::Entry> PrivateJournal::Entries(const QStringList& matches) const {
    QProcess journalctl;
    journalctl.start("nsenter", QStringList{"-t", Pid(), "-m", "--", "journalctl", "-o", "json",
                                            "--all", "--no-pager", "-q"} +
                                    matches);
    QList<Entry> entries;
    if (!journalctl.waitForStarted(10000) || !journalctl.waitForFinished(30000))
        return entries;
    for (const QByteArray& line : journalctl.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        Entry entry;
        for (auto it = object.begin(); it != object.end(); ++it)
            entry[it.key().toUtf8()] = Value(it.value());
        entries << entry;
    }
    return entries;
}

bool PrivateJournal::WaitFor(const std::function<bool(const QList<Entry>&)>& done,
                             const QStringList& matches) const {
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (done(Entries(matches)))
            return true;
        QThread::msleep(100);
    }
    return done(Entries(matches));
}
