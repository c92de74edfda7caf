// The window for the system service on a real desktop. The service runs as root with
// --syslog in a mount namespace with a systemd-journald of the test's own; the window
// (--service) runs there too, but as an unprivileged user in the journal's group, on the
// desktop's display with a session bus and a notification server of that user's own (the
// desktop's bus, in root's private folder, is not that user's to reach). An ALERT line of the
// service raises the user's bubble, and Event Details names the process that wrote the file.
// Also the documentation's picture of the window. As root only.

#include "desktopsession.h"
#include "privatejournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kUser = 4243; // no account: setpriv needs none

void End(QProcess* process) {
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

class ServiceWindowDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a mount namespace with a tmpfs over /run";
        const group* journal = ::getgrnam("systemd-journal");
        if (!journal)
            GTEST_SKIP() << "no group systemd-journal here";
        m_journalGroup = journal->gr_gid;
        if (!m_session.StartDesktop()) {
            if (m_session.XvfbMissing())
                GTEST_SKIP() << m_session.Why().toStdString();
            FAIL() << m_session.Why().toStdString();
        }
        QString why;
        ASSERT_TRUE(m_journal.Start(&why)) << why.toStdString();
        ASSERT_NO_FATAL_FAILURE(MakeUserHome());
        ASSERT_NO_FATAL_FAILURE(StartUserBus());
        ASSERT_NO_FATAL_FAILURE(StartUserNotificationServer());
    }
    void TearDown() override {
        // The window before the service, the service before the user's bus; the desktop and
        // journald end with their objects.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            (*it)->closeWriteChannel(); // a writer's wait ends
            End(it->get());
        }
        QProcess::execute("rm", {"-rf", "--", Watched()});
    }

    QString Watched() const { return m_serviceHome.path() + "/watched"; }
    QString UserHome() const { return m_userHome.path(); }
    QString Calls() const { return UserHome() + "/calls.tsv"; }

    // The user's home as a desktop user has it: theirs, with a private runtime folder.
    void MakeUserHome() {
        for (const char* sub : {"Documents", ".config/Tobrek/KESTRO", "run", "bus"})
            ASSERT_TRUE(QDir(UserHome()).mkpath(sub));
        ASSERT_EQ(QProcess::execute("chown", {"-R", QString("%1:%1").arg(kUser), UserHome()}), 0);
        ASSERT_TRUE(QFile::setPermissions(UserHome() + "/run", QFileDevice::ReadOwner |
                                                                   QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner));
        m_userEnv = m_session.Environment();
        m_userEnv.insert("HOME", UserHome());
        m_userEnv.insert("XDG_CONFIG_HOME", UserHome() + "/.config");
        m_userEnv.insert("XDG_RUNTIME_DIR", UserHome() + "/run");
    }
    // A program as the user, in the journal's group.
    QProcess* AsUser(const QString& program, const QStringList& args, bool inNamespace = false) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_userEnv);
        if (inNamespace) // the window: what it says, for a failure's report
            process->setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command =
            QStringList{"--reuid=" + QString::number(kUser), "--regid=" + QString::number(kUser),
                        "--groups=" + QString::number(m_journalGroup), "--", program} +
            args;
        if (inNamespace)
            m_journal.Run(process.get(), "setpriv", command);
        else
            process->start("setpriv", command);
        process->waitForStarted(10000);
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }
    void StartUserBus() {
        QFile config(UserHome() + "/bus.conf");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // Anonymous: the test's user has no account. Only that user reaches the socket, in the
        // user's own folder.
        config.write(PrivateBusConfig(UserHome() + "/bus", true).toUtf8());
        config.close();
        QProcess* bus = AsUser(
            "dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        const QString address = FirstLine(bus, 30000);
        ASSERT_FALSE(address.isEmpty()) << bus->readAllStandardError().toStdString();
        m_userEnv.insert("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void StartUserNotificationServer() {
        QProcess* server = AsUser(FAKE_NOTIFYD, {"--log", Calls(), "--reply-delay", "0"});
        ASSERT_EQ(FirstLine(server, 30000), "ready")
            << server->readAllStandardError().toStdString();
    }

    // The service as its unit runs it, on the test's folder through fanotify, each process
    // named through the pidfd the kernel hands with its record (these writers write the
    // moment they start). Its rules make a *.alert file an ALERT line.
    void StartService() {
        ASSERT_TRUE(QDir(m_serviceHome.path()).mkpath("watched"));
        ASSERT_TRUE(QDir(m_serviceHome.path()).mkpath(".config/Tobrek/KESTRO"));
        QFile conf(m_serviceHome.path() + "/.config/Tobrek/KESTRO/Kestro.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[Setup]\nSpecialFileExtensions=@.alert\n");
        conf.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME",
                                 "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            env.remove(name);
        env.insert("HOME", m_serviceHome.path());
        env.insert("KESTRO_TEST_WATCH_METHOD", "fanotify");
        env.insert("KESTRO_TEST_PROCESSES", "pidfds");
        auto service = std::make_unique<QProcess>();
        service->setProcessEnvironment(env);
        m_journal.Run(service.get(), KESTRO_PROGRAM, {"--syslog", "--watch", Watched()});
        ASSERT_TRUE(service->waitForStarted(10000));
        QProcess* raw = service.get();
        m_processes.push_back(std::move(service));
        QByteArray err;
        ASSERT_TRUE(DesktopSession::WaitFor(
                        [&] {
                            raw->waitForReadyRead(50);
                            err += raw->readAllStandardError();
                            return err.contains("watching") || raw->state() == QProcess::NotRunning;
                        },
                        30000) &&
                    raw->state() == QProcess::Running)
            << err.toStdString();
        // Stored: the window finds the service's start line in its history.
        ASSERT_TRUE(m_journal.WaitFor(
            [](const QList<PrivateJournal::Entry>& entries) { return !entries.isEmpty(); },
            {"SYSLOG_IDENTIFIER=Kestro", "_TRANSPORT=journal"}));
    }
    // The window as at login, minimized, once its tray icon is there.
    void StartWindow() {
        m_window = AsUser(KESTRO_PROGRAM, {"--service"}, true);
        const bool up = DesktopSession::WaitFor(
            [&] {
                return m_window->state() == QProcess::Running &&
                       m_session.WindowState(m_session.MainWindow()) == "Iconic" &&
                       !m_session.TrayIconWindow().isEmpty();
            },
            60000);
        ASSERT_TRUE(up) << "the window did not come up: " << m_window->readAll().toStdString();
    }

    // Runs a program as root in the watched folder that writes there and then waits, alive,
    // for its standard input to end; its pid.
    qint64 StartWriter(const QString& program, const QStringList& args) {
        auto writer = std::make_unique<QProcess>();
        writer->setWorkingDirectory(Watched());
        writer->start(program, args);
        if (!writer->waitForStarted(10000))
            return 0;
        m_processes.push_back(std::move(writer));
        return m_processes.back()->processId();
    }
    // A copy of the shell under a name of the test's own: its command name and executable.
    QString NamedShell(const QString& name) {
        const QString path = m_serviceHome.path() + "/bin/" + name;
        QDir().mkpath(m_serviceHome.path() + "/bin");
        if (!QFile::copy("/bin/sh", path))
            return {};
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return QFileInfo(path).canonicalFilePath();
    }
    bool WaitForAlert(const QString& name) {
        return DesktopSession::WaitFor(
            [&] {
                for (const QStringList& call : m_session.ServerCalls(Calls()))
                    if (call.value(0) == "Notify" && call.value(8).contains(name))
                        return true;
                return false;
            },
            60000);
    }

    DesktopSession m_session;
    PrivateJournal m_journal;
    gid_t m_journalGroup = 0;
    QTemporaryDir m_serviceHome;
    QTemporaryDir m_userHome;
    QProcessEnvironment m_userEnv;
    std::vector<std::unique_ptr<QProcess>> m_processes; // in start order
    QProcess* m_window = nullptr;
};

TEST_F(ServiceWindowDesktopTest, AnAlertOfTheServiceRaisesTheUsersBubbleWithItsProcess) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    const QString shell = NamedShell("kestro-writer");
    ASSERT_FALSE(shell.isEmpty());
    const qint64 pid = StartWriter(shell, {"-c", "echo x > x.alert; read line"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForAlert("x.alert"))
        << "no bubble; the window said: " << m_window->readAll().toStdString();
    ASSERT_TRUE(m_session.ShowMainWindow()) << "the tray icon did not bring the window up";

    const QString description = m_session.NewestDetails();
    ASSERT_TRUE(description.contains(Watched() + "/x.alert")) << description.toStdString();
    EXPECT_TRUE(description.contains(QString("\n\nProcess: kestro-writer (%1)\n").arg(pid)))
        << description.toStdString();
    EXPECT_TRUE(description.contains("\nExecutable: " + shell + '\n')) << description.toStdString();
    EXPECT_TRUE(description.contains("\nUser: root (0)")) << description.toStdString();
    // The window is the user's: its log is in the user's Documents, and the user's.
    QFileInfo log(UserHome() + "/Documents/Kestro-system.txt");
    EXPECT_TRUE(DesktopSession::WaitFor([&] { return log.refresh(), log.exists(); }, 30000));
    EXPECT_EQ(log.ownerId(), uint(kUser));
}

// The picture for the documentation, at 1280x800: the service's lines in the user's window,
// each with the process that made the change.
TEST_F(ServiceWindowDesktopTest, Screenshot) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    // Each writer stays alive, so that each row names its process, none "ended".
    const auto written = [&](const QString& name) {
        return DesktopSession::WaitFor([&] { return QFile::exists(Watched() + '/' + name); },
                                       30000);
    };
    ASSERT_GT(StartWriter("python3", {"-c", "import os, sys; os.makedirs('Projects/kestro'); "
                                            "sys.stdin.read()"}),
              0);
    ASSERT_TRUE(written("Projects/kestro"));
    ASSERT_GT(StartWriter("/bin/sh", {"-c", "echo draft > Projects/kestro/notes.txt; read line"}),
              0);
    ASSERT_TRUE(written("Projects/kestro/notes.txt"));
    ASSERT_GT(StartWriter("perl", {"-e", "rename 'Projects/kestro/notes.txt', "
                                         "'Projects/kestro/notes-final.txt'; "
                                         "open my $f, '>', 'Projects/kestro/release.alert'; "
                                         "print $f '1.2'; close $f; <STDIN>"}),
              0);
    ASSERT_TRUE(WaitForAlert("release.alert"));
    ASSERT_TRUE(m_session.ShowMainWindow());
    const QString main = m_session.MainWindow();
    m_session.Run("xdotool", {"windowsize", "--sync", main, "1200", "560"});
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.ClientGeometry(main).width() == 1200; }, 30000));
    // Painted: two grabs in a row alike.
    QImage last = m_session.Grab();
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] {
            const QImage now = m_session.Grab();
            const bool settled = !now.isNull() && now == last;
            last = now;
            return settled;
        },
        30000));
    const QString path = QStringLiteral(SCREENSHOT_DIR "/screenshot-service.png");
    ASSERT_TRUE(last.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
}

} // namespace
