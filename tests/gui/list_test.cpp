// The event list in a window: its column fills the width, a row's tooltip is its whole text as
// plain text, Ctrl+C copies the selected row, and a right click offers the row's commands.

#include "guitestutil.h"

#include "changeevents.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>

namespace {

class ListTest : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        m_now = QDateTime(QDate(2005, 3, 5), QTime(14, 7, 9));
        ASSERT_TRUE(Start());
        Frame()->ShowWindow(SW_SHOWNORMAL);
        Window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    }
    QWidget* Window() const { return Frame()->GetWidget(); }
    QTreeView* List() const { return View()->GetListCtrl().GetView(); }
    QString ToolTip(int row) const {
        return List()->model()->index(row, 0).data(Qt::ToolTipRole).toString();
    }
    void Select(int row) {
        View()->GetListCtrl().SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED,
                                           LVIS_SELECTED | LVIS_FOCUSED);
    }
    // The context menu that is open, once it is.
    static QMenu* OpenMenu() {
        QMenu* menu = nullptr;
        WaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); });
        return menu;
    }
};

TEST_F(ListTest, ColumnFillsTheWidthAndFollowsResizingNeverBelow227) {
    CListCtrl& list = View()->GetListCtrl();
    for (const int width : {900, 500, 1400, 150}) {
        Window()->resize(width, 400);
        ASSERT_TRUE(WaitFor([&] {
            return list.GetColumnWidth(0) == std::max(227, List()->viewport()->width());
        })) << "window "
            << width << ": column " << list.GetColumnWidth(0) << ", view "
            << List()->viewport()->width();
    }
    EXPECT_TRUE(WaitFor([&] { return List()->horizontalScrollBar()->maximum() > 0; }))
        << "narrower than 227 px, the list scrolls sideways";
    m_app->OnFileNew();
    Window()->resize(1000, 400);
    EXPECT_TRUE(WaitFor([&] { return list.GetColumnWidth(0) == List()->viewport()->width(); }))
        << "a new log's list fills the width too";
}

// A long path shows whole once the window is wide enough for it.
TEST_F(ListTest, ALongPathIsReadableInAWideWindow) {
    const QString path = "/home/u/Projects/kestro/documentation/screenshots/main-window.png";
    Log(SHCNE_CREATE, path);
    const QString text = View()->GetListCtrl().GetItemText(0, 0);
    const int needed = List()->fontMetrics().horizontalAdvance(text) + 16 + 24;
    Window()->resize(std::max(needed + 40, 500), 400);
    ASSERT_TRUE(WaitFor([&] { return View()->GetListCtrl().GetColumnWidth(0) >= needed; }));
    const QRect shown = List()->visualRect(List()->model()->index(0, 0));
    EXPECT_GE(shown.width(), needed);
}

TEST_F(ListTest, ToolTipIsTheWholeRowAsPlainText) {
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"plain", "/home/u/a.txt"},
        {"markup", "/home/u/<b>bold</b> & <img src=x>.txt"},
        {"entity", "/home/u/&lt;i&gt;.txt"},
        {"long", "/home/u/" + QString(400, u'x')},
    };
    for (const auto& c : cases) {
        Log(SHCNE_CREATE, c.path);
        const QString row = View()->GetListCtrl().GetItemText(0, 0);
        const QString tip = ToolTip(0);
        ASSERT_TRUE(Qt::mightBeRichText(tip)) << c.name;
        QTextDocument shown;
        shown.setHtml(tip);
        EXPECT_EQ(shown.toPlainText(), row) << c.name << ": the tooltip shows the text as it is";
    }
}

TEST_F(ListTest, CtrlCCopiesTheSelectedRowAsShown) {
    Log(SHCNE_CREATE, "/home/u/first.txt");
    Log(SHCNE_CREATE, "/home/u/second.txt");
    QGuiApplication::clipboard()->setText("before");
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith("/home/u/second.txt"))
        << "the newest row, selected until the user moves the selection";

    Select(1);
    QTest::keyClick(List(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), View()->GetListCtrl().GetItemText(1, 0));
    EXPECT_TRUE(
        QGuiApplication::clipboard()->text().endsWith("File Created: => /home/u/first.txt"));
}

