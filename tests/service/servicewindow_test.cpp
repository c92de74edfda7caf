// The window for the system service (--service): the service runs as root in a mount namespace
// with a systemd-journald of the test's own and sends its lines there; the window runs as
// another user (setpriv), with or without the group that may read the journal, and shows the
// service's lines with the service's time, level and process: history, then live, none twice
// across rotation, a restart of journald and its own restart; forged records never. As root only.

#include "privatejournal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kUser = 4243; // no account: setpriv needs none

// One program's standard streams, as they come.
struct Started {
    QProcess process;
    QByteArray out;
    QByteArray err;

    QStringList Lines() {
        out += process.readAllStandardOutput();
        QStringList lines = QString::fromUtf8(out).split('\n');
        lines.removeLast();
        return lines;
    }
    QString Err() {
        err += process.readAllStandardError();
        return QString::fromUtf8(err);
    }
    bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        return done();
    }
    int Terminate() {
        if (const qint64 pid = process.processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        process.waitForFinished(20000);
        return process.exitCode();
    }
    ~Started() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

QProcessEnvironment Headless(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME",
                             "XDG_DOCUMENTS_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        env.remove(name);
    env.insert("HOME", home);
    return env;
}

QJsonObject Json(const QString& line) {
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

class ServiceWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a mount namespace with a tmpfs over /run";
        const group* journal = ::getgrnam("systemd-journal");
        if (!journal)
            GTEST_SKIP() << "no group systemd-journal here";
        m_journalGroup = journal->gr_gid;
        QString why;
        ASSERT_TRUE(m_journal.Start(&why)) << why.toStdString();
        ASSERT_TRUE(QDir(m_serviceHome.path()).mkpath("watched"));
        // The window's user owns its home, as a desktop user does.
        ASSERT_EQ(::chown(QFile::encodeName(m_userHome.path()).constData(), kUser, kUser), 0);
    }
    void TearDown() override { QProcess::execute("rm", {"-rf", "--", Watched()}); }

    QString Watched() const { return m_serviceHome.path() + "/watched"; }
    QString W(const QString& name) const { return Watched() + "/" + name; }

    // The service as its unit runs it, on the test's folder through fanotify, which names the
    // process behind each change; its lines echoed as JSON for the test to compare.
    void StartService(const QByteArray& rules = {}) {
        if (!rules.isEmpty()) {
            QDir(m_serviceHome.path()).mkpath(".config/Tobrek/KESTRO");
            QFile conf(m_serviceHome.path() + "/.config/Tobrek/KESTRO/Kestro.conf");
            ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
            conf.write("[Setup]\nSpecialFileExtensions=" + rules + "\n");
        }
        QProcessEnvironment env = Headless(m_serviceHome.path());
        env.insert("KESTRO_TEST_WATCH_METHOD", "fanotify");
        m_service.process.setProcessEnvironment(env);
        m_journal.Run(&m_service.process, KESTRO_PROGRAM,
                      {"--syslog", "--json", "--watch", Watched()});
        ASSERT_TRUE(m_service.process.waitForStarted(10000));
        ASSERT_TRUE(m_service.WaitFor([&] { return m_service.Err().contains("watching"); }))
            << m_service.Err().toStdString();
    }
    // The window as the unprivileged user, with the journal's group or without it.
    void StartWindow(Started* window, bool mayRead, const QStringList& more = {"--json"}) {
        window->process.setProcessEnvironment(Headless(m_userHome.path()));
        const QString groups = mayRead ? "--groups=" + QString::number(m_journalGroup)
                                       : QStringLiteral("--clear-groups");
        m_journal.Run(&window->process, "setpriv",
                      QStringList{"--reuid=" + QString::number(kUser),
                                  "--regid=" + QString::number(kUser), groups, "--", KESTRO_PROGRAM,
                                  "--service"} +
                          more);
        ASSERT_TRUE(window->process.waitForStarted(10000));
    }
    // The service's line for a path, once it is logged (its echo).
    QString ServiceLine(const QString& path) {
        QString found;
        m_service.WaitFor([&] {
            for (const QString& l : m_service.Lines())
                if (Json(l).value("paths").toArray().contains(path))
                    found = l;
            return !found.isEmpty();
        });
        return found;
    }
    // Stored in the journal: a window that starts now finds it in the history.
    void WaitStored(const QString& path) {
        ASSERT_TRUE(m_journal.WaitFor(
            [&](const QList<PrivateJournal::Entry>& entries) {
                for (const auto& e : entries)
                    if (e.value("KESTRO_PATH") == path.toUtf8())
                        return true;
                return false;
            },
            {"SYSLOG_IDENTIFIER=Kestro"}));
    }
    static QJsonObject LineFor(Started* window, const QString& path) {
        QJsonObject found;
        window->WaitFor([&] {
            for (const QString& l : window->Lines())
                if (Json(l).value("paths").toArray().contains(path))
                    found = Json(l);
            return !found.isEmpty();
        });
        return found;
    }
    static void Create(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }
    QString Log(const QString& name = "Kestro-system.txt") const {
        QFile file(m_userHome.path() + "/Documents/" + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    PrivateJournal m_journal;
    gid_t m_journalGroup = 0;
    QTemporaryDir m_serviceHome;
    QTemporaryDir m_userHome;
    Started m_service;
};

// History (before the window started) and live lines are the service's own: the same line,
// time stamp and level included, the same process; the user's own rules apply on top.
TEST_F(ServiceWindow, ShowsTheServicesLinesWithTheirTimeLevelAndProcess) {
    StartService("@.alert");
    Create(W("before.alert"));
    const QString before = ServiceLine(W("before.alert"));
    ASSERT_FALSE(before.isEmpty()) << m_service.Err().toStdString();
    WaitStored(W("before.alert"));

    Started window;
    StartWindow(&window, true);
    const QJsonObject history = LineFor(&window, W("before.alert"));
    ASSERT_FALSE(history.isEmpty()) << window.Err().toStdString();
    const QJsonObject service = Json(before);
    EXPECT_EQ(history.value("line"), service.value("line"));
    EXPECT_EQ(history.value("time"), service.value("time"));
    EXPECT_EQ(history.value("level").toString(), "ALERT");
    const QJsonObject process = history.value("process").toObject();
    EXPECT_EQ(process.value("pid").toInteger(), qint64(::getpid()));
    EXPECT_EQ(process.value("user").toString(), "root");
    EXPECT_EQ(process, service.value("process").toObject());

    Create(W("after.txt"));
    const QJsonObject live = LineFor(&window, W("after.txt"));
    ASSERT_FALSE(live.isEmpty()) << window.Err().toStdString();
    EXPECT_EQ(live.value("line"), Json(ServiceLine(W("after.txt"))).value("line"));
    EXPECT_EQ(window.Terminate(), 0);
    // Its own log, beside any log of the home folder's.
    EXPECT_TRUE(Log().contains(history.value("line").toString())) << Log().toStdString();
    EXPECT_TRUE(Log().contains(live.value("line").toString()));
    EXPECT_TRUE(Log("Kestro.txt").isEmpty());
    QFile settings(m_userHome.path() + "/.config/Tobrek/KESTRO/Kestro.conf");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("[Service]\nCursor="));
}

TEST_F(ServiceWindow, AUserWhoMayNotReadTheJournalIsToldWhoMay) {
    StartService();
    Started window;
    StartWindow(&window, false);
    ASSERT_TRUE(window.process.waitForFinished(30000));
    EXPECT_EQ(window.process.exitCode(), 1);
    const QString err = window.Err();
    EXPECT_TRUE(err.contains("systemd-journal") && err.contains("adm")) << err.toStdString();
    EXPECT_TRUE(window.Lines().isEmpty());
}

// Anyone may write a record that says it is Kestro's, with the service's fields: over the
// native protocol as another user, or as root on a stream. None is a line.
TEST_F(ServiceWindow, AForgedRecordIsNeverALine) {
    StartService();
    Started window;
    StartWindow(&window, true);
    ASSERT_TRUE(window.WaitFor([&] { return window.Err().contains("system journal"); }))
        << window.Err().toStdString();
    const QByteArray forged = "SYSLOG_IDENTIFIER=Kestro\nMESSAGE=File Created: => /forged\n"
                              "KESTRO_LEVEL=ALERT\nKESTRO_EVENT=File Created\n"
                              "KESTRO_PATH=/forged\n";
    struct Sender {
        QStringList command;
        QByteArray input;
    } senders[] = {
        {{"setpriv", "--reuid=4243", "--regid=4243", "--clear-groups", "logger", "--journald"},
         forged},
        {{"systemd-cat", "-t", "Kestro"}, "File Created: => /forged\n"},
    };
    for (Sender& sender : senders) {
        QProcess process;
        const QString program = sender.command.takeFirst();
        m_journal.Run(&process, program, sender.command);
        ASSERT_TRUE(process.waitForStarted(10000));
        process.write(sender.input);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(10000));
    }
    const auto some = [](const QList<PrivateJournal::Entry>& entries) {
        return !entries.isEmpty();
    };
    ASSERT_TRUE(m_journal.WaitFor(some, {"KESTRO_PATH=/forged"}));
    ASSERT_TRUE(m_journal.WaitFor(some, {"SYSLOG_IDENTIFIER=Kestro", "_TRANSPORT=stdout"}));
    // A real change after them: once it is shown, the forged ones had their chance.
    Create(W("real.txt"));
    ASSERT_FALSE(LineFor(&window, W("real.txt")).isEmpty()) << window.Err().toStdString();
    EXPECT_FALSE(window.Lines().join('\n').contains("forged"));
    EXPECT_EQ(window.Terminate(), 0);
    EXPECT_FALSE(Log().contains("forged"));
}

