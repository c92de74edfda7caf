// The built program on a real X server: its tray icon in a real tray, the click on it, its
// alert notifications as a notification server on the session bus receives them, and the
// details that close them.

#include "desktopsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class DesktopTest : public ::testing::Test {
protected:
    // A test that starts the tray itself says so before SetUp.
    bool m_trayAtStart = true;

    void SetUp() override {
        if (!m_session.StartDesktop(m_trayAtStart)) {
            if (m_session.XvfbMissing())
                GTEST_SKIP() << m_session.Why().toStdString();
            FAIL() << m_session.Why().toStdString();
        }
    }

    // Waits for the program's tray icon to dock, then clicks it.
    void ClickTrayIcon() {
        QString icon;
        ASSERT_TRUE(DesktopSession::WaitFor(
            [&] { return !(icon = m_session.TrayIconWindow()).isEmpty(); }, 15000))
            << "the tray icon never docked in the tray";
        m_session.Run(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QStringLiteral("--window"), icon,
                       QStringLiteral("8"), QStringLiteral("8"), QStringLiteral("click"),
                       QStringLiteral("1")});
    }

    std::vector<QStringList> Notifies() const {
        std::vector<QStringList> notifies;
        for (const QStringList& call : m_session.ServerCalls())
            if (call.value(0) == QLatin1String("Notify"))
                notifies.push_back(call);
        return notifies;
    }

    // The newest Notify call whose body names the text; empty when none.
    QStringList NotifyNaming(const QString& text) const {
        const std::vector<QStringList> notifies = Notifies();
        for (auto it = notifies.rbegin(); it != notifies.rend(); ++it)
            if (it->value(8).contains(text))
                return *it;
        return {};
    }

    QStringList WaitForNotifyNaming(const QString& text, int timeoutMs = 15000) {
        QStringList call;
        DesktopSession::WaitFor([&] { return !(call = NotifyNaming(text)).isEmpty(); }, timeoutMs);
        return call;
    }

    // Brings the window up through the tray and presses Enter on the top row.
    void OpenDetailsOnTopRow() {
        ClickTrayIcon();
        const QString main = m_session.MainWindow();
        ASSERT_TRUE(
            DesktopSession::WaitFor([&] { return m_session.ActiveWindow() == main; }, 10000));
        m_session.Run(QStringLiteral("xdotool"),
                      {QStringLiteral("key"), QStringLiteral("Home"), QStringLiteral("Return")});
    }

    bool WaitForClose(const QString& id) const {
        return DesktopSession::WaitFor(
            [&] {
                for (const QStringList& call : m_session.ServerCalls())
                    if (call.value(0) == QLatin1String("CloseNotification") && call.value(1) == id)
                        return true;
                return false;
            },
            20000);
    }

    DesktopSession m_session;
};

// Notify fields as the server logs them.
enum {
    kMethod,
    kId,
    kReplacesId,
    kAppName,
    kUrgency,
    kExpire,
    kImage,
    kSummary,
    kBody,
    kDesktopEntry,
    kActions
};

TEST_F(DesktopTest, TrayIconClickBringsTheMinimizedWindowToTheFront) {
    ASSERT_TRUE(m_session.StartNotificationServer());
    ASSERT_TRUE(m_session.StartKestro(QStringLiteral("@.alert"))) << m_session.Why().toStdString();
    const QString main = m_session.MainWindow();

    m_session.Run(QStringLiteral("xdotool"),
                  {QStringLiteral("windowminimize"), QStringLiteral("--sync"), main});
    ASSERT_TRUE(
        DesktopSession::WaitFor([&] { return m_session.WindowState(main) == "Iconic"; }, 10000));

    ClickTrayIcon();
    EXPECT_TRUE(DesktopSession::WaitFor(
        [&] {
            return m_session.WindowState(main) == "Normal" && m_session.ActiveWindow() == main &&
                   m_session.TopWindow() == main;
        },
        10000))
        << "state " << m_session.WindowState(main).toStdString() << ", active "
        << m_session.ActiveWindow().toStdString() << ", top " << m_session.TopWindow().toStdString()
        << ", main " << main.toStdString();
}

// At login the tray may start after the program: the icon docks when the tray comes.
class LateTrayTest : public DesktopTest {
protected:
    LateTrayTest() { m_trayAtStart = false; }
};

TEST_F(LateTrayTest, IconDocksInATrayStartedAfterTheProgram) {
    ASSERT_TRUE(m_session.StartKestro(QStringLiteral("@.alert"))) << m_session.Why().toStdString();
    EXPECT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.KestroStderr().contains("no system tray"); }, 10000))
        << "one plain line says there is no tray";
    ASSERT_TRUE(m_session.StartTray()) << m_session.Why().toStdString();
    const QString main = m_session.MainWindow();
    m_session.Run(QStringLiteral("xdotool"),
                  {QStringLiteral("windowminimize"), QStringLiteral("--sync"), main});
    ClickTrayIcon();
    EXPECT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.WindowState(main) == "Normal" && m_session.ActiveWindow() == main; },
        10000));
}