// Rows come in above the newest: the keys start from the newest row while the user has not
// moved the selection, and from where they put it once they have.
TEST_F(ListTest, TheNewestRowIsSelectedAndCurrentUntilTheUserMovesIt) {
    CListCtrl& list = View()->GetListCtrl();
    const auto selected = [&] { return list.GetNextItem(-1, LVNI_SELECTED); };
    List()->setFocus();
    for (const char* name : {"/home/u/1", "/home/u/2", "/home/u/3"})
        Log(SHCNE_CREATE, name);
    ASSERT_EQ(list.GetItemCount(), 4);
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(List()->currentIndex().row(), 0);

    QTest::keyClick(List(), Qt::Key_Down);
    ASSERT_EQ(selected(), 1);
    const QString picked = list.GetItemText(1, 0);
    EXPECT_TRUE(picked.endsWith("/home/u/2"));
    Log(SHCNE_CREATE, "/home/u/4");
    EXPECT_EQ(list.GetItemText(selected(), 0), picked) << "it stays where the user put it";
    EXPECT_EQ(List()->currentIndex().row(), 2);
    QTest::keyClick(List(), Qt::Key_Up);
    EXPECT_TRUE(list.GetItemText(selected(), 0).endsWith("/home/u/3"));

    // A new log's rows are new: its newest row is selected again.
    m_answers = {IDYES}; // to clearing unsaved lines
    Frame()->SendMessage(WM_COMMAND, ID_FILE_NEW);
    ASSERT_EQ(list.GetItemCount(), 1);
    Log(SHCNE_CREATE, "/home/u/5");
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(List()->currentIndex().row(), 0);
    // So is it after a burst, shown a batch at a time.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(m_shell.PostChange(SHCNE_CREATE, QString("/home/u/burst%1").arg(i)));
    Drain();
    EXPECT_TRUE(list.GetItemText(selected(), 0).endsWith("/home/u/burst29"));
    EXPECT_EQ(List()->currentIndex().row(), 0);
}

TEST_F(ListTest, RightClickOnARowOffersDetailsAndCopy) {
    Log(SHCNE_CREATE, "/home/u/first.txt");
    Log(SHCNE_CREATE, "/home/u/second.txt");
    const QRect row1 = List()->visualRect(List()->model()->index(1, 0));
    QContextMenuEvent click(QContextMenuEvent::Mouse, row1.center(),
                            List()->viewport()->mapToGlobal(row1.center()));
    QApplication::sendEvent(List()->viewport(), &click);
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MenuTexts(menu), QStringList({"Event &Details", "&Copy\tCtrl+C"}));
    EXPECT_EQ(View()->GetListCtrl().GetNextItem(-1, LVNI_SELECTED), 1) << "the row is selected";
    MenuItem(menu, "&Copy")->trigger();
    menu->close();
    Drain();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), View()->GetListCtrl().GetItemText(1, 0));

    // The menu key stands for the current row; Event Details shows it.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(List()->viewport(), &key);
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    QString shown;
    OnNextModal([&](CDialog* dlg) {
        shown = static_cast<QPlainTextEdit*>(dlg->GetDlgItem(IDC_DESCRIPTION))->toPlainText();
        dlg->SendMessage(WM_COMMAND, IDOK);
    });
    MenuItem(menu, "Event &Details")->trigger();
    menu->close();
    Drain();
    EXPECT_TRUE(shown.endsWith("=> /home/u/first.txt")) << shown.toStdString();

    // Below the rows there is nothing to offer.
    QContextMenuEvent empty(QContextMenuEvent::Mouse, QPoint(5, List()->viewport()->height() - 2),
                            QPoint());
    QApplication::sendEvent(List()->viewport(), &empty);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// The view hears of a burst's rows once per batch; it shows the list's rows in the list's order
// all the same, and a click lands on the row the list has at that place.
TEST_F(ListTest, ABurstShowsTheListsRowsInOrderAndAClickMeetsTheRowShown) {
    SetSetting("MaximumEvents", "8");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(m_shell.PostChange(SHCNE_CREATE, QString("/home/u/%1.txt").arg(i)));
    Drain();
    CListCtrl& list = View()->GetListCtrl();
    auto* view = Window()->findChild<QTreeView*>(); // as painted: GetView() would catch up
    ASSERT_NE(view, nullptr);
    // In a burst the view hears of the rows when it is next painted, a moment later.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->model()->rowCount() == list.GetItemCount(); }, 30000));
    ASSERT_EQ(view->model()->rowCount(), list.GetItemCount());
    for (int row = 0; row < list.GetItemCount(); ++row)
        EXPECT_EQ(view->model()->index(row, 0).data().toString(), list.GetItemText(row, 0))
            << "row " << row;
    EXPECT_TRUE(list.GetItemText(0, 0).endsWith("/home/u/19.txt"));

    // Rows added and the oldest taken off, the batch not yet shown: a click on the top row
    // selects the newest.
    const QPoint top = view->visualRect(view->model()->index(0, 0)).center();
    list.DeleteItem(list.GetItemCount() - 1);
    list.InsertItem(0, "newest", 0);
    OnNextModal([](CDialog* dlg) { dlg->SendMessage(WM_COMMAND, IDOK); }); // its details
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, top);
    const int selected = list.GetNextItem(-1, LVNI_SELECTED);
    EXPECT_EQ(list.GetItemText(selected, 0), "newest");
    EXPECT_EQ(view->model()->rowCount(), list.GetItemCount());
}

} // namespace
