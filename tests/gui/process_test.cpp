// The process behind a change in the window: the Process column, only where the shell's scope
// can name processes; a row's cell and tooltip; the details of each row walked to.

#include "guitestutil.h"

#include "changeevents.h"
#include "pathtext.h"
#include "processinfo.h"

#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kestro::ProcessFacts;
using kestro::ProcessRef;

ProcessRef Known(qint64 pid, const QString& comm, qint64 uid, qint64 loginUid) {
    auto p = std::make_shared<ProcessFacts>();
    p->pid = pid;
    p->comm = comm;
    p->exe = QStringLiteral("/usr/bin/") + comm;
    p->uid = uid;
    p->user = uid == 0 ? QStringLiteral("root") : QStringLiteral("ana");
    p->loginUid = loginUid;
    p->login = QStringLiteral("ana");
    p->unit = QStringLiteral("session2.scope");
    return p;
}

ProcessRef Ended(qint64 pid) {
    auto p = std::make_shared<ProcessFacts>();
    p->state = ProcessFacts::State::Ended;
    p->pid = pid;
    return p;
}

ProcessRef Outside() {
    auto p = std::make_shared<ProcessFacts>();
    p->state = ProcessFacts::State::Outside; // pid 0, as the kernel gives it
    return p;
}

// A running copy of sleep under a name of the test's own choosing, any bytes but '/' and NUL:
// the kernel takes its command name from that name, raw.
class NamedProcess {
public:
    NamedProcess(const QByteArray& folder, const QByteArray& name) : m_path(folder + '/' + name) {
        QFile sleep(QStringLiteral("/bin/sleep"));
        const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd < 0 || !sleep.open(QIODevice::ReadOnly))
            return;
        const QByteArray program = sleep.readAll();
        const bool written = ::write(fd, program.constData(), program.size()) == program.size();
        ::close(fd);
        if (!written)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            execl(m_path.constData(), m_path.constData(), "120", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~NamedProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    const QByteArray& Path() const { return m_path; }
    // Once it runs its own program: /proc names it by now.
    bool Started() const {
        char target[4096];
        const QByteArray link = "/proc/" + QByteArray::number(m_pid) + "/exe";
        const ssize_t n = readlink(link.constData(), target, sizeof target);
        return m_pid > 0 && n > 0 && QByteArray(target, n) == m_path;
    }

private:
    QByteArray m_path;
    pid_t m_pid = -1;
};

class ProcessTest : public KestroTest {
protected:
    void Start(bool attributes) {
        m_shell.attributesProcesses = attributes;
        m_now = QDateTime(QDate(2005, 3, 5), QTime(14, 7, 9));
        ASSERT_TRUE(KestroTest::Start());
        Frame()->ShowWindow(SW_SHOWNORMAL);
        Window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    }
    QWidget* Window() const { return Frame()->GetWidget(); }
    CListCtrl& List() const { return View()->GetListCtrl(); }
    QTreeView* Tree() const { return List().GetView(); }
    void Post(DWORD eventId, const QString& item, ProcessRef process) {
        ASSERT_TRUE(m_shell.PostChange(eventId, item, {}, std::move(process)));
    }
    // The tooltip of a row's cell, as the user reads it.
    QString ToolTip(int row, int column) const {
        QTextDocument shown;
        shown.setHtml(Tree()->model()->index(row, column).data(Qt::ToolTipRole).toString());
        return shown.toPlainText();
    }
    QStringList Headings() const {
        QStringList headings;
        for (int i = 0; i < List().GetColumnCount(); ++i)
            headings << List().GetColumnHeading(i);
        return headings;
    }
    // Opens the details of the selected row and walks to the older rows with Previous until
    // the walk ends: what each step's description showed.
    QStringList WalkDescriptions() {
        QStringList shown;
        QPointer<QDialog> handled;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            CDialog* dlg = CDialog::GetActiveModal();
            if (!dlg || !dlg->GetDialog() || !dlg->GetDialog()->isVisible() ||
                dlg->GetDialog() == handled.data())
                return;
            handled = dlg->GetDialog();
            const auto* edit = static_cast<QPlainTextEdit*>(dlg->GetDlgItem(IDC_DESCRIPTION));
            shown << edit->toPlainText();
            static_cast<QPushButton*>(dlg->GetDlgItem(IDC_PREVIOUS))->click();
        });
        answer.start();
        View()->SendMessage(WM_COMMAND, ID_VIEW_DETAILS);
        return shown;
    }
};

