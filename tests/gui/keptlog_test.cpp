// The log's claim and its kept copies while the program runs: a file chosen with Open is
// kept once before it is replaced, Clear Log keeps nothing more, a log that another program
// holds is neither opened nor saved over, and a second start's request shows the window.

#include "guitestutil.h"
#include "log/loglock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <future>

namespace {

class KeptLogTest : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        // The locks of this test's logs in a runtime folder of its own.
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral("run")));
        ASSERT_TRUE(QFile::setPermissions(m_home.path() + QStringLiteral("/run"),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.path() + QStringLiteral("/run")));
    }
    void TearDown() override {
        KestroTest::TearDown();
        if (m_runtime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_runtime);
    }
    void Command(UINT id) { Frame()->SendMessage(WM_COMMAND, id); }
    QString InHome(const QString& name) const { return m_home.path() + u'/' + name; }
    // The lock another program would hold on the log at path.
    static std::unique_ptr<kestro::LogLock> HoldElsewhere(const QString& path) {
        kestro::LogLock::Refusal refusal;
        return kestro::LogLock::Take(path, {}, &refusal);
    }

    QByteArray m_runtime;
};

TEST_F(KeptLogTest, OpenKeepsTheFileOnceAndClearLogKeepsNothingMore) {
    WriteAll(LogPath(), "previous run\r\n");
    ASSERT_TRUE(Start());
    const QString kept = InHome(QStringLiteral("Documents/Kestro.1.txt"));
    EXPECT_EQ(ReadAll(kept), "previous run\r\n");

    const QString mine = InHome(QStringLiteral("mine.log"));
    WriteAll(mine, "mine before\r\n");
    m_fileAnswers = {mine};
    Command(ID_FILE_OPEN);
    ASSERT_EQ(Doc()->GetPathName(), mine);
    EXPECT_EQ(ReadAll(InHome(QStringLiteral("mine.1.log"))), "mine before\r\n");
    EXPECT_EQ(ReadAll(mine), "mine before\r\n") << "kept, and still there until a save";
    EXPECT_EQ(m_shell.ownWrites.back(), mine) << "the moves are the program's own";

    Log(0x2, QStringLiteral("/data/a"));
    Command(ID_FILE_SAVE);
    EXPECT_EQ(ReadAll(mine), Records(Doc()->m_arrLines));
    EXPECT_EQ(ReadAll(InHome(QStringLiteral("mine.1.log"))), "mine before\r\n");

    // Back to the default log, and to the file again: each was kept in this run already.
    Command(ID_FILE_NEW);
    ASSERT_EQ(Doc()->GetPathName(), LogPath());
    m_fileAnswers = {mine};
    Command(ID_FILE_OPEN);
    ASSERT_EQ(Doc()->GetPathName(), mine);
    EXPECT_EQ(ReadAll(kept), "previous run\r\n");
    EXPECT_FALSE(QFileInfo::exists(InHome(QStringLiteral("Documents/Kestro.2.txt"))));
    EXPECT_FALSE(QFileInfo::exists(InHome(QStringLiteral("mine.2.log"))));

    // The default log by another path to its folder is the same log.
    ASSERT_TRUE(QFile::link(InHome(QStringLiteral("Documents")), InHome(QStringLiteral("docs"))));
    m_fileAnswers = {InHome(QStringLiteral("docs/Kestro.txt"))};
    Command(ID_FILE_OPEN);
    ASSERT_EQ(Doc()->GetPathName(), InHome(QStringLiteral("docs/Kestro.txt")));
    EXPECT_FALSE(QFileInfo::exists(InHome(QStringLiteral("Documents/Kestro.2.txt"))));
}

