// The commands: their routing, the menu and keys, and the framework's questions answered
// by the test.

#include "guitestutil.h"

#include <QAction>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>
#include <QTest>
#include <functional>
#include <sys/stat.h>

namespace {

class Commands : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        m_now = QDateTime(QDate(2005, 1, 5), QTime(9, 7, 3));
        ASSERT_TRUE(Start());
    }
    void Command(UINT id) { Frame()->SendMessage(WM_COMMAND, id); }
    // Logs a line without saving it.
    void LogUnsaved(const QString& path) {
        Log(0x2, path);
        ASSERT_TRUE(Doc()->IsModified());
    }
    static QString Start(const QDateTime& t) {
        return "I:" + t.toString("dd.MM.yyyy hh:mm:ss") + " Kestro started.";
    }
    using KestroTest::Start;
};

TEST_F(Commands, MenuHoldsTheToolsItemsInOrderWithMnemonicsAndKeys) {
    const QList<QAction*> menus = Frame()->GetMainWindow()->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), "&Tools") << "Alt+T opens it";
    QStringList keys;
    for (QAction* action : ToolsMenu()->actions())
        keys << action->shortcut().toString();
    EXPECT_EQ(
        MenuTexts(ToolsMenu()),
        QStringList({"&Clear Log ...", "&Save Log", "Save Log &As ...", "-", "Se&tup ...",
                     "Start at &Login", "-", "A&bout Kestro ...", "-", "&Minimize", "E&xit ..."}));
    EXPECT_EQ(keys, QStringList({"Ctrl+N", "Ctrl+S", "", "", "", "", "", "", "", "", "Ctrl+Q"}));
}

// Every key is bound once: on its menu item where it has one, else as a shortcut of the
// window's own. Bound twice, Qt would call it ambiguous and fire neither.
TEST_F(Commands, KeysAreBoundOnceAndSendTheirCommands) {
    QMap<QString, int> keys;
    for (QShortcut* shortcut : Frame()->GetWidget()->findChildren<QShortcut*>())
        keys[shortcut->key().toString()]++;
    for (QAction* action : ToolsMenu()->actions())
        if (!action->shortcut().isEmpty())
            keys[action->shortcut().toString()]++;
    for (const char* key :
         {"Ctrl+N", "Ctrl+O", "Ctrl+S", "Ctrl+Q", "Ctrl+Z", "Ctrl+X", "Ctrl+C", "Ctrl+V"})
        EXPECT_EQ(keys.value(key), 1) << key;
    EXPECT_EQ(keys.size(), 8);

    // A key on a menu item and one of the window's own, pressed in the window.
    QWidget* window = Frame()->GetWidget();
    Frame()->ShowWindow(SW_SHOWNORMAL);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    LogUnsaved("/by-key");
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    Drain(); // a menu item's command arrives once the menu is done
    EXPECT_FALSE(Doc()->IsModified()) << "Ctrl+S saved";
    m_fileAnswers = {""};
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(m_fileAnswers.empty()) << "Ctrl+O asked for a file";
}

