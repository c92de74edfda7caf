// The framework's save and open of the log with the fake shell and real files: what the file
// dialogs may choose, and how failed saves are reported.

#include "guitestutil.h"
#include "outstream.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

class SaveFile : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        ASSERT_TRUE(Start());
    }
    void Command(UINT id) { Frame()->SendMessage(WM_COMMAND, id); }
    void LogMany(int n, const QString& prefix) {
        for (int i = 0; i < n; ++i)
            Log(0x2, prefix + QString::number(i));
    }
    int SaveFailures() const {
        return int(std::count_if(m_messages.begin(), m_messages.end(), [](const QString& text) {
            return text.startsWith("Cannot save the log to");
        }));
    }
};

// A FIFO or a device chosen in Open or Save As is refused at once and left as it was; the log
// keeps its file.
TEST_F(SaveFile, NodesThatAreNoFilesAreRefusedByOpenAndSaveAs) {
    const QByteArray fifo = QFile::encodeName(m_home.path() + "/fifo");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    std::vector<QByteArray> nodes = {fifo};
    if (::geteuid() == 0) {
        const QByteArray device = QFile::encodeName(m_home.path() + "/null");
        ASSERT_EQ(::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        nodes.push_back(device);
    }
    for (const QByteArray& node : nodes) {
        for (const UINT command : {ID_FILE_OPEN, ID_FILE_SAVE_AS}) {
            Log(0x2, "/a");
            m_messages.clear();
            m_answers = {IDNO}; // Open first offers to save the modified log
            m_fileAnswers = {QFile::decodeName(node)};
            Command(command);
            ASSERT_FALSE(m_messages.empty()) << node.constData();
            EXPECT_TRUE(m_messages.back().contains("not a regular file"))
                << m_messages.back().toStdString();
            EXPECT_EQ(Doc()->GetPathName(), LogPath());
            struct stat st {};
            ASSERT_EQ(::stat(node.constData(), &st), 0);
            EXPECT_TRUE(node == fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
        }
    }
    Command(ID_FILE_SAVE);
    EXPECT_EQ(ReadFile(LogPath()), Records(Doc()->m_arrLines));
}

// Automatic saves that keep failing are reported once, and again only after a save has
// succeeded; a save the user asks for always reports.
TEST_F(SaveFile, AutomaticSaveFailuresAreReportedOnceUserSavesAlways) {
    const QString blocked = LogPath();
    ASSERT_TRUE(QFile::remove(blocked));
    ASSERT_TRUE(QDir().mkpath(blocked)); // a folder where the log was: every save fails
    LogMany(35, "/full");
    EXPECT_EQ(SaveFailures(), 1);
    EXPECT_TRUE(m_messages[0].contains("it is a folder")) << m_messages[0].toStdString();
    EXPECT_TRUE(Doc()->IsModified());

    Command(ID_FILE_SAVE);
    EXPECT_EQ(SaveFailures(), 2) << "the user's own save says it failed";
    LogMany(20, "/still");
    EXPECT_EQ(SaveFailures(), 2);

    ASSERT_TRUE(QDir().rmdir(blocked));
    LogMany(14, "/room"); // the save at line 70 takes them all
    EXPECT_EQ(ReadFile(LogPath()), Records(Doc()->m_arrLines));
    EXPECT_EQ(Doc()->m_arrLines.size(), 70);

    ASSERT_TRUE(QFile::remove(blocked));
    ASSERT_TRUE(QDir().mkpath(blocked));
    LogMany(20, "/again");
    EXPECT_EQ(SaveFailures(), 3) << "a new failure after a save that worked is news";
}

// Ending by a signal with a save that fails says how many lines are lost, on standard error:
// a message box would hold up the end until somebody closed it.
TEST_F(SaveFile, AFailedLastSaveSaysWhatIsLost) {
    LogMany(4, "/before");
    const QString blocked = LogPath();
    ASSERT_TRUE(QFile::remove(blocked));
    ASSERT_TRUE(QDir().mkpath(blocked));
    std::string said;
    kestro::SetNoteHookForTesting(
        [&](const QByteArray& line) { said += line.toStdString() + '\n'; });
    m_app->ExitWithoutQuestions();
    kestro::SetNoteHookForTesting({});
    EXPECT_TRUE(m_messages.empty());
    EXPECT_NE(said.find("Kestro: Cannot save the log to \"" + blocked.toStdString() +
                        "\": it is a folder, not a regular file. Kestro ends, and the 4 lines "
                        "logged since the last save are lost.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

} // namespace
