// The process behind a change as a desktop user meets it. Where the program reads through
// fanotify (as root; KESTRO_TEST_WATCH_METHOD reads the watched folder so) the list has its
// Process column at the right, the first column filling the rest; with inotify it has none. A
// process the test knows writes there, and the list's Process column and Event Details name
// it. Also the documentation's pictures of both.

#include "desktopsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// Text ink: dark pixels.
bool Ink(QRgb pixel) {
    return qGray(pixel) < 110 && std::abs(qRed(pixel) - qBlue(pixel)) < 40;
}

// Whether the build's program hands on the process of a change at all: where it does, each
// object of --json has a "process" member (null where the scope cannot tell). Asked of the
// program alone, headless, in a folder of its own.
bool ProgramNamesProcesses(QString* seen) {
    QTemporaryDir home;
    const QString folder = home.path() + QStringLiteral("/w");
    QDir().mkpath(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTRO_TEST_WATCH_METHOD"), QStringLiteral("fanotify"));
    env.remove(QStringLiteral("DISPLAY"));
    QProcess kestro;
    kestro.setProcessEnvironment(env);
    kestro.start(QStringLiteral(KESTRO_PROGRAM),
                 {QStringLiteral("--json"), QStringLiteral("--watch"), folder});
    QByteArray out;
    int written = 0;
    // Written again until a line names it: the first may come before the watch is in place.
    DesktopSession::WaitFor(
        [&] {
            QFile(folder + QStringLiteral("/probe%1").arg(++written)).open(QIODevice::WriteOnly);
            kestro.waitForReadyRead(200);
            out += kestro.readAllStandardOutput();
            return out.contains("/probe");
        },
        30000);
    kestro.terminate();
    kestro.waitForFinished(10000);
    *seen = QString::fromUtf8(out);
    return QString::fromUtf8(out).contains(QRegularExpression(R"("process"\s*:\s*\{)"));
}

// The rows (top, bottom) of the list's header: the second line of text at the window's left,
// below the menu bar's; (-1, -1) when there is none.
std::pair<int, int> HeaderBand(const QImage& screen, const QRect& client) {
    int bands = 0;
    int top = -1;
    for (int y = client.top(); y <= client.bottom(); ++y) {
        bool ink = false;
        for (int x = client.left() + 2; x < client.left() + 150 && !ink; ++x)
            ink = Ink(screen.pixel(x, y));
        if (ink && top < 0)
            top = y;
        if (!ink && top >= 0) {
            if (y - top > 4 && ++bands == 2) // a line of text, not an underline
                return {top, y - 1};
            top = -1;
        }
    }
    return {-1, -1};
}

// The top of the topmost row with an alert icon (red) in the area; -1 when there is none.
int AlertRowTop(const QImage& screen, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x < area.left() + 40; ++x) {
            const QRgb p = screen.pixel(x, y);
            if (qRed(p) > 180 && qGreen(p) < 70 && qBlue(p) < 70)
                return y;
        }
    return -1;
}

class ProcessWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_session.StartDesktop()) {
            if (m_session.XvfbMissing())
                GTEST_SKIP() << m_session.Why().toStdString();
            FAIL() << m_session.Why().toStdString();
        }
        ASSERT_TRUE(m_session.StartNotificationServer());
    }
    // Started as at login, minimized; reading the watched folder through fanotify (the caller
    // has made sure it runs as root) or inotify.
    void Start(bool fanotify) {
        // Each process named through the pidfd the kernel hands with its record: by start time
        // alone (the default), a writer that started in the clock tick of the reader's last
        // empty read is marked ended, and these writers write the moment they start.
        const QStringList env = fanotify ? QStringList{"KESTRO_TEST_WATCH_METHOD=fanotify",
                                                       "KESTRO_TEST_PROCESSES=pidfds"}
                                         : QStringList{};
        ASSERT_TRUE(m_session.StartKestro(QStringLiteral("@.alert"), {}, env))
            << m_session.Why().toStdString();
        ASSERT_TRUE(DesktopSession::WaitFor(
            [&] { return m_session.WindowState(m_session.MainWindow()) == "Iconic"; }, 30000));
    }
    // The main window, shown, at this size.
    QRect ShowMain(int width, int height) {
        EXPECT_TRUE(m_session.ShowMainWindow()) << "the tray icon did not bring the window up";
        const QString main = m_session.MainWindow();
        m_session.Run("xdotool", {"windowsize", "--sync", main, QString::number(width),
                                  QString::number(height)});
        DesktopSession::WaitFor([&] { return m_session.ClientGeometry(main).width() == width; },
                                30000);
        DesktopSession::WaitFor([] { return false; }, 500); // repainted
        return m_session.ClientGeometry(main);
    }
    void TearDown() override {
        for (auto& writer : m_writers) {
            writer->closeWriteChannel(); // its wait ends
            if (!writer->waitForFinished(5000)) {
                writer->kill();
                writer->waitForFinished(5000);
            }
        }
    }

    // Runs a program in the watched folder that writes there and then waits, alive, for its
    // standard input to end; its pid.
    qint64 StartWriter(const QString& program, const QStringList& args) {
        auto writer = std::make_unique<QProcess>();
        writer->setWorkingDirectory(m_session.WatchedFolder());
        writer->start(program, args);
        if (!writer->waitForStarted(10000))
            return 0;
        m_writers.push_back(std::move(writer));
        return m_writers.back()->processId();
    }
    // A copy of the shell under a name of the test's own: its command name and executable.
    QString NamedShell(const QString& name) {
        const QString path = m_session.Home() + QStringLiteral("/bin/") + name;
        QDir().mkpath(m_session.Home() + QStringLiteral("/bin"));
        if (!QFile::copy(QStringLiteral("/bin/sh"), path))
            return {};
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return QFileInfo(path).canonicalFilePath();
    }
    bool WaitForAlert(const QString& name) {
        return DesktopSession::WaitFor(
            [&] {
                for (const QStringList& call : m_session.ServerCalls())
                    if (call.value(0) == "Notify" && call.value(8).contains(name))
                        return true;
                return false;
            },
            30000);
    }

    DesktopSession m_session;
    std::vector<std::unique_ptr<QProcess>> m_writers;
};

struct Reader {
    const char* name;
    bool fanotify;
};
void PrintTo(const Reader& c, std::ostream* os) {
    *os << c.name;
}

class ProcessColumn : public ProcessWindowTest, public ::testing::WithParamInterface<Reader> {};

// The header's right end: the "Process" heading where fanotify reads,
// at the right edge as the first column fills the rest of the width; nothing with inotify.
TEST_P(ProcessColumn, HeadedAtTheRightOnlyWhereFanotifyReads) {
    if (GetParam().fanotify && geteuid() != 0)
        GTEST_SKIP() << "fanotify needs root";
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().fanotify));
    m_session.Touch(QStringLiteral("column.alert"));
    ASSERT_TRUE(WaitForAlert(QStringLiteral("column.alert")));
    const QRect client = ShowMain(1000, 500);
    const QImage screen = m_session.Grab();
    const auto [top, bottom] = HeaderBand(screen, client);
    ASSERT_GT(top, client.top()) << "no header below the menu bar";
    int ink = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = client.right() - 260; x < client.right() - 60; ++x)
            ink += Ink(screen.pixel(x, y));
    if (GetParam().fanotify)
        EXPECT_GT(ink, 20) << "no heading at the right end of the header";
    else
        EXPECT_LT(ink, 5) << "a heading at the right end of the header";
}

INSTANTIATE_TEST_SUITE_P(Readers, ProcessColumn,
                         ::testing::Values(Reader{"Inotify", false}, Reader{"Fanotify", true}),
                         [](const ::testing::TestParamInfo<Reader>& row) {
                             return std::string(row.param.name);
                         });