// Each command reaches the handler its table names; the edit commands reach none.
TEST_F(Commands, RoutingReachesEachHandler) {
    LogUnsaved("/a");
    Command(ID_FILE_SAVE); // document
    EXPECT_FALSE(Doc()->IsModified());
    EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines));

    m_fileAnswers = {""};
    Command(ID_FILE_SAVE_AS); // document, asks for a name
    EXPECT_TRUE(m_fileAnswers.empty());

    m_fileAnswers = {""};
    Command(ID_FILE_OPEN); // application, asks for a file
    EXPECT_TRUE(m_fileAnswers.empty());

    Frame()->ShowWindow(SW_SHOWNORMAL);
    Command(ID_TOOLS_MINIMIZE); // document
    EXPECT_TRUE(Frame()->GetWidget()->windowState() & Qt::WindowMinimized);

    for (UINT dialogCommand : {ID_APP_ABOUT, ID_TOOLS_SETUP}) {
        QString caption;
        OnNextModal([&caption](CDialog* dlg) {
            caption = dlg->GetDialog()->windowTitle();
            dlg->GetDialog()->reject();
        });
        Command(dialogCommand);
        EXPECT_FALSE(caption.isEmpty()) << dialogCommand;
    }

    const QStringList lines = Doc()->m_arrLines;
    for (UINT edit : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_PASTE}) {
        EXPECT_FALSE(Frame()->OnCmdMsg(edit)) << edit;
        Command(edit);
    }
    EXPECT_TRUE(Frame()->OnCmdMsg(ID_EDIT_COPY)) << "the view copies its selected row";
    EXPECT_EQ(Doc()->m_arrLines, lines);
    EXPECT_TRUE(m_messages.empty());

    m_now = m_now.addSecs(60);
    Command(ID_FILE_NEW); // application
    EXPECT_EQ(Doc()->m_arrLines, QStringList{Start(m_now)});

    Command(ID_APP_EXIT); // application's base
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

TEST_F(Commands, ClearLogWithoutUnsavedLinesAsksNothing) {
    m_fileAnswers = {m_home.path() + "/elsewhere.txt"};
    Command(ID_FILE_SAVE_AS);
    EXPECT_EQ(Doc()->GetPathName(), m_home.path() + "/elsewhere.txt");

    m_now = m_now.addSecs(1);
    Command(ID_FILE_NEW);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(Doc()->m_arrLines, QStringList{Start(m_now)});
    EXPECT_EQ(Rows(), QStringList{Start(m_now).mid(2)});
    EXPECT_EQ(Doc()->GetPathName(), LogPath()) << "a new log goes back to the default file";
    EXPECT_EQ(ReadAll(LogPath()), Records({Start(m_now)}));
}

TEST_F(Commands, ClearLogWithUnsavedLinesFollowsTheAnswers) {
    const struct {
        const char* what;
        std::deque<int> answers;
        bool cleared;
        bool savedFirst;
    } cases[] = {
        {"cancel the offer to save", {IDCANCEL}, false, false},
        {"do not save, do not clear", {IDNO, IDNO}, false, false},
        {"do not save, clear", {IDNO, IDYES}, true, false},
        {"save, then clear without a question", {IDYES}, true, true},
    };
    for (const auto& c : cases) {
        Command(ID_FILE_SAVE);
        m_app->OnFileNew();
        LogUnsaved("/unsaved");
        const QStringList before = Doc()->m_arrLines;
        const QByteArray fileBefore = ReadAll(LogPath());
        m_answers = c.answers;
        m_messages.clear();
        m_now = m_now.addSecs(1);
        Command(ID_FILE_NEW);
        EXPECT_TRUE(m_answers.empty()) << c.what;
        if (c.cleared) {
            EXPECT_EQ(Doc()->m_arrLines, QStringList{Start(m_now)}) << c.what;
            EXPECT_EQ(ReadAll(LogPath()), Records({Start(m_now)})) << c.what;
            EXPECT_FALSE(Doc()->IsModified()) << c.what;
        } else {
            EXPECT_EQ(Doc()->m_arrLines, before) << c.what;
            EXPECT_EQ(ReadAll(LogPath()), fileBefore) << c.what;
            EXPECT_TRUE(Doc()->IsModified()) << c.what;
            EXPECT_EQ(Rows().size(), 2) << c.what;
        }
        if (c.answers.size() == 2) {
            EXPECT_EQ(m_messages.back(), "Data not saved to file.\r\nReally clear ?") << c.what;
        }
    }
}

