// The framework's save and open of the log with the fake shell and real files: what the file
// dialogs may choose, and how failed saves are reported.

#include "guitestutil.h"
#include "outstream.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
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
    EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines));
}

// Save Log As through the real file dialog, in the folder it opens in (the log's): each name
// typed as a user types it (none: Cancel), one name per showing of the dialog.
struct TypedName {
    const char* name;
    QStringList typed;        // into each dialog shown, in order
    std::vector<int> answers; // to the questions asked
    QStringList questions;    // of which names
    const char* written;      // the log's file afterwards ("": still the default log, unsaved)
    const char* said;         // in the one message besides the questions ("": none)
};
void PrintTo(const TypedName& c, std::ostream* os) {
    *os << c.name;
}

class SaveAsTyped : public SaveFile, public ::testing::WithParamInterface<TypedName> {
protected:
    // Runs Save Log As and types into each file dialog it shows; how many dialogs it showed.
    int SaveAsTyping(QStringList typed) {
        AfxSetFileDialogHook({}); // the real dialog
        int shown = 0;
        QPointer<QFileDialog> handled;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "the dialog asked itself: " << box->text().toStdString();
                box->reject();
                if (auto* asking = qobject_cast<QFileDialog*>(box->parentWidget()))
                    QMetaObject::invokeMethod(asking, "reject", Qt::QueuedConnection);
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == handled.data() || !dialog->isVisible())
                return;
            handled = dialog;
            ++shown;
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const QString name = typed.isEmpty() ? QString() : typed.takeFirst();
            if (name.isEmpty() || !edit) {
                dialog->reject();
                return;
            }
            // Typed with the focus in the name's field, as the dialog opens with it: what is
            // typed there takes the place of the file selected in the list.
            // A user types once the folder is shown, with the log's file selected in it.
            auto* files = dialog->findChild<QListView*>(QStringLiteral("listView"));
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return files && files->selectionModel() && files->selectionModel()->hasSelection();
            }));
            QApplication::setActiveWindow(dialog);
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, name);
            // Its Save button, once this returns: a question of the dialog's own is caught above.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        timer.start();
        Command(ID_FILE_SAVE_AS);
        return shown;
    }
    QString InDocuments(const QString& name) const {
        return m_home.path() + QStringLiteral("/Documents/") + name;
    }
};

TEST_P(SaveAsTyped, AsksAboutTheNameItWrites) {
    const TypedName& c = GetParam();
    QFile existing(InDocuments("mylog.txt"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("earlier\r\n");
    existing.close();
    for (const char* fifo : {"pipe", "node.txt"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(InDocuments(fifo)).constData(), 0600), 0);
    Log(0x2, "/a");
    m_messages.clear();
    m_answers.assign(c.answers.begin(), c.answers.end());

    EXPECT_EQ(SaveAsTyping(c.typed), c.typed.size());
    QStringList questions;
    QStringList others;
    for (const QString& text : m_messages) {
        if (text.endsWith("\" already exists.\r\nDo you want to replace it?"))
            questions << text.section(u'"', 1, 1);
        else
            others << text;
    }
    QStringList expected;
    for (const QString& name : c.questions)
        expected << InDocuments(name);
    EXPECT_EQ(questions, expected);
    EXPECT_EQ(others.size(), *c.said ? 1 : 0) << others.join(u'|').toStdString();
    if (*c.said && !others.isEmpty()) {
        EXPECT_TRUE(others.front().contains(c.said)) << others.front().toStdString();
    }

    if (*c.written) {
        EXPECT_EQ(Doc()->GetPathName(), InDocuments(c.written));
        EXPECT_EQ(ReadAll(InDocuments(c.written)), Records(Doc()->m_arrLines));
    } else {
        EXPECT_EQ(Doc()->GetPathName(), LogPath());
        EXPECT_TRUE(Doc()->IsModified());
    }
    // What was there is kept where the log replaced it, and left as it was everywhere else.
    const bool replaced = QByteArray(c.written) == "mylog.txt";
    EXPECT_EQ(ReadAll(InDocuments(replaced ? "mylog.1.txt" : "mylog.txt")), "earlier\r\n");
    for (const char* fifo : {"pipe", "node.txt"}) {
        struct stat st {};
        EXPECT_TRUE(::stat(QFile::encodeName(InDocuments(fifo)).constData(), &st) == 0 &&
                    S_ISFIFO(st.st_mode));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveAsTyped,
    ::testing::Values(
        // The suffix is added before the question: the name asked about is the name written.
        TypedName{
            "ExistingNameWithoutSuffixYes", {"mylog"}, {IDYES}, {"mylog.txt"}, "mylog.txt", ""},
        // No brings the dialog back, at the name given; Cancel there changes nothing.
        TypedName{"ExistingNameNoThenCancel", {"mylog", ""}, {IDNO}, {"mylog.txt"}, "", ""},
        TypedName{
            "NoThenAnotherName", {"mylog.txt", "other"}, {IDNO}, {"mylog.txt"}, "other.txt", ""},
        // A FIFO (or device) named without the suffix is not the name written: a new file.
        TypedName{"NodeNameGetsTheSuffixAndIsANewFile", {"pipe"}, {}, {}, "pipe.txt", ""},
        // One under the name written is refused by the save, unasked, and left as it was.
        TypedName{"NodeUnderTheNameWrittenIsRefused", {"node"}, {}, {}, "", "not a regular file"},
        TypedName{"NameWithADotKeepsIt", {"my.log"}, {}, {}, "my.log", ""}),
    [](const ::testing::TestParamInfo<TypedName>& row) { return std::string(row.param.name); });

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
    EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines));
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
