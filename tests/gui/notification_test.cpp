// Change notifications reaching the view's window become log lines: the table against the
// real document, view and log file; trimming; the automatic save; records and modal loops.

#include "eventcases.h"
#include "guitestutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

namespace {

const QDateTime kTime(QDate(2005, 3, 5), QTime(14, 7, 9));

class Notifications : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        ASSERT_TRUE(Start());
    }
    int FileLines() const { return static_cast<int>(ReadAll(LogPath()).count("\r\n")); }
    void LogMany(int n, const QString& prefix = "/f") {
        for (int i = 0; i < n; ++i)
            m_shell.PostChange(0x2, prefix + QString::number(i));
        Drain();
    }
    // The start line's tray tip is brought up to date now rather than by its timer, which a
    // slow machine lets run out in the middle of a test that counts the shell's calls.
    void SettleTrayTip() { View()->SendMessage(WM_TIMER, IDT_TRAYTIP); }
};

class NotificationTable : public Notifications,
                          public ::testing::WithParamInterface<kestro::test::EventCase> {};

TEST_P(NotificationTable, LogsTheLineOrNothing) {
    const kestro::test::EventCase& c = GetParam();
    SetSetting("SpecialFileExtensions", QString::fromUtf8(c.rules));
    Doc()->LoadExtensionRules();
    m_now = kTime;
    const QStringList before = Doc()->m_arrLines;
    Log(c.id, QString::fromUtf8(c.item1), QString::fromUtf8(c.item2));

    const QString line = QString::fromUtf8(c.line);
    if (line.isEmpty()) {
        EXPECT_EQ(Doc()->m_arrLines, before);
        EXPECT_EQ(Rows().size(), 1);
        EXPECT_FALSE(Doc()->IsModified());
    } else {
        EXPECT_EQ(Doc()->m_arrLines.last(), line);
        EXPECT_EQ(Doc()->m_strLastLine, line);
        EXPECT_EQ(Rows().first(), line.mid(2));
        EXPECT_TRUE(Doc()->IsModified());
    }
    EXPECT_EQ(m_shell.frees, 1);
    EXPECT_TRUE(m_shell.outstanding.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Events, NotificationTable, ::testing::ValuesIn(kestro::test::kEventCases),
    kestro::test::EventCaseName<::testing::TestParamInfo<kestro::test::EventCase>>);

TEST_F(Notifications, ReadsTheClockOncePerNotification) {
    int readings = 0;
    CTime::SetClockForTesting([&] {
        ++readings;
        return kTime.addSecs(readings); // a later reading would show a later second
    });
    SetSetting("SpecialFileExtensions", "-.tmp");
    Doc()->LoadExtensionRules();
    Log(0x2, "/a");
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(Doc()->m_strLastLine, "I:05.03.2005 14:07:10 File Created: => /a");
    Log(0x2, "/b.tmp"); // read also when the rules drop the event
    EXPECT_EQ(readings, 2);
}

TEST_F(Notifications, SameSecondKeepsTheOrderOfArrival) {
    m_now = kTime;
    m_shell.PostChange(0x2, "/first");
    m_shell.PostChange(0x4, "/second");
    Drain();
    EXPECT_EQ(Doc()->m_arrLines.mid(1),
              QStringList({"I:05.03.2005 14:07:09 File Created: => /first",
                           "I:05.03.2005 14:07:09 File Deleted: => /second"}));
    EXPECT_EQ(Rows().mid(0, 2), QStringList({"05.03.2005 14:07:09 File Deleted: => /second",
                                             "05.03.2005 14:07:09 File Created: => /first"}));
}

TEST_F(Notifications, SuppressedEventChangesNothingButIsFreed) {
    SetSetting("SpecialFileExtensions", "-*");
    Doc()->LoadExtensionRules();
    SettleTrayTip();
    const size_t calls = m_shell.calls.size();
    Log(0x2, "/a");
    EXPECT_EQ(Doc()->m_arrLines.size(), 1);
    EXPECT_FALSE(Doc()->IsModified());
    EXPECT_EQ(Rows().size(), 1);
    EXPECT_EQ(
        std::vector<QString>(m_shell.calls.begin() + static_cast<long>(calls), m_shell.calls.end()),
        std::vector<QString>{"Free"});
}

TEST_F(Notifications, NullRecordIsNeitherReadNorFreed) {
    SettleTrayTip();
    const size_t calls = m_shell.calls.size();
    View()->PostMessage(WM_FILECHANGEINFO, 0, 0);
    Drain();
    EXPECT_EQ(m_shell.calls.size(), calls);
    EXPECT_EQ(Doc()->m_arrLines.size(), 1);
}

TEST_F(Notifications, TrimKeepsAtMostMaxEvents) {
    SetSetting("MaximumEvents", "1");
    for (int i = 0; i < 3; ++i) {
        Log(0x2, QString("/only%1").arg(i));
        EXPECT_EQ(Doc()->m_arrLines, QStringList{Doc()->m_strLastLine});
        EXPECT_EQ(Rows().size(), 1);
    }

    SetSetting("MaximumEvents", ""); // read as 10
    LogMany(30);
    EXPECT_EQ(Doc()->m_arrLines.size(), 10);
    EXPECT_TRUE(Doc()->m_arrLines.first().endsWith("/f20"));
    EXPECT_TRUE(Doc()->m_arrLines.last().endsWith("/f29"));

    SetSetting("MaximumEvents", "3");
    Log(0x2, "/after");
    EXPECT_EQ(Doc()->m_arrLines.size(), 3) << "all surplus goes at the next line";
    EXPECT_TRUE(Doc()->m_arrLines.first().endsWith("/f28"));
}

TEST_F(Notifications, FullLogAtTheDefaultDropsTheOldest) {
    LogMany(1023);
    ASSERT_EQ(Doc()->m_arrLines.size(), 1024);
    EXPECT_TRUE(Doc()->m_arrLines.first().endsWith("Kestro started."));
    Log(0x2, "/newest");
    EXPECT_EQ(Doc()->m_arrLines.size(), 1024);
    EXPECT_TRUE(Doc()->m_arrLines.first().endsWith("/f0"));
    EXPECT_EQ(Rows().size(), 1024);
    EXPECT_TRUE(Rows().first().endsWith("/newest"));
    EXPECT_TRUE(Rows().last().endsWith("/f0"));
}

TEST_F(Notifications, SavesAtEveryTenthLineOfANewLog) {
    EXPECT_EQ(FileLines(), 1);
    LogMany(8);
    EXPECT_EQ(FileLines(), 1);
    Log(0x2, "/ninth");
    EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines)) << "10 lines: saved";
    EXPECT_FALSE(Doc()->IsModified());
    Log(0x2, "/tenth");
    EXPECT_EQ(FileLines(), 10);
    EXPECT_TRUE(Doc()->IsModified());
    LogMany(9, "/g");
    EXPECT_EQ(FileLines(), 20);
    EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines));
}

