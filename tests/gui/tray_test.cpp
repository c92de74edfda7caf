// The tray icon as the program hands it to the shell: its tip with the newest line, its menu,
// and the alert notification that brings the window back.

#include "guitestutil.h"

#include "changeevents.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTest>

namespace {

class TrayTest : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        m_now = QDateTime(QDate(2005, 3, 5), QTime(14, 7, 9));
        ASSERT_TRUE(Start());
        ASSERT_EQ(m_shell.trayAdds.size(), 1u);
    }
    QMenu* TrayMenu() const {
        CMenu* menu = m_shell.trayAdds[0].pContextMenu;
        return menu ? menu->GetMenu() : nullptr;
    }
    // Picks the item; its command arrives once the menu has closed.
    void Pick(const QString& text) {
        QAction* item = MenuItem(TrayMenu(), text);
        ASSERT_NE(item, nullptr) << text.toStdString();
        item->trigger();
        Drain();
    }
    QString LastTip() const {
        return m_shell.trayModifies.empty() ? m_shell.trayAdds[0].szTip
                                            : m_shell.trayModifies.back().szTip;
    }
};

// In a burst the tip changes a few times a second, not at every line, and ends with the
// newest line.
TEST_F(TrayTest, TipFollowsTheNewestLineAFewTimesASecond) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 300; ++i) {
        m_shell.PostChange(SHCNE_CREATE, QString("/home/u/f%1").arg(i));
        QCoreApplication::processEvents();
    }
    Drain();
    const QString newest = "Kestro\n05.03.2005 14:07:09 File Created: => /home/u/f299";
    ASSERT_TRUE(WaitFor([&] { return LastTip() == newest; })) << LastTip().toStdString();
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    EXPECT_LE(static_cast<qint64>(m_shell.trayModifies.size()), 4 * seconds + 1);
    for (const NOTIFYICONDATA& nid : m_shell.trayModifies) {
        EXPECT_EQ(nid.uID, UINT{IDI_TRAYICON});
        EXPECT_EQ(nid.uFlags, NIF_TIP);
    }
}

// A tip holds 127 characters at most: a long line keeps its start and its end.
TEST_F(TrayTest, LongTipKeepsTheEventAndTheFileName) {
    Log(SHCNE_CREATE, "/home/u/" + QString(300, u'd') + "/report.txt");
    ASSERT_TRUE(WaitFor([&] { return LastTip().endsWith("/report.txt"); }));
    EXPECT_EQ(LastTip().size(), 127);
    EXPECT_TRUE(LastTip().startsWith("Kestro\n05.03.2005 14:07:09 File Created: => /home/u/dd"));
    EXPECT_TRUE(LastTip().contains(QChar(0x2026)));
}

TEST_F(TrayTest, MenuItemsReachTheirHandlers) {
    ASSERT_NE(TrayMenu(), nullptr);
    EXPECT_EQ(MenuTexts(TrayMenu()), QStringList({"S&how Kestro", "Se&tup ...", "&Save Log",
                                                  "Start at &Login", "-", "E&xit ..."}));

    QWidget* main = Frame()->GetWidget();
    ASSERT_TRUE(main->isMinimized());
    Pick("S&how Kestro");
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(main->isVisible());

    QString caption;
    OnNextModal([&](CDialog* dlg) {
        caption = dlg->GetDialog()->windowTitle();
        dlg->SendMessage(WM_COMMAND, IDCANCEL);
    });
    Pick("Se&tup ...");
    EXPECT_EQ(caption, "Kestro Options");

    Log(SHCNE_CREATE, "/home/u/unsaved.txt");
    ASSERT_TRUE(Doc()->IsModified());
    Pick("&Save Log");
    EXPECT_FALSE(Doc()->IsModified());
    EXPECT_EQ(ReadAll(LogPath()), Records(Doc()->m_arrLines));

    // The check mark shows whether the autostart entry is there, as the menu opens.
    const QString entry = m_home.path() + "/.config/autostart/Kestro.desktop";
    emit TrayMenu()->aboutToShow();
    EXPECT_FALSE(MenuItem(TrayMenu(), "Start at &Login")->isChecked());
    Pick("Start at &Login");
    EXPECT_TRUE(QFile::exists(entry));
    emit TrayMenu()->aboutToShow();
    EXPECT_TRUE(MenuItem(TrayMenu(), "Start at &Login")->isChecked());
    Pick("Start at &Login");
    EXPECT_FALSE(QFile::exists(entry));

    Pick("E&xit ...");
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

// Activating the alert notification (its default action) brings the window to the front.
TEST_F(TrayTest, ActivatedAlertShowsTheWindow) {
    Log(SHCNE_MEDIAINSERTED, "/media/card");
    ASSERT_EQ(m_shell.bubbles.size(), 1u);
    HWND sink = m_shell.bubbles[0].hwndSink;
    ASSERT_TRUE(AfxIsWindow(sink));
    QWidget* main = Frame()->GetWidget();
    ASSERT_TRUE(main->isMinimized());
    sink->PostMessage(WM_BUBBLEACTIVATE, ID_ALERT_BUBBLE, 0);
    Drain();
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(main->isVisible());
}

} // namespace