// Each of the service's lines is in the window's logs once: history, then live through a
// rotation and a restart of journald; after the window's own restart, only what came after
// the last line it saved.
TEST_F(ServiceWindow, HistoryThenLiveNoneTwiceAcrossRestarts) {
    StartService();
    QStringList created;
    const auto create = [&](const QString& name) {
        Create(W(name));
        created << W(name);
        ASSERT_FALSE(ServiceLine(W(name)).isEmpty());
    };
    create("h1");
    create("h2");
    WaitStored(W("h2"));
    Started first;
    StartWindow(&first, true);
    ASSERT_FALSE(LineFor(&first, W("h2")).isEmpty()) << first.Err().toStdString();
    create("l1");
    ASSERT_FALSE(LineFor(&first, W("l1")).isEmpty());
    QProcess rotate;
    m_journal.Run(&rotate, "journalctl", {"--rotate"});
    ASSERT_TRUE(rotate.waitForFinished(30000));
    create("l2");
    ASSERT_FALSE(LineFor(&first, W("l2")).isEmpty()) << first.Err().toStdString();
    m_journal.StopJournald();
    QString why;
    ASSERT_TRUE(m_journal.StartJournald(&why)) << why.toStdString();
    create("l3");
    ASSERT_FALSE(LineFor(&first, W("l3")).isEmpty()) << first.Err().toStdString();
    ASSERT_EQ(first.Terminate(), 0);

    create("down1"); // while no window runs
    create("down2");
    WaitStored(W("down2"));
    Started second;
    StartWindow(&second, true);
    ASSERT_FALSE(LineFor(&second, W("down2")).isEmpty()) << second.Err().toStdString();
    create("l4");
    ASSERT_FALSE(LineFor(&second, W("l4")).isEmpty());
    ASSERT_EQ(second.Terminate(), 0);

    // The first run's log was kept when the second began its own.
    const QString logs = Log("Kestro-system.1.txt") + Log();
    for (const QString& path : created)
        EXPECT_EQ(logs.count(": => " + path + "\r\n"), 1) << path.toStdString() << "\n"
                                                          << logs.toStdString();
}

TEST(ServiceWindowOptions, TheServicesOwnOptionsAreAUsageError) {
    for (const QStringList& more :
         {QStringList{"--watch", "/tmp"}, QStringList{"--exclude", "/x"}, QStringList{"--syslog"},
          QStringList{"--syslog-socket", "/s"}}) {
        QProcess program;
        program.setProcessEnvironment(Headless(QDir::tempPath()));
        program.start(KESTRO_PROGRAM, QStringList{"--service"} + more);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 2) << more.join(' ').toStdString();
        EXPECT_TRUE(program.readAllStandardError().contains("--service"));
    }
}

} // namespace