// Save Log As onto a file replaces its content: that is kept first, once per file and run.
TEST_F(KeptLogTest, SaveAsOntoAFileKeepsItsContentOnce) {
    ASSERT_TRUE(Start());
    const QString other = InHome(QStringLiteral("other.txt"));
    WriteAll(other, "other before\r\n");
    Log(0x2, QStringLiteral("/data/a"));
    m_fileAnswers = {other};
    Command(ID_FILE_SAVE_AS);
    ASSERT_EQ(Doc()->GetPathName(), other);
    EXPECT_EQ(ReadAll(other), Records(Doc()->m_arrLines));
    EXPECT_EQ(ReadAll(InHome(QStringLiteral("other.1.txt"))), "other before\r\n");
    EXPECT_EQ(m_shell.ownWrites.back(), other) << "the moves are the program's own";

    Command(ID_FILE_NEW);
    m_fileAnswers = {other};
    Command(ID_FILE_SAVE_AS);
    ASSERT_EQ(Doc()->GetPathName(), other);
    EXPECT_EQ(ReadAll(other), Records(Doc()->m_arrLines));
    EXPECT_EQ(ReadAll(InHome(QStringLiteral("other.1.txt"))), "other before\r\n");
    EXPECT_FALSE(QFileInfo::exists(InHome(QStringLiteral("other.2.txt"))));
}

// Two programs writing one file would overwrite each other's lines: a log another program
// holds is refused by Open and by Save Log As, and this one's log stays as it was. Save Log As
// to a free file takes the claim along.
TEST_F(KeptLogTest, ALogAnotherProgramHoldsIsNeitherOpenedNorSavedOver) {
    ASSERT_TRUE(Start());
    const QString theirs = InHome(QStringLiteral("theirs.txt"));
    WriteAll(theirs, "their lines\r\n");
    auto held = HoldElsewhere(theirs);
    ASSERT_NE(held, nullptr);
    const QString pid = QString::number(QCoreApplication::applicationPid());

    m_fileAnswers = {theirs};
    Command(ID_FILE_OPEN);
    EXPECT_EQ(Doc()->GetPathName(), LogPath());
    ASSERT_FALSE(m_messages.empty());
    EXPECT_TRUE(m_messages.back().startsWith("The file \"" + theirs +
                                             "\" is the log of Kestro "
                                             "(process " +
                                             pid + "), which is running."))
        << m_messages.back().toStdString();

    Log(0x2, QStringLiteral("/data/a"));
    m_fileAnswers = {theirs};
    Command(ID_FILE_SAVE_AS);
    EXPECT_EQ(Doc()->GetPathName(), LogPath());
    EXPECT_TRUE(Doc()->IsModified());
    EXPECT_TRUE(m_messages.back().contains("Kestro (process " + pid + ") writes its log into it"))
        << m_messages.back().toStdString();
    EXPECT_EQ(ReadAll(theirs), "their lines\r\n");
    EXPECT_FALSE(QFileInfo::exists(InHome(QStringLiteral("theirs.1.txt"))));

    const QString elsewhere = InHome(QStringLiteral("elsewhere.txt"));
    m_fileAnswers = {elsewhere};
    Command(ID_FILE_SAVE_AS);
    ASSERT_EQ(Doc()->GetPathName(), elsewhere);
    EXPECT_EQ(HoldElsewhere(elsewhere), nullptr) << "the claim went along";
    EXPECT_NE(HoldElsewhere(LogPath()), nullptr) << "and let the old log go";

    held.reset();
    m_fileAnswers = {theirs};
    m_answers = {IDNO};
    Command(ID_FILE_OPEN);
    EXPECT_EQ(Doc()->GetPathName(), theirs);
    EXPECT_EQ(ReadAll(InHome(QStringLiteral("theirs.1.txt"))), "their lines\r\n");
}

// A second start asks over the lock's socket; the window comes back as from the tray.
TEST_F(KeptLogTest, ASecondStartsRequestShowsTheMinimizedWindow) {
    ASSERT_TRUE(Start());
    QMainWindow* window = Frame()->GetMainWindow();
    ASSERT_TRUE(WaitFor([&] { return window->isMinimized(); }));
    auto asked = std::async(std::launch::async,
                            [this] { return kestro::LogLock::AskHolderToShow(LogPath(), 30000); });
    ASSERT_TRUE(WaitFor(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000));
    EXPECT_TRUE(asked.get());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());

    AfxSetHeadless(true); // no window to show: the second start is told so
    asked = std::async(std::launch::async,
                       [this] { return kestro::LogLock::AskHolderToShow(LogPath(), 30000); });
    ASSERT_TRUE(WaitFor(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000));
    EXPECT_FALSE(asked.get());
    AfxSetHeadless(false);
}

} // namespace