// Deregistration, save and registration, in that order, around the save; the record goes
// back to the shell after the line is shown (an ALERT line's bubble marks the showing).
TEST_F(Notifications, AutomaticSaveOrderAndRecordRelease) {
    SetSetting("SpecialFileExtensions", "@alarm");
    Doc()->LoadExtensionRules();
    LogMany(8);
    m_shell.calls.clear();
    Log(0x2, "/x.alarm");
    EXPECT_EQ(m_shell.calls, std::vector<QString>({"Deregister", "OwnWrite", "Register",
                                                   "NotificationAdd", "Free"}));
    EXPECT_EQ(m_shell.registered, View());
    EXPECT_TRUE(View()->m_bListening);
}

TEST_F(Notifications, FullLogAtAMultipleOfTenSavesEveryLine) {
    SetSetting("MaximumEvents", "1000");
    LogMany(999);
    ASSERT_EQ(Doc()->m_arrLines.size(), 1000);
    for (int i = 0; i < 3; ++i) {
        Log(0x2, QString("/more%1").arg(i));
        EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines));
    }
}

// Once a log with a maximum that is no multiple of ten is full its count stays put; the
// file still follows, never more than nine lines behind.
TEST_F(Notifications, FullLogAtTheDefaultStillSavesEveryTenLines) {
    LogMany(1023);
    ASSERT_EQ(Doc()->m_arrLines.size(), 1024);
    const QByteArray atFull = ReadAll(LogPath());
    int behind = 0;
    for (int i = 0; i < 25; ++i) {
        Log(0x2, QString("/more%1").arg(i));
        if (ReadAll(LogPath()) == Records(Doc()->m_arrLines))
            behind = 0;
        else
            ++behind;
        EXPECT_LE(behind, 9) << "after line " << i;
    }
    EXPECT_NE(ReadAll(LogPath()), atFull);
}

