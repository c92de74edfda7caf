// The details walk over the list's rows, the details dialog, the tray callback and the bubble
// and tray records the view hands to the shell.

#include "guitestutil.h"

#include "eventrules.h"
#include "eventtext.h"
#include "res/resource.h"
#include "watch/eventdetailsdlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>

namespace {

// StartWithThreeLevels sets the clock to the first stamp and moves it on one second before the
// media line, so only the newest row carries kStamp2.
const QString kStamp = QStringLiteral("05.03.2005 14:07:09");
const QString kStamp2 = QStringLiteral("05.03.2005 14:07:10");

// What one step of the walk showed.
struct Shown {
    QString level;
    QString dateTime;
    QStringList lines; // the description, line by line
    // Stays -1 when no row is selected, the value GetNextItem gives for no match.
    int selected = -1; // the list's selected row while it was shown
    bool descriptionHasFocus = false;
};

using Answer = std::function<void(CDialog*)>;

void Press(CDialog* dlg, int id) {
    static_cast<QPushButton*>(dlg->GetDlgItem(id))->click();
}
// OK is a standard button of the dialog's button box, so it is looked up there, while Previous and
// Next are reached by their control ids through Press.
void PressOk(CDialog* dlg) {
    dlg->GetDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

const Answer kPrevious = [](CDialog* d) { Press(d, IDC_PREVIOUS); };
const Answer kNext = [](CDialog* d) { Press(d, IDC_NEXT); };
const Answer kOk = PressOk;
const Answer kEscape = [](CDialog* d) { QTest::keyClick(d->GetDialog(), Qt::Key_Escape); };
const Answer kClose = [](CDialog* d) { d->GetDialog()->close(); };

// Drives the real list and its modal dialogs. Tap and Enter start a walk, Walk answers each dialog
// from a timer and records it through Read, and the fake shell's call list shows what the view
// asked of the shell. The clock and the settings file have to be set before Start, because the
// start line is stamped and the extensions are in force from then on.
class DetailsTest : public KestroTest {
protected:
    void TearDown() override {
        // The timer goes before the base class takes the program down, so it can't tick into a
        // half-closed one.
        m_answering.reset();
        KestroTest::TearDown();
    }

    // Rows, top first: Media Inserted (ALERT), a rename onto a "!" name (WARNING, two
    // paths), the start line (INFORMATION).
    void StartWithThreeLevels() {
        WriteSettingsFile("[Setup]\nSpecialFileExtensions=\"!.warn\"\n");
        m_now = QDateTime(QDate(2005, 3, 5), QTime(14, 7, 9));
        ASSERT_TRUE(Start());
        // Start leaves the window minimized; it is shown here so that the list is laid out and the
        // clicks land on real row positions.
        Frame()->ShowWindow(SW_SHOWNORMAL);
        Log(SHCNE_RENAMEITEM, QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/b.warn"));
        // The rename shares the start line's stamp; only the line logged after this step gets the
        // later one.
        m_now = m_now.addSecs(1);
        Log(SHCNE_MEDIAINSERTED, QStringLiteral("/media/card"));
        ASSERT_EQ(Rows().size(), 3);
    }

    QTreeView* ListWidget() const { return View()->GetListCtrl().GetView(); }

    void Tap(int row) {
        QTreeView* list = ListWidget();
        // visualRect answers in viewport coordinates, which is why the click goes to the viewport
        // and not to the tree view itself.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Clicks three pixels above the viewport's lower edge. This misses every row only while the
    // rows don't fill the list, as with the three rows used here.
    void TapBelowTheRows() {
        QTreeView* list = ListWidget();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(20, list->viewport()->height() - 3));
    }
    // A negative row leaves the selection as it is and only sends the key, which lets a test press
    // Enter on an untouched list or on one without a selection.
    void Enter(int row) {
        if (row >= 0)
            View()->GetListCtrl().SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED,
                                               LVIS_SELECTED | LVIS_FOCUSED);
        QTest::keyClick(ListWidget(), Qt::Key_Return);
    }

    Shown Read(CDialog* dlg) const {
        Shown shown;
        shown.level = static_cast<QLabel*>(dlg->GetDlgItem(IDC_LEVEL))->text();
        shown.dateTime = static_cast<QLabel*>(dlg->GetDlgItem(IDC_DATETIME))->text();
        shown.lines = static_cast<QPlainTextEdit*>(dlg->GetDlgItem(IDC_DESCRIPTION))
                          ->toPlainText()
                          .split(u'\n');
        shown.selected = View()->GetListCtrl().GetNextItem(-1, LVNI_SELECTED);
        // Asks the dialog for its own focus child, not the application for its focus widget, so
        // the answer doesn't depend on which window is active.
        shown.descriptionHasFocus =
            dlg->GetDialog()->focusWidget() == dlg->GetDlgItem(IDC_DESCRIPTION);
        return shown;
    }

    // Starts the walk with trigger and answers each dialog it opens with the next answer (OK
    // once they run out); returns what every dialog showed.
    std::vector<Shown> Walk(const std::function<void()>& trigger, std::deque<Answer> answers) {
        // The trigger doesn't return while a modal dialog is up, so the answers have to come from
        // a timer that ticks inside the dialog's own event loop.
        std::vector<Shown> shown;
        // A QPointer turns null when its dialog is destroyed, so a later dialog that happens to
        // get the same address is still taken as a new one.
        QPointer<QDialog> handled;
        m_answering = std::make_unique<QTimer>();
        m_answering->setInterval(5);
        QObject::connect(m_answering.get(), &QTimer::timeout, [&] {
            CDialog* dlg = CDialog::GetActiveModal();
            if (!dlg || !dlg->GetDialog() || !dlg->GetDialog()->isVisible() ||
                dlg->GetDialog() == handled.data())
                return;
            // Marks the dialog before answering it. One dialog gets one answer and one record,
            // even if it is still visible at a later tick.
            handled = dlg->GetDialog();
            shown.push_back(Read(dlg));
            // OK is the fallback because it ends the walk; Escape would bring the same row up
            // again without end.
            Answer answer = kOk;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            answer(dlg);
        });
        m_answering->start();
        trigger();
        // The timer's lambda refers to this function's locals, so it must be gone before they are.
        m_answering.reset();
        return shown;
    }

    // Counts from the last time the call list was cleared, so callers compare it with a count
    // taken beforehand.
    int Removals() const {
        return static_cast<int>(std::count(m_shell.calls.begin(), m_shell.calls.end(),
                                           QStringLiteral("NotificationRemove")));
    }

    std::unique_ptr<QTimer> m_answering;
};

// The last description line names the entry: its path, or the start text.
QStringList Entries(const std::vector<Shown>& shown) {
    // For a rename this gives the new name, as the old path stands above it. Splitting yields at
    // least one element even for empty text, so last() has something to return.
    QStringList entries;
    for (const Shown& s : shown)
        entries << s.lines.last();
    return entries;
}

const QString kAlert = QStringLiteral("=> /media/card");
const QString kWarning = QStringLiteral("=> /home/u/b.warn");
const QString kStart = QStringLiteral("Kestro started.");
const QString kNew = QStringLiteral("=> /home/u/new.txt");

TEST_F(DetailsTest, ShowsLevelStampAndOneLinePerPathFromNewestToOldest) {
    StartWithThreeLevels();
    // Previous goes one row down, to the older line: rows 0, 1, 2. The third Previous finds no row
    // 3, so three answers give three dialogs and not four.
    const std::vector<Shown> shown = Walk([&] { Tap(0); }, {kPrevious, kPrevious, kPrevious});

    ASSERT_EQ(shown.size(), 3u) << "Previous on the oldest row ends the walk";
    EXPECT_EQ(shown[0].level, QStringLiteral("ALERT"));
    EXPECT_EQ(shown[0].dateTime, kStamp2);
    EXPECT_EQ(shown[0].lines, QStringList({"Media Inserted:", "", kAlert}));
    EXPECT_EQ(shown[1].level, QStringLiteral("WARNING"));
    EXPECT_EQ(shown[1].dateTime, kStamp);
    // A blank line stands before each path, so two paths make five lines.
    EXPECT_EQ(shown[1].lines, QStringList({"File Renamed:", "", "=> /home/u/a.txt", "", kWarning}));
    EXPECT_EQ(shown[2].level, QStringLiteral("INFORMATION"));
    EXPECT_EQ(shown[2].dateTime, kStamp);
    EXPECT_EQ(shown[2].lines, QStringList({kStart}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shown[static_cast<size_t>(i)].selected, i) << "the selection follows the walk";
        EXPECT_TRUE(shown[static_cast<size_t>(i)].descriptionHasFocus)
            << "the description has the focus";
    }
    EXPECT_EQ(View()->GetListCtrl().GetNextItem(-1, LVNI_SELECTED), 2);
}

struct WalkCase {
    const char* name;
    int row;
    bool enter; // Enter on the selected row instead of a tap on it
    std::vector<const char*> answers;
    QStringList entries; // what the dialogs showed, in order
    // The marker is -2 because -1 is a genuine result, meaning that no row is selected.
    int selectedAfter;   // -2: not checked
};
// GoogleTest finds this by its name and prints the case's name in messages instead of the struct's
// raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class DetailsWalk : public DetailsTest, public ::testing::WithParamInterface<WalkCase> {};

// Answers that act on the program before pressing, for the index rule while lines arrive.
Answer NamedAnswer(const char* name, DetailsTest* test, CFakeShell* shell) {
    const QString n = QString::fromLatin1(name);
    if (n == "Previous")
        return kPrevious;
    if (n == "Next")
        return kNext;
    if (n == "OK")
        return kOk;
    if (n == "Escape")
        return kEscape;
    if (n == "Close")
        return kClose;
    // For the compound names the ending picks the button and the beginning picks the preparation:
    // "LogThenNext" logs a line and presses Next, "Max1LogThenEscape" lowers the maximum first,
    // logs, then presses Escape.
    const Answer press = n.endsWith("Previous") ? kPrevious : n.endsWith("Next") ? kNext : kEscape;
    const bool lowerMax = n.startsWith("Max1");
    return [=](CDialog* d) {
        // The limit is written before the change is posted, so it already applies when the new
        // line is added.
        if (lowerMax)
            AfxGetApp()->WriteProfileString(QStringLiteral("Setup"),
                                            QStringLiteral("MaximumEvents"), QStringLiteral("1"));
        shell->PostChange(SHCNE_CREATE, QStringLiteral("/home/u/new.txt"));
        (void)test;
        // Delivers the posted change while the dialog is still open. Without it the button would
        // be pressed on the old rows and the index rule would not be exercised.
        QCoreApplication::processEvents();
        press(d);
    };
}

TEST_P(DetailsWalk, FollowsTheRowIndex) {
    const WalkCase& c = GetParam();
    StartWithThreeLevels();
    const int removalsBefore = Removals();
    std::deque<Answer> answers;
    for (const char* a : c.answers)
        answers.push_back(NamedAnswer(a, this, &m_shell));

    const std::vector<Shown> shown = Walk(
        [&] {
            if (c.enter)
                Enter(c.row);
            else
                Tap(c.row);
        },
        answers);

    EXPECT_EQ(Entries(shown), c.entries);
    // The count goes up by one however many dialogs the walk opened, so the removal belongs to the
    // trigger and not to each step.
    EXPECT_EQ(Removals(), removalsBefore + 1) << "one bubble removal per tap or Enter";
    if (c.selectedAfter != -2) {
        EXPECT_EQ(View()->GetListCtrl().GetNextItem(-1, LVNI_SELECTED), c.selectedAfter);
    }
}

// The walk holds a row number, not an entry. With row 1 (the rename) open, a new line pushes the
// rename to row 2: Previous goes from 1 to 2 and shows it again, while Next goes from 1 to 0 and
// shows the new line, passing over the alert now at row 1. With the maximum at 1, row 2 no longer
// exists, so Escape, which otherwise shows the same row again, ends the walk.
INSTANTIATE_TEST_SUITE_P(
    Table, DetailsWalk,
    ::testing::Values(
        WalkCase{"NextOnTheNewestEnds", 1, false, {"Next", "Next"}, {kWarning, kAlert}, 0},
        WalkCase{"OkEndsAtOnce", 1, false, {"OK"}, {kWarning}, 1},
        WalkCase{"CancelShowsTheSameRowAgain", 1, false, {"Escape", "OK"}, {kWarning, kWarning}, 1},
        WalkCase{"ClosingTheWindowIsOk", 2, false, {"Close"}, {kStart}, 2},
        WalkCase{"EnterActsAsATap", 1, true, {"Previous", "OK"}, {kWarning, kStart}, 2},
        WalkCase{"EnterUntouchedOpensTheNewestRow", -1, true, {"OK"}, {kAlert}, 0},
        // A line logged while the dialog is open moves the entries under the held index.
        WalkCase{"LineLoggedThenPreviousShowsTheSameEntry",
                 1,
                 false,
                 {"LogThenPrevious", "OK"},
                 {kWarning, kWarning},
                 2},
        WalkCase{
            "LineLoggedThenNextSkipsAnEntry", 1, false, {"LogThenNext", "OK"}, {kWarning, kNew}, 0},
        WalkCase{
            "RowsDroppedBelowTheIndexEndTheWalk", 2, false, {"Max1LogThenEscape"}, {kStart}, -2}),
    [](const ::testing::TestParamInfo<WalkCase>& row) { return std::string(row.param.name); });

TEST_F(DetailsTest, WithoutSelectionNothingIsShownButTheBubbleIsRemoved) {
    StartWithThreeLevels();
    int removals = Removals();
    EXPECT_TRUE(Walk([&] { TapBelowTheRows(); }, {}).empty());
    EXPECT_EQ(Removals(), ++removals);
    // Relies on the tap before it, which left the list without a selection. On an untouched list
    // the same key opens the newest row, as the table above expects.
    EXPECT_TRUE(Walk([&] { Enter(-1); }, {}).empty());
    EXPECT_EQ(Removals(), ++removals);
}

// A long path wraps (after a "/" where it can) instead of needing a horizontal scroll bar;
// each row shown starts at the top of its description, and a user's scrolling stays put
// through repaints.
TEST_F(DetailsTest, DescriptionWrapsStartsAtTheTopAndKeepsItsScroll) {
    m_now = QDateTime(QDate(2005, 3, 5), QTime(14, 7, 9));
    ASSERT_TRUE(Start());
    Frame()->ShowWindow(SW_SHOWNORMAL);
    // The loop brings the path to 997 characters, and the file names to 1003, far more than one
    // line of the dialog holds.
    QString path = QStringLiteral("/home/u");
    for (int i = 0; i < 100; ++i)
        path += QStringLiteral("/folder-%1").arg(i);
    Log(SHCNE_RENAMEITEM, path + QStringLiteral("/a.txt"), path + QStringLiteral("/b.txt"));

    // An ASSERT inside the lambda leaves only the lambda, so this flag tells the test whether the
    // checks ran to their end.
    bool checked = false;
    const auto scrollThenPrevious = [&](CDialog* d) {
        auto* edit = static_cast<QPlainTextEdit*>(d->GetDlgItem(IDC_DESCRIPTION));
        QScrollBar* v = edit->verticalScrollBar();
        // The edit lays its text out when it gets round to it; a busy machine is late.
        EXPECT_TRUE(WaitFor([&] { return v->maximum() > 0; })) << "the wrapped path is tall";
        EXPECT_EQ(v->value(), 0);
        EXPECT_EQ(edit->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
        EXPECT_FALSE(edit->horizontalScrollBar()->isVisible());
        // Wrapped after a "/": every line of the path but the last ends with one.
        QTextBlock block = edit->document()->findBlockByNumber(2);
        ASSERT_TRUE(block.isValid());
        ASSERT_GT(block.layout()->lineCount(), 1);
        for (int i = 0; i + 1 < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            // textStart counts from the start of the block, so a first line of 40 characters is
            // checked at index 39.
            EXPECT_EQ(block.text().at(line.textStart() + line.textLength() - 1), u'/') << i;
        }

        v->setValue(v->maximum());
        d->GetDialog()->repaint();
        QCoreApplication::processEvents();
        EXPECT_EQ(v->value(), v->maximum()) << "a repaint leaves the scrolling as it is";
        checked = true;
        Press(d, IDC_PREVIOUS);
    };
    bool atTop = false;
    Walk([&] { Tap(0); },
         {scrollThenPrevious, [&](CDialog* d) {
              auto* edit = static_cast<QPlainTextEdit*>(d->GetDlgItem(IDC_DESCRIPTION));
              atTop = edit->verticalScrollBar()->value() == 0 && edit->textCursor().position() == 0;
              PressOk(d);
          }});
    EXPECT_TRUE(checked);
    EXPECT_TRUE(atTop) << "the next row is shown from its start";
}

TEST_F(DetailsTest, TrayTapShowsTheMainWindowOnlyForALeftButtonDown) {
    ASSERT_TRUE(Start());
    QWidget* main = Frame()->GetWidget();
    ASSERT_TRUE(main->isMinimized());

    // Goes through other mouse messages and zero, each of which must leave the window minimized.
    for (LPARAM other : {LPARAM{WM_LBUTTONUP}, LPARAM{0x0203}, LPARAM{0x0204}, LPARAM{0}}) {
        View()->SendMessage(WM_TRAYNOTIFY, IDI_TRAYICON, other);
        EXPECT_TRUE(main->isMinimized()) << "lParam " << other;
    }
    View()->SendMessage(WM_TRAYNOTIFY, IDI_TRAYICON, WM_LBUTTONDOWN);
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(main->isVisible());

    // Already shown: shown normally again.
    main->showMaximized();
    // Sent with 0 in place of the icon's id: the window reacts to the mouse message alone.
    View()->SendMessage(WM_TRAYNOTIFY, 0, WM_LBUTTONDOWN);
    // Masks out the other state bits, such as the active one, which may differ without mattering
    // here.
    EXPECT_EQ(main->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
}

TEST_F(DetailsTest, TrayIconAndBubbleRecordsCarryTheFixedValues) {
    m_now = QDateTime(QDate(2005, 3, 5), QTime(14, 7, 9));
    ASSERT_TRUE(Start());
    ASSERT_EQ(m_shell.trayAdds.size(), 1u);
    const NOTIFYICONDATA& nid = m_shell.trayAdds[0];
    EXPECT_EQ(nid.cbSize, 152u);
    EXPECT_EQ(nid.hWnd, View());
    EXPECT_EQ(nid.uID, UINT{IDI_TRAYICON});
    EXPECT_EQ(nid.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(nid.uCallbackMessage, UINT{WM_TRAYNOTIFY});
    EXPECT_FALSE(nid.hIcon.isNull());
    // The tip is the program's name and, below it, the latest log line with its stamp.
    EXPECT_EQ(nid.szTip, QStringLiteral("Kestro\n05.03.2005 14:07:09 Kestro started."));
    ASSERT_NE(nid.pContextMenu, nullptr);

    Log(SHCNE_CREATE, QStringLiteral("/home/u/a.txt"));
    EXPECT_TRUE(m_shell.bubbles.empty()) << "an INFORMATION line raises no bubble";
    // The markup characters in this path check that the bubble escapes them: "R&D" must arrive as
    // "R&amp;D" and the tags as plain text, not as bold type.
    Log(SHCNE_DRIVEADD, QStringLiteral("/media/<b>R&D</b>"));
    Log(SHCNE_DRIVEADD, QStringLiteral("/media/usb"));
    ASSERT_EQ(m_shell.bubbles.size(), 2u);
    for (const SHNOTIFICATIONDATA& nd : m_shell.bubbles) {
        EXPECT_EQ(nd.cbStruct, 56u);
        EXPECT_EQ(nd.dwID, DWORD{ID_ALERT_BUBBLE});
        EXPECT_EQ(nd.npPriority, SHNP_INFORM);
        EXPECT_EQ(nd.csDuration, 3u);
        EXPECT_EQ(nd.grfFlags, SHNF_CRITICAL);
        EXPECT_EQ(nd.clsid, CLSID_KestroAlert);
        EXPECT_EQ(nd.hwndSink, View()) << "its activation brings the window back";
        EXPECT_EQ(nd.pszTitle, QStringLiteral("Kestro Alert"));
        EXPECT_FALSE(nd.hicon.isNull());
    }
    // Unlike the details dialog, the bubble puts no blank line between the heading and the path.
    EXPECT_EQ(m_shell.bubbles[0].pszHTML,
              QStringLiteral("<html><body><p>05.03.2005 14:07:09<br>Drive Added:<br>=&gt; "
                             "/media/&lt;b&gt;R&amp;D&lt;/b&gt;</p></body></html>"));

    // Clearing the list first makes the count below cover only what closing the document causes.
    m_shell.calls.clear();
    m_app->GetDocTemplate()->CloseAllDocuments();
    EXPECT_EQ(
        std::count(m_shell.calls.begin(), m_shell.calls.end(), QStringLiteral("NotifyIcon delete")),
        1)
        << "the window's end removes the tray icon";
}

} // namespace