TEST_F(ProcessTest, WithoutAttributionTheListKeepsItsOneColumn) {
    Start(false);
    Log(SHCNE_CREATE, QStringLiteral("/home/u/a.txt"));
    EXPECT_EQ(Headings(), QStringList{"Event Description"});
    EXPECT_EQ(ToolTip(0, 0), List().GetItemText(0, 0));
}

// The first column takes what the Process column leaves, never less than 227 pixels; moving
// the border between them gives the Process column what the first one gives up.
TEST_F(ProcessTest, ProcessColumnBesideAFirstColumnThatFillsTheRest) {
    Start(true);
    EXPECT_EQ(Headings(), QStringList({"Event Description", "Process"}));
    const int process = List().GetColumnWidth(1);
    EXPECT_GE(process, Tree()->fontMetrics().horizontalAdvance("systemd-journal (4194304)"));
    const auto fills = [&] {
        return List().GetColumnWidth(0) ==
                   std::max(227, Tree()->viewport()->width() - List().GetColumnWidth(1)) &&
               List().GetColumnWidth(1) == process;
    };
    for (const int width : {900, 500, 1400, 200}) {
        Window()->resize(width, 400);
        EXPECT_TRUE(WaitFor(fills))
            << "window " << width << ": " << List().GetColumnWidth(0) << " + "
            << List().GetColumnWidth(1) << " in " << Tree()->viewport()->width();
    }
    Window()->resize(1000, 400);
    ASSERT_TRUE(WaitFor(fills));
    const int first = List().GetColumnWidth(0);
    Tree()->header()->resizeSection(0, first - 40); // as a drag of the border does
    EXPECT_EQ(List().GetColumnWidth(1), process + 40);
    EXPECT_EQ(List().GetColumnWidth(0) + List().GetColumnWidth(1), Tree()->viewport()->width());

    m_answers = {IDYES}; // to clearing unsaved lines
    m_app->OnFileNew();
    EXPECT_EQ(Headings(), QStringList({"Event Description", "Process"}))
        << "a new log's list has the two columns once";
}

// Each row keeps its own process through a burst shown a batch at a time: its cell, and a
// tooltip that adds the executable and the user, as plain text whatever they hold.
TEST_F(ProcessTest, ARowShowsItsProcessAndItsTooltipAddsExecutableAndUser) {
    Start(true);
    auto odd = std::make_shared<ProcessFacts>(*Known(77, "a <b>b</b> & c", 1000, 1000));
    odd->exe = QStringLiteral("/tmp/<img src=x>&amp;");
    Post(SHCNE_CREATE, QStringLiteral("/home/u/a.txt"), odd);
    Post(SHCNE_DRIVEADD, QStringLiteral("/media/usb"), nullptr);
    Drain();
    EXPECT_EQ(List().GetItemText(1, 1), QStringLiteral("a <b>b</b> & c (77)"));
    EXPECT_EQ(ToolTip(1, 1), List().GetItemText(1, 0) +
                                 "\nProcess: a <b>b</b> & c (77)\nExecutable: /tmp/<img src=x>&amp;"
                                 "\nUser: ana (1000)");
    EXPECT_EQ(ToolTip(1, 0), ToolTip(1, 1)) << "the row's tooltip, over either column";
    EXPECT_EQ(List().GetItemText(0, 1), QString()) << "a drive has no process";
    EXPECT_EQ(ToolTip(0, 1), List().GetItemText(0, 0));

    const ProcessRef one = Known(100, "cp", 1000, 1000);
    const ProcessRef two = Ended(200);
    for (int i = 0; i < 30; ++i)
        Post(SHCNE_CREATE, QStringLiteral("/home/u/%1").arg(i), i % 3 ? one : two);
    Drain();
    QAbstractItemModel* shown = Window()->findChild<QTreeView*>()->model();
    ASSERT_TRUE(WaitFor([&] { return shown->rowCount() == List().GetItemCount(); }, 30000));
    for (int row = 0; row < 30; ++row) {
        const QString expected = (29 - row) % 3 ? "cp (100)" : "ended (200)";
        EXPECT_EQ(List().GetItemText(row, 1), expected) << row;
        EXPECT_EQ(shown->index(row, 1).data().toString(), expected) << row;
    }
    EXPECT_EQ(List().GetItemText(31, 1), "a <b>b</b> & c (77)") << "older rows keep theirs";
}