TEST_F(Notifications, MaximumOfOneStillSavesEveryTenLines) {
    SetSetting("MaximumEvents", "1");
    LogMany(9);
    EXPECT_EQ(FileLines(), 1);
    EXPECT_FALSE(ReadAll(LogPath()).contains("/f8"));
    Log(0x2, "/tenth");
    EXPECT_EQ(ReadAll(LogPath()), Records({Doc()->m_strLastLine}));
}

TEST_F(Notifications, EventsDuringAModalDialogReachTheLogInOrder) {
    OnNextModal([this](CDialog* dlg) {
        m_shell.PostChange(0x2, "/during1");
        m_shell.PostChange(0x2, "/during2");
        WaitFor([this] { return Doc()->m_arrLines.size() == 3; });
        dlg->GetDialog()->accept();
    });
    Frame()->SendMessage(WM_COMMAND, ID_APP_ABOUT);
    ASSERT_EQ(Doc()->m_arrLines.size(), 3);
    EXPECT_TRUE(Doc()->m_arrLines[1].endsWith("/during1"));
    EXPECT_TRUE(Doc()->m_arrLines[2].endsWith("/during2"));
    EXPECT_TRUE(Rows()[0].endsWith("/during2"));
}

// Notifications handled inside the automatic save's message box (a failed save) are logged
// after the line that started the save, each shown once, in order.
TEST_F(Notifications, EventsDuringAFailedSaveMessageKeepTheirOrder) {
    LogMany(8);
    m_fileAnswers.clear();
    const QString folder = m_home.path() + "/folder.txt";
    QDir().mkpath(folder);
    Doc()->SetPathName(folder); // saving over a folder fails
    AfxSetMessageBoxHook([this](const QString& text, UINT) {
        m_messages.push_back(text);
        m_shell.PostRecordTo(View(), 0x2, "/in-box1", {});
        m_shell.PostRecordTo(View(), 0x2, "/in-box2", {});
        Drain(); // the message box's own loop
        return IDOK;
    });
    Log(0x2, "/ninth");
    ASSERT_EQ(m_messages.size(), 1u);
    const QStringList lines = Doc()->m_arrLines;
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines[9].endsWith("/ninth"));
    EXPECT_TRUE(lines[10].endsWith("/in-box1"));
    EXPECT_TRUE(lines[11].endsWith("/in-box2"));
    const QStringList rows = Rows();
    ASSERT_EQ(rows.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rows[i], lines[11 - i].mid(2)) << i;
    EXPECT_TRUE(m_shell.outstanding.empty());
}

// Messages already waiting when a handler opens a modal loop are delivered inside it, in
// order and once each; the handler's own message is not delivered again.
TEST(PostedMessages, WaitingMessagesReachAModalLoopOpenedByAHandler) {
    struct Window : CWnd {
        std::vector<std::pair<UINT, int>> seen; // message, modal depth
        int depth = 0;
        LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
            seen.emplace_back(message, depth);
            if (message == 1) {
                ++depth;
                QElapsedTimer waited;
                waited.start();
                while (seen.size() < 3 && waited.elapsed() < 5000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                --depth;
            }
            return 0;
        }
    } window;
    for (UINT m = 1; m <= 3; ++m)
        window.PostMessage(m);
    for (int i = 0; i < 20 && window.seen.size() < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    window.PostMessage(4);
    for (int i = 0; i < 20 && window.seen.size() < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const std::vector<std::pair<UINT, int>> expected = {{1, 0}, {2, 1}, {3, 1}, {4, 0}};
    EXPECT_EQ(window.seen, expected);
}

TEST_F(Notifications, RecordsLeftInTheQueueAtExitAreFreed) {
    m_shell.PostChange(0x2, "/never-handled");
    Frame()->SendMessage(WM_COMMAND, ID_APP_EXIT);
    Drain();
    EXPECT_TRUE(m_shell.outstanding.empty());
}

} // namespace