// The start line shows when the command began, not when its question was answered.
TEST_F(Commands, ClearLogTakesTheTimeBeforeTheQuestion) {
    LogUnsaved("/unsaved");
    const QDateTime asked = m_now.addSecs(5);
    m_now = asked;
    AfxSetMessageBoxHook([this](const QString& text, UINT) {
        if (!text.startsWith("Data not saved"))
            return IDNO; // the framework's offer to save comes before the reading
        m_now = m_now.addSecs(60);
        return IDYES;
    });
    Command(ID_FILE_NEW);
    EXPECT_EQ(Doc()->m_arrLines, QStringList{Start(asked)});
}

TEST_F(Commands, OpenCancelledOrChosen) {
    LogUnsaved("/a");
    const QStringList lines = Doc()->m_arrLines;
    m_fileAnswers = {""};
    Command(ID_FILE_OPEN);
    EXPECT_EQ(Doc()->GetPathName(), LogPath());
    EXPECT_EQ(Doc()->m_arrLines, lines);

    const QString other = m_home.path() + "/other.txt";
    QFile(other).open(QIODevice::WriteOnly);
    m_fileAnswers = {other};
    m_answers = {IDNO}; // do not save the modified log first
    Command(ID_FILE_OPEN);
    EXPECT_EQ(Doc()->GetPathName(), other);
    EXPECT_EQ(Doc()->m_arrLines, lines) << "opening reads nothing";
    EXPECT_EQ(Rows(), QStringList{Doc()->m_strLastLine.mid(2)});
    EXPECT_FALSE(Doc()->IsModified());

    Log(0x4, "/b");
    Command(ID_FILE_SAVE);
    EXPECT_EQ(ReadAll(other), Records(Doc()->m_arrLines));
}

TEST_F(Commands, SaveAsWritesThereAndKeepsThePath) {
    LogUnsaved("/a");
    m_fileAnswers = {""};
    Command(ID_FILE_SAVE_AS);
    EXPECT_TRUE(Doc()->IsModified());

    const QString other = m_home.path() + "/copy.txt";
    m_fileAnswers = {other};
    Command(ID_FILE_SAVE_AS);
    EXPECT_EQ(Doc()->GetPathName(), other);
    EXPECT_EQ(ReadAll(other), Records(Doc()->m_arrLines));
    EXPECT_FALSE(Doc()->IsModified());
    EXPECT_EQ(ReadAll(LogPath()), Records({Doc()->m_arrLines.first()}));
}

TEST_F(Commands, ExitFollowsTheAnswers) {
    LogUnsaved("/a");
    m_answers = {IDCANCEL};
    Frame()->ShowWindow(SW_SHOWNORMAL);
    Command(ID_APP_EXIT);
    ASSERT_NE(AfxGetMainWnd(), nullptr) << "cancel keeps the program running";
    EXPECT_TRUE(Frame()->GetWidget()->isVisible());
    EXPECT_TRUE(Doc()->IsModified());

    const QStringList lines = Doc()->m_arrLines;
    m_answers = {IDYES};
    Command(ID_APP_EXIT);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_EQ(ReadAll(LogPath()), Records(lines));
    // The tray icon goes with the view's window, the registration with the view.
    const auto& calls = m_shell.calls;
    const auto trayDelete = std::find(calls.begin(), calls.end(), "NotifyIcon delete");
    ASSERT_NE(trayDelete, calls.end());
    EXPECT_NE(std::find(trayDelete, calls.end(), "Deregister"), calls.end());
    EXPECT_EQ(m_shell.registered, nullptr);
}

TEST_F(Commands, ExitWithoutSavingLeavesTheFile) {
    const QByteArray before = ReadAll(LogPath());
    LogUnsaved("/a");
    m_answers = {IDNO};
    Command(ID_APP_EXIT);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_EQ(ReadAll(LogPath()), before);
}

