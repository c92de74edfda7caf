// Start-up, the list it shows and the listener registration.

#include "changeevents.h"
#include "guitestutil.h"

#include <QFile>
#include <QMainWindow>

namespace {

using Startup = KestroTest;

// The two characters "I:" carry the level. The list shows a line without them, hence the mid(2)
// below, and gives the level as an icon instead.
const QString kStart = "I:05.01.2005 09:07:03 Kestro started.";

TEST_F(Startup, WithoutArgumentsLogsTheStartLineAndMinimizes) {
    // The clock has to be set before Start(), which stamps the start line with it; kStart holds
    // the same instant.
    m_now = QDateTime(QDate(2005, 1, 5), QTime(9, 7, 3));
    ASSERT_TRUE(Start());

    EXPECT_EQ(Doc()->m_arrLines, QStringList{kStart});
    EXPECT_EQ(Doc()->m_strLastLine, kStart);
    EXPECT_EQ(Rows(), QStringList{kStart.mid(2)});
    EXPECT_EQ(View()->GetListCtrl().GetItemImage(0), 0);
    // The start line is already on disk without a save, which is why the document does not count
    // as modified.
    EXPECT_EQ(ReadAll(LogPath()), Records({kStart}));
    EXPECT_EQ(Doc()->GetPathName(), LogPath());
    EXPECT_FALSE(Doc()->IsModified());
    EXPECT_EQ(Doc()->GetTitle(), "Kestro");
    EXPECT_TRUE(Frame()->GetWidget()->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(AfxGetMainWnd(), Frame());

    // The tray icon comes before the registration, and the registration is the view's.
    const auto& calls = m_shell.calls;
    const auto tray = std::find(calls.begin(), calls.end(), "NotifyIcon add");
    const auto reg = std::find(calls.begin(), calls.end(), "Register");
    // A missing tray call also fails here, because find then gives end(), which is not less than
    // reg. A missing registration would pass, so the next check covers it.
    EXPECT_LT(tray, reg);
    EXPECT_EQ(m_shell.registered, View());
    EXPECT_TRUE(View()->m_bListening);
    EXPECT_TRUE(m_messages.empty());
}

// The file is never read, so there is no start line and no row; the settings are the user's
// whatever file the log goes to, and judge the first event already.
TEST_F(Startup, WithAFileNameOpensItWithoutReadingItAndWithTheRules) {
    SetSetting("SpecialFileExtensions", "+x,-.tmp,@.alert");
    SetSetting("MaximumEvents", "2");
    const QString path = m_home.path() + "/old.txt";
    {
        // The block closes the file, so its text is written out before Start() opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("I:01.01.2000 00:00:00 Kestro started.\r\n");
    }
    ASSERT_TRUE(Start({path}));

    EXPECT_TRUE(Doc()->m_arrLines.isEmpty());
    EXPECT_TRUE(Doc()->m_strLastLine.isEmpty());
    EXPECT_EQ(Doc()->m_arrRules, QStringList({"+x", "-.tmp", "@.alert"}));
    EXPECT_TRUE(Rows().isEmpty());
    EXPECT_EQ(Doc()->GetPathName(), path);
    EXPECT_FALSE(QFile::exists(LogPath()));
    EXPECT_EQ(ReadAll(path), "I:01.01.2000 00:00:00 Kestro started.\r\n");

    // "@.alert" raises this event to level A with icon 2 and one bubble, while "-.tmp" keeps the
    // next event out altogether. Two events therefore leave one row.
    Log(SHCNE_CREATE, "/w/t.alert");
    Log(SHCNE_CREATE, "/w/t.tmp");
    ASSERT_EQ(Rows().size(), 1);
    EXPECT_TRUE(Doc()->m_arrLines[0].startsWith("A:")) << Doc()->m_arrLines[0].toStdString();
    EXPECT_EQ(View()->GetListCtrl().GetItemImage(0), 2);
    EXPECT_EQ(m_shell.bubbles.size(), 1u);
    Log(SHCNE_CREATE, "/w/a");
    Log(SHCNE_CREATE, "/w/b");
    // Three lines have been logged against a maximum of 2, so the oldest, t.alert, has left both
    // the list and the document.
    EXPECT_EQ(Rows().size(), 2);
    EXPECT_EQ(Doc()->m_arrLines.size(), 2);

    // The first save writes only what was logged since.
    Frame()->SendMessage(WM_COMMAND, ID_FILE_SAVE);
    // The whole file is compared: the line from 2000 is replaced, not added to, and the trimmed
    // t.alert line is not saved either.
    EXPECT_EQ(ReadAll(path), Records(Doc()->m_arrLines));
}

// A failed open reports once and stops before the tray icon and the registration, so nothing is
// left to undo and no main window remains.
TEST_F(Startup, AFileThatCannotBeOpenedEndsTheStart) {
    EXPECT_FALSE(Start({m_home.path() + "/missing/log.txt"}));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].contains("missing/log.txt"));
    EXPECT_EQ(m_shell.registrations, 0);
    EXPECT_TRUE(m_shell.trayAdds.empty());
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

TEST_F(Startup, RefusedRegistrationIsReportedAndAskedAgainAtTheNextNewLog) {
    // Only the first attempt is refused; with the list used up, the next one succeeds.
    m_shell.registerResults = {FALSE};
    ASSERT_TRUE(Start());
    EXPECT_EQ(m_messages, std::vector<QString>{"FileSystem listener cannot be registered."});
    EXPECT_FALSE(View()->m_bListening);
    EXPECT_EQ(Rows().size(), 1);

    m_app->OnFileNew();
    EXPECT_TRUE(View()->m_bListening);
    EXPECT_EQ(m_messages.size(), 1u);
    // This counter takes in granted registrations only, whereas the shell's calls record the
    // refused attempt too: one granted, two asked.
    EXPECT_EQ(m_shell.registrations, 1);

    m_app->OnFileNew(); // in force: not asked again
    EXPECT_EQ(std::count(m_shell.calls.begin(), m_shell.calls.end(), "Register"), 2);
}

TEST_F(Startup, OneColumnHoweverManyInitialUpdates) {
    ASSERT_TRUE(Start());
    for (int i = 0; i < 3; ++i)
        m_app->OnFileNew();
    CListCtrl& list = View()->GetListCtrl();
    EXPECT_EQ(list.GetColumnCount(), 1);
    EXPECT_EQ(list.GetColumnHeading(0), "Event Description");
    EXPECT_GE(list.GetColumnWidth(0), 227) << "fills the view, never narrower";
    // Four initial updates still leave one row, so each refills the list instead of adding to it.
    EXPECT_EQ(list.GetItemCount(), 1);
    // Comparing addresses shows that the control uses the view's own image list, not a copy.
    EXPECT_EQ(list.GetImageList(LVSIL_SMALL), &View()->m_imageList);
    EXPECT_EQ(View()->m_imageList.GetImageCount(), 3);
    // Both style bits must be set, so the masked value is compared with the full mask; a plain
    // truth test would accept either one.
    EXPECT_EQ(View()->GetStyle() & (LVS_REPORT | LVS_SINGLESEL), LVS_REPORT | LVS_SINGLESEL);
    EXPECT_TRUE(list.GetExtendedStyle() & LVS_EX_FULLROWSELECT);
    EXPECT_EQ(m_shell.trayAdds.size(), 4u) << "each initial update adds the icon again";
}

TEST_F(Startup, ListIsNewestFirstWithLevelIcons) {
    SetSetting("SpecialFileExtensions", "!warn,@alert");
    ASSERT_TRUE(Start());
    Log(0x2, "/a.warn");
    Log(0x2, "/a.alert");
    // This name matches neither rule, so the line stays at the ordinary level with icon 0.
    Log(0x2, "/a.info");
    const QStringList rows = Rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_TRUE(rows[0].endsWith("/a.info"));
    EXPECT_TRUE(rows[1].endsWith("/a.alert"));
    EXPECT_TRUE(rows[2].endsWith("/a.warn"));
    EXPECT_TRUE(rows[3].endsWith("Kestro started."));
    CListCtrl& list = View()->GetListCtrl();
    EXPECT_EQ(list.GetItemImage(0), 0);
    EXPECT_EQ(list.GetItemImage(1), 2);
    EXPECT_EQ(list.GetItemImage(2), 1);
    EXPECT_EQ(m_shell.bubbles.size(), 1u) << "only the ALERT line raises a bubble";
}

TEST_F(Startup, ListTrimsToALoweredMaximumAtTheNextLine) {
    ASSERT_TRUE(Start());
    // The start line plus f0 to f98 makes 100 rows.
    for (int i = 0; i < 99; ++i)
        m_shell.PostChange(0x2, QString("/f%1").arg(i));
    Drain();
    ASSERT_EQ(Rows().size(), 100);
    SetSetting("MaximumEvents", "5");
    EXPECT_EQ(Rows().size(), 100) << "nothing is dropped before the next line";
    // This line makes 101, and the trim to 5 drops 96 at once, leaving /new and f98 down to f95.
    Log(0x2, "/new");
    const QStringList rows = Rows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows[0].endsWith("/new"));
    EXPECT_TRUE(rows[1].endsWith("/f98"));
    EXPECT_TRUE(rows[4].endsWith("/f95"));
    EXPECT_EQ(Doc()->m_arrLines.size(), 5);

    // At the smallest limit used here the line just added must survive: trimming takes the oldest
    // end, never the new line.
    SetSetting("MaximumEvents", "1");
    Log(0x2, "/only");
    EXPECT_EQ(Rows().size(), 1);
    EXPECT_TRUE(Rows()[0].endsWith("/only"));
}

} // namespace