TEST_F(DesktopTest, AlertsReplaceOneNotificationAndOpeningTheDetailsClosesIt) {
    ASSERT_TRUE(m_session.StartNotificationServer());
    ASSERT_TRUE(m_session.StartKestro(QStringLiteral("@.alert"))) << m_session.Why().toStdString();
    const QString folder = m_session.WatchedFolder();

    m_session.Touch(QStringLiteral("one.alert"));
    const QStringList first = WaitForNotifyNaming(QStringLiteral("one.alert"));
    ASSERT_FALSE(first.isEmpty()) << "no Notify reached the server";
    const std::vector<QStringList> before = Notifies();
    EXPECT_EQ(before.front().value(kReplacesId), QStringLiteral("0"));
    EXPECT_EQ(first.value(kAppName), QStringLiteral("Kestro"));
    EXPECT_EQ(first.value(kSummary), QStringLiteral("Kestro Alert"));
    EXPECT_EQ(first.value(kUrgency), QStringLiteral("1")) << "normal: a critical one never expires";
    EXPECT_EQ(first.value(kExpire), QStringLiteral("3000"));
    EXPECT_EQ(first.value(kDesktopEntry), QStringLiteral("Kestro"));
    EXPECT_EQ(first.value(kActions), QStringLiteral("default,Show")) << "a click shows the window";
    EXPECT_EQ(first.value(kImage), QStringLiteral("image")) << "our own icon";
    const QStringList lines = first.value(kBody).split(u'\n');
    ASSERT_EQ(lines.size(), 3) << first.value(kBody).toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u':')) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("=&gt; ") + folder + QStringLiteral("/one.alert"));

    // A second alert replaces the notification; a file name's markup stays text.
    m_session.Touch(QStringLiteral("R&D <b>two.alert"));
    const QStringList second = WaitForNotifyNaming(QStringLiteral("two"));
    ASSERT_FALSE(second.isEmpty());
    const QString shownId = before.front().value(kId);
    const std::vector<QStringList> after = Notifies();
    for (size_t i = 1; i < after.size(); ++i) {
        EXPECT_EQ(after[i].value(kReplacesId), shownId) << "call " << i;
    }
    EXPECT_EQ(second.value(kReplacesId), shownId);
    EXPECT_TRUE(second.value(kBody).endsWith(QStringLiteral("/R&amp;D &lt;b&gt;two.alert")))
        << second.value(kBody).toStdString();

    // Opening the details (Enter on the top row) closes the notification.
    OpenDetailsOnTopRow();
    EXPECT_TRUE(WaitForClose(shownId)) << "the details did not close the notification";
    QString details;
    EXPECT_TRUE(DesktopSession::WaitFor(
        [&] {
            details = m_session.Run(QStringLiteral("xdotool"),
                                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), QStringLiteral("^Event Details$")});
            return !details.isEmpty();
        },
        10000));
    // OK (the dialog's default button) ends the walk.
    m_session.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(DesktopSession::WaitFor(
        [&] {
            return m_session
                .Run(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QStringLiteral("^Event Details$")})
                .isEmpty();
        },
        10000));
}

// The details may open while the Notify is still unanswered; the id comes with the reply, and
// that notification is closed then.
TEST_F(DesktopTest, DetailsOpenedBeforeTheReplyCloseTheNotificationItNames) {
    ASSERT_TRUE(m_session.StartNotificationServer(2000));
    ASSERT_TRUE(m_session.StartKestro(QStringLiteral("@.alert"))) << m_session.Why().toStdString();
    m_session.Touch(QStringLiteral("late.alert"));
    const QStringList call = WaitForNotifyNaming(QStringLiteral("late.alert"));
    ASSERT_FALSE(call.isEmpty());
    OpenDetailsOnTopRow();
    EXPECT_TRUE(WaitForClose(call.value(kId)));
}