// The details read the process from the row they show: Previous meets each row's own.
TEST_F(ProcessTest, DetailsShowEachRowsProcessBelowItsText) {
    Start(true);
    Post(SHCNE_CREATE, QStringLiteral("/home/u/by-sudo"), Known(300, "vi", 0, 1000));
    Post(SHCNE_DRIVEADD, QStringLiteral("/media/usb"), nullptr);
    Post(SHCNE_DELETE, QStringLiteral("/home/u/gone"), Ended(301));
    Post(SHCNE_CREATE, QStringLiteral("/home/u/boxed"), Outside());
    Post(SHCNE_CREATE, QStringLiteral("/home/u/mine"), Known(302, "touch", 1000, 1000));
    Drain();
    EXPECT_EQ(List().GetItemText(1, 1), QStringLiteral("outside this namespace"))
        << "never pid 0 as if it named a process";
    List().SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    QStringList shown = WalkDescriptions();
    for (QString& text : shown)
        text.remove(QChar(0x2060)); // the edit's joiners after hyphens
    EXPECT_EQ(shown, QStringList({
                         "File Created:\n\n=> /home/u/mine\n\nProcess: touch (302)\n"
                         "Executable: /usr/bin/touch\nUser: ana (1000)\nUnit: session2.scope",
                         "File Created:\n\n=> /home/u/boxed\n\nProcess: outside this namespace",
                         "File Deleted:\n\n=> /home/u/gone\n\n"
                         "Process: ended before it could be read (301)",
                         "Drive Added:\n\n=> /media/usb",
                         "File Created:\n\n=> /home/u/by-sudo\n\nProcess: vi (300)\n"
                         "Executable: /usr/bin/vi\nUser: root (0)\nLogin user: ana (1000)\n"
                         "Unit: session2.scope",
                         "Kestro started.",
                     }));
}

// A command name and an executable are any bytes their process chose: a newline, invalid
// UTF-8 and markup, read from a real process, show as the escapes made when they were read
// (once: no escape of an escape), in one row of their own, and as text in the tooltip and
// the details. The logged line keeps no trace of them.
TEST_F(ProcessTest, HostileNamesOfARealProcessForgeNoRowAndNoMarkup) {
    QTemporaryDir folder;
    // 15 bytes: its command name is the whole name.
    NamedProcess writer(QFile::encodeName(folder.path()), "x\n<b>y<i>\xff&amp;");
    ASSERT_GT(writer.Pid(), 0);
    ASSERT_TRUE(WaitFor([&] { return writer.Started(); }));
    const ProcessRef facts =
        std::make_shared<ProcessFacts>(kestro::kernel::ReadProcFacts(writer.Pid()));
    const QString comm = QStringLiteral("x\\x0a<b>y<i>\\xff&amp;");
    ASSERT_EQ(facts->comm, comm);
    ASSERT_EQ(facts->exe, kestro::PathToText(writer.Path()));

    Start(true);
    Post(SHCNE_CREATE, QStringLiteral("/home/u/a.txt"), facts);
    Drain();
    ASSERT_EQ(List().GetItemCount(), 2);
    const QString cell = comm + QStringLiteral(" (%1)").arg(writer.Pid());
    EXPECT_EQ(List().GetItemText(0, 1), cell);
    EXPECT_EQ(Tree()->model()->index(0, 1).data().toString(), cell);
    const QStringList tip = ToolTip(0, 0).split(u'\n');
    ASSERT_GE(tip.size(), 3) << ToolTip(0, 0).toStdString();
    EXPECT_EQ(tip.mid(0, 3), QStringList({List().GetItemText(0, 0), "Process: " + cell,
                                          "Executable: " + facts->exe}));
    EXPECT_FALSE(ToolTip(0, 0).contains(QStringLiteral("\\x5c"))) << "escaped twice";

    List().SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    QString shown = WalkDescriptions().value(0);
    shown.remove(QChar(0x2060));
    EXPECT_TRUE(shown.startsWith("File Created:\n\n=> /home/u/a.txt\n\nProcess: " + cell +
                                 "\nExecutable: " + facts->exe + "\nUser: "))
        << shown.toStdString();
    EXPECT_TRUE(Doc()->m_arrLines.last().endsWith(QStringLiteral("File Created: => /home/u/a.txt")))
        << Doc()->m_arrLines.last().toStdString();
}

} // namespace