// A writer the test knows, alive while the row and the details are read: its name, pid,
// executable and user. Where this build hands on no process at all (the program's --json
// names none either) there is nothing to check yet.
TEST_F(ProcessWindowTest, TheWritersProcessIsInItsRowAndInTheDetails) {
    if (geteuid() != 0)
        GTEST_SKIP() << "fanotify needs root";
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const QString shell = NamedShell(QStringLiteral("kestro-writer"));
    ASSERT_FALSE(shell.isEmpty());
    const qint64 pid =
        StartWriter(shell, {"-c", "echo x > w.alert; read line"}); // the shell itself writes
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForAlert(QStringLiteral("w.alert")));
    const QRect client = ShowMain(1000, 500);

    const QString description = m_session.NewestDetails();
    ASSERT_TRUE(description.contains(QStringLiteral("w.alert"))) << description.toStdString();
    if (!description.contains(QStringLiteral("Process: "))) {
        QString seen;
        if (!ProgramNamesProcesses(&seen))
            GTEST_SKIP() << "this build hands on no process of a change yet: "
                         << seen.toStdString();
    }
    EXPECT_TRUE(description.contains(QStringLiteral("\n\nProcess: kestro-writer (%1)\n").arg(pid)))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("\nExecutable: ") + shell + u'\n'))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("\nUser: root (0)")))
        << description.toStdString();
    m_session.Keys({"Return"}); // OK
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.VisibleWindow(QStringLiteral("Event Details")).isEmpty(); }, 30000));

    // The oldest row selected, the writer's rows show as any other: the newest (its alert
    // icon the topmost) has text in the Process column, at the right end of the list.
    m_session.Keys({"End"});
    DesktopSession::WaitFor([] { return false; }, 500); // repainted
    const QImage screen = m_session.Grab();
    const int top = AlertRowTop(screen, client);
    ASSERT_GE(top, 0) << "no alert row in the window";
    int ink = 0;
    for (int x = client.right() - 160; x < client.right() - 20; ++x)
        for (int y = top; y < top + 12; ++y)
            ink += Ink(screen.pixel(x, y));
    EXPECT_GT(ink, 20) << "nothing in the Process column of the writer's row";
}

// The pictures for the documentation, at 1280x800: the list with its Process column, and the
// details of a row with its process.
TEST_F(ProcessWindowTest, Screenshots) {
    if (geteuid() != 0)
        GTEST_SKIP() << "fanotify needs root";
    ASSERT_NO_FATAL_FAILURE(Start(true));
    QDir(m_session.WatchedFolder()).mkpath(QStringLiteral("Projects/kestro"));
    ASSERT_GT(StartWriter(QStringLiteral("/bin/sh"),
                          {"-c", "echo draft > Projects/kestro/notes.txt; "
                                 "mv Projects/kestro/notes.txt Projects/kestro/notes-final.txt; "
                                 "read line"}),
              0);
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] {
            return QFile::exists(m_session.WatchedFolder() + "/Projects/kestro/notes-final.txt");
        },
        30000));
    ASSERT_GT(StartWriter(QStringLiteral("python3"),
                          {"-c", "import sys; open('Projects/kestro/release.alert', 'w')"
                                 ".write('1.2'); sys.stdin.read()"}),
              0);
    ASSERT_TRUE(WaitForAlert(QStringLiteral("release.alert")));
    ASSERT_TRUE(m_session.ShowMainWindow());
    const auto shot = [&](const char* name) {
        DesktopSession::WaitFor([] { return false; }, 700); // painted
        const QString path = QStringLiteral(SCREENSHOT_DIR "/") + QString::fromLatin1(name);
        EXPECT_TRUE(m_session.Screenshot(path)) << name;
        std::printf("screenshot: %s\n", qPrintable(path));
    };
    // Taken before its text is copied, which selects it; kept only where it shows a process.
    ASSERT_TRUE(m_session.OpenNewestDetails());
    shot("screenshot-processdetails.png");
    const QString description = m_session.CopyDetails();
    ASSERT_TRUE(description.contains(QStringLiteral("release.alert"))) << description.toStdString();
    if (!description.contains(QStringLiteral("Process: "))) {
        QFile::remove(QStringLiteral(SCREENSHOT_DIR "/screenshot-processdetails.png"));
        QString seen;
        if (!ProgramNamesProcesses(&seen))
            GTEST_SKIP() << "this build hands on no process of a change yet";
    }
    EXPECT_TRUE(description.contains(QStringLiteral("Process: python3")))
        << description.toStdString();
    m_session.Keys({"Return"});
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.VisibleWindow(QStringLiteral("Event Details")).isEmpty(); }, 30000));
    shot("screenshot-process.png");
}

} // namespace