// Thousands of alerts a second must not wait on the notification server one by one: with a
// server that takes 250 ms per answer, a burst is logged at full speed and folded into a few
// Notify calls, the newest text winning.
TEST_F(DesktopTest, BurstOfAlertsIsFoldedAndDoesNotStallLogging) {
    constexpr int kFiles = 200;
    ASSERT_TRUE(m_session.StartNotificationServer(250));
    ASSERT_TRUE(m_session.StartKestro(QStringLiteral("@.alert"))) << m_session.Why().toStdString();

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kFiles; ++i)
        m_session.Touch(QStringLiteral("burst-%1.alert").arg(i));
    // The log is saved at every tenth line: ten plain lines after the burst make a save that
    // holds its last line, however many lines the burst itself came to.
    for (int i = 0; i < 10; ++i)
        m_session.Touch(QStringLiteral("after-%1").arg(i));
    const QString last = QStringLiteral("burst-%1.alert").arg(kFiles - 1);
    ASSERT_TRUE(DesktopSession::WaitFor([&] { return m_session.ReadLog().contains(last.toUtf8()); },
                                        30000));
    const qint64 loggedMs = clock.elapsed();
    const QStringList newest = WaitForNotifyNaming(last, 30000);
    const qint64 notifiedMs = clock.elapsed();
    ASSERT_FALSE(newest.isEmpty()) << "the newest alert never reached the server";

    const std::vector<QStringList> notifies = Notifies();
    const int logged = static_cast<int>(m_session.ReadLog().count("burst-"));
    std::printf(
        "burst: %d alert lines logged in %lld ms, %zu Notify calls, newest shown after %lld ms\n",
        logged, static_cast<long long>(loggedMs), notifies.size(),
        static_cast<long long>(notifiedMs));
    EXPECT_LT(loggedMs, 10000) << "logging waited on the notification server";
    EXPECT_LT(static_cast<int>(notifies.size()), kFiles / 4) << "the burst was not folded";
    for (size_t i = 1; i < notifies.size(); ++i)
        EXPECT_EQ(notifies[i].value(kReplacesId), notifies[0].value(kId)) << "call " << i;
}

struct QuietCase {
    const char* name;
    bool unreachableBus; // else a bus without a notification server
};
void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.name;
}

class NoNotificationService : public DesktopTest,
                              public ::testing::WithParamInterface<QuietCase> {};

TEST_P(NoNotificationService, FailsQuietlyAndLoggingGoesOn) {
    ASSERT_TRUE(m_session.StartKestro(
        QStringLiteral("@.alert"),
        GetParam().unreachableBus ? QStringLiteral("unix:path=/nonexistent/bus") : QString()))
        << m_session.Why().toStdString();
    // The log file is written at every tenth line.
    for (int i = 0; i < 12; ++i)
        m_session.Touch(QStringLiteral("quiet-%1.alert").arg(i));
    ASSERT_TRUE(
        DesktopSession::WaitFor([&] { return m_session.ReadLog().count("quiet-") >= 10; }, 15000));
    // The failed call is answered by the bus in its own time; its one line may come later.
    DesktopSession::WaitFor(
        [&] { return m_session.KestroStderr().contains("alerts are not shown"); }, 10000);
    const QByteArray errors = m_session.KestroStderr();
    EXPECT_EQ(errors.count("alerts are not shown"), 1) << errors.toStdString();
    EXPECT_FALSE(m_session.MainWindow().isEmpty()) << "the program is still there";
}

INSTANTIATE_TEST_SUITE_P(Cases, NoNotificationService,
                         ::testing::Values(QuietCase{"NoServerOnTheBus", false},
                                           QuietCase{"NoBus", true}),
                         [](const ::testing::TestParamInfo<QuietCase>& row) {
                             return std::string(row.param.name);
                         });

// The picture for the documentation: the list with its three level icons, the tray icon and
// a notification with the time stamp, the event name and one line per path.
TEST_F(DesktopTest, Screenshot) {
    ASSERT_TRUE(m_session.StartNotificationServer());
    ASSERT_TRUE(m_session.StartKestro(QStringLiteral("!.warn,@.alert")))
        << m_session.Why().toStdString();
    m_session.Touch(QStringLiteral("notes.warn"));
    m_session.Touch(QStringLiteral("report.txt"));
    ASSERT_TRUE(QFile::rename(m_session.WatchedFolder() + QStringLiteral("/report.txt"),
                              m_session.WatchedFolder() + QStringLiteral("/report.alert")));
    ASSERT_FALSE(WaitForNotifyNaming(QStringLiteral("report.alert")).isEmpty());
    ClickTrayIcon();
    const QString main = m_session.MainWindow();
    ASSERT_TRUE(DesktopSession::WaitFor([&] { return m_session.ActiveWindow() == main; }, 10000));
    // The program paints once it is shown; a moment's grace for the compositor-free server.
    DesktopSession::WaitFor([] { return false; }, 500);
    const QString path = QStringLiteral(SCREENSHOT_PATH);
    EXPECT_TRUE(m_session.Screenshot(path)) << path.toStdString();
    std::printf("screenshot: %s\n", qPrintable(path));
}

} // namespace
