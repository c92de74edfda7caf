#pragma once

// What /proc says of a running writer, read by the test itself (as root, with every
// capability): the ground truth that a logged line's process must match; and writers and a
// stopped reader to make the cases of that truth.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QThread>
#include <climits>
#include <csignal>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

struct ProcessTruth {
    qint64 pid = 0;
    QString comm;
    QString exe;
    QString unit;
    qint64 uid = -1;
    qint64 loginUid = -1;

    static QByteArray Read(qint64 pid, const char* name) {
        QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QString UserName(qint64 uid) {
        const passwd* entry = uid >= 0 ? ::getpwuid(uid_t(uid)) : nullptr;
        return entry ? QString::fromUtf8(entry->pw_name) : QString();
    }

    static ProcessTruth Of(qint64 pid) {
        ProcessTruth truth;
        truth.pid = pid;
        truth.comm = QString::fromUtf8(Read(pid, "comm").trimmed());
        char target[PATH_MAX];
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        truth.exe = n > 0 ? QString::fromUtf8(target, n) : QString();
        const QByteArray status = Read(pid, "status");
        const qsizetype at = status.indexOf("\nUid:\t");
        truth.uid = status.mid(at + 6, status.indexOf('\t', at + 6) - at - 6).toLongLong();
        const quint32 login = Read(pid, "loginuid").trimmed().toUInt();
        truth.loginUid = login == quint32(-1) ? -1 : qint64(login);
        // The unit: the last part of the unified hierarchy's path that is a service or scope.
        QByteArray path;
        for (const QByteArray& line : Read(pid, "cgroup").split('\n')) {
            if (line.startsWith("0::"))
                path = line.mid(3);
        }
        truth.unit = QString::fromUtf8(path);
        for (const QByteArray& part : path.split('/')) {
            if (part.endsWith(".service") || part.endsWith(".scope"))
                truth.unit = QString::fromUtf8(part);
        }
        return truth;
    }

    // The process as --json gives it.
    QJsonObject Json() const {
        QJsonObject o{{"pid", pid}, {"name", comm}, {"exe", exe}, {"uid", uid}, {"unit", unit}};
        if (!UserName(uid).isEmpty())
            o["user"] = UserName(uid);
        if (loginUid >= 0)
            o["loginuid"] = loginUid;
        if (!UserName(loginUid).isEmpty())
            o["login"] = UserName(loginUid);
        return o;
    }

    // The process as the journal's fields give it.
    QMap<QByteArray, QByteArray> Fields() const {
        QMap<QByteArray, QByteArray> fields;
        const QJsonObject o = Json();
        const QMap<QString, QByteArray> names{
            {"pid", "KESTRO_PID"},     {"name", "KESTRO_COMM"},        {"exe", "KESTRO_EXE"},
            {"uid", "KESTRO_UID"},     {"user", "KESTRO_USER"},        {"unit", "KESTRO_UNIT"},
            {"login", "KESTRO_LOGIN"}, {"loginuid", "KESTRO_LOGINUID"}};
        for (auto it = o.begin(); it != o.end(); ++it)
            fields.insert(names[it.key()], it->isString() ? it->toString().toUtf8()
                                                          : QByteArray::number(it->toInteger()));
        return fields;
    }
};

// A writer that the test controls: a shell that prints its pid as /proc gives it (outside a
// pid namespace it was started in), waits for a line, creates its file, and stays until its
// input ends, so that its process is read while it runs.
class ControlledWriter {
public:
    static constexpr const char* kScript =
        "read p x < /proc/self/stat; echo $p; read go; : > \"$1\"; read done";

    // argv runs kScript with the file as its $1 (after any wrapper: setpriv, unshare).
    bool Start(const QStringList& argv) {
        m_process.start(argv.first(), argv.mid(1));
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(30000);
        while (!m_process.canReadLine() && !deadline.hasExpired() &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        pid = m_process.readLine().trimmed().toLongLong();
        return pid > 0;
    }
    void Write() {
        m_process.write("go\n");
        m_process.waitForBytesWritten(5000);
    }
    void Finish() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    ~ControlledWriter() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    qint64 pid = 0;

private:
    QProcess m_process;
};

// Holds a running program stopped (SIGSTOP), so that what happens meanwhile is read only once
// it goes on: a writer that ends meanwhile has ended when its change is read.
class Stopped {
public:
    explicit Stopped(qint64 pid) : m_pid(pid) {
        ::kill(pid_t(pid), SIGSTOP);
        QDeadlineTimer deadline(30000);
        while (State() != 'T' && !deadline.hasExpired())
            QThread::msleep(5);
    }
    ~Stopped() { ::kill(pid_t(m_pid), SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

    char State() const {
        const QByteArray stat = ProcessTruth::Read(m_pid, "stat");
        const qsizetype at = stat.lastIndexOf(')');
        return at >= 0 && at + 2 < stat.size() ? stat[at + 2] : '?';
    }

private:
    qint64 m_pid;
};

// Processes are pinned by their start time, in clock ticks: a process is trusted once a read
// that began in a later tick found the kernel's queue empty. Waits until such a tick has begun
// for the process, so that a change read after the next empty read names it.
inline void WaitPastStartTick(qint64 pid) {
    const QByteArray stat = ProcessTruth::Read(pid, "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const quint64 started = fields.size() > 19 ? fields[19].toULongLong() : 0;
    const auto hz = quint64(::sysconf(_SC_CLK_TCK));
    QDeadlineTimer deadline(5000);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        if (quint64(now.tv_sec) * hz + quint64(now.tv_nsec) / (1000000000ull / hz) > started ||
            deadline.hasExpired())
            return;
        QThread::msleep(1);
    }
}

// Runs a shell command to its end and gives what it printed.
inline QByteArray RunShell(const QStringList& argv) {
    QProcess shell;
    shell.start(argv.first(), argv.mid(1));
    shell.waitForFinished(30000);
    return shell.readAllStandardOutput().trimmed();
}