// Saves replace the file in one step and keep its mode; the file they write beside the log is
// hidden, and goes with the log when the program ends.
TEST_F(Commands, SavesKeepTheModeAndCleanUpAtExit) {
    const QString folder = m_home.path() + "/Documents";
    ASSERT_EQ(::chmod(QFile::encodeName(LogPath()).constData(), 0600), 0);
    for (int i = 0; i < 3; ++i) {
        LogUnsaved(QString("/saved%1").arg(i));
        Command(ID_FILE_SAVE);
        EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(LogPath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"Kestro.txt"});
    Command(ID_APP_EXIT);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Kestro.txt"});
}

// A save writes exactly the lines in memory, whatever happened to them since the last save:
// trimmed at the front, appended, changed in place, replaced, removed, shortened, cleared.
TEST_F(Commands, EverySaveWritesTheLinesAsTheyAreNow) {
    SetSetting("MaximumEvents", "25");
    QStringList& lines = Doc()->m_arrLines;
    const std::function<void()> edits[] = {
        [&] {
            for (int i = 0; i < 40; ++i)
                Log(0x2, QString("/trimmed/%1/\u00e9\u4e2d").arg(i));
        },
        [&] { lines[3][0] = u'W'; },
        [&] { lines[7] = lines[7] + "x"; },
        [&] { lines.removeAt(10); },
        [&] { lines.prepend("I:older line"); },
        [&] { lines[0].chop(3); },
        [&] { lines = lines.mid(5, 4); },
        [&] { lines.append(lines.first()); },
        [&] { lines.clear(); },
        [&] { Log(0x4, "/after/clearing"); },
    };
    int step = 0;
    for (const auto& edit : edits) {
        edit();
        Command(ID_FILE_SAVE);
        EXPECT_EQ(ReadAll(LogPath()), Records(lines)) << "after edit " << step;
        ++step;
    }
}

// A log path that is a symbolic link is replaced by the log, never written through.
TEST_F(Commands, SaveOverASymbolicLinkReplacesTheLink) {
    const QString elsewhere = m_home.path() + "/elsewhere.txt";
    QFile::remove(LogPath());
    ASSERT_TRUE(QFile::link(elsewhere, LogPath()));
    LogUnsaved("/a");
    Command(ID_FILE_SAVE);
    EXPECT_FALSE(QFileInfo(LogPath()).isSymLink());
    EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines));
    EXPECT_FALSE(QFile::exists(elsewhere));
}

TEST_F(Commands, CloseButtonMinimizes) {
    Frame()->ShowWindow(SW_SHOWNORMAL);
    Frame()->GetWidget()->close();
    ASSERT_NE(AfxGetMainWnd(), nullptr);
    EXPECT_TRUE(Frame()->GetWidget()->windowState() & Qt::WindowMinimized);
}

// A save that fails says so, keeps the lines and the old file, and leaves nothing behind.
// (With the file writable the save would rewrite it in place.)
TEST_F(Commands, FailedSaveKeepsLinesAndFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QByteArray before = ReadAll(LogPath());
    LogUnsaved("/a");
    const QString folder = m_home.path() + "/Documents";
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ::chmod(QFile::encodeName(LogPath()).constData(), 0444);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    Command(ID_FILE_SAVE);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].startsWith("Cannot save the log to")) << m_messages[0].toStdString();
    EXPECT_TRUE(Doc()->IsModified());
    EXPECT_EQ(Doc()->m_arrLines.size(), 2);
    EXPECT_EQ(ReadAll(LogPath()), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), files);
}

TEST_F(Commands, FailedSaveToAFolderPathSaysSo) {
    LogUnsaved("/a");
    const QString folder = m_home.path() + "/is-a-folder.txt";
    QDir().mkpath(folder);
    m_fileAnswers = {folder};
    Command(ID_FILE_SAVE_AS);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].startsWith("Cannot save the log to"));
    EXPECT_TRUE(Doc()->IsModified());
    EXPECT_EQ(Doc()->GetPathName(), LogPath());
    EXPECT_EQ(QDir(m_home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

} // namespace
