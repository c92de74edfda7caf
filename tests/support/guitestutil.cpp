/*
 * Sets up a whole application inside the test process and lets a test drive it. SetUp puts the
 * fake shell, the dialog hooks and the clock in place before it makes the application; Start then
 * runs InitInstance, and the accessors read the document template, so they are for use after it.
 * The hooks take their answers from queues in the fixture, which a test fills before the step that
 * asks.
 */
#include "guitestutil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace {
// Actions waiting for a dialog; a test that ends before its dialog opened must not leave
// its action to the next test's dialogs.
QObject& PendingModalActions() {
    static QObject pending;
    return pending;
}
} // namespace

void KestroTest::SetUp() {
    ASSERT_TRUE(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
    QDir(m_home.path()).mkpath(QStringLiteral("Documents"));
    m_shell.documentsFolder = m_home.path() + QStringLiteral("/Documents");
    AfxSetShell(&m_shell);
    AfxSetHeadless(false);
    AfxSetMessageBoxHook([this](const QString& text, UINT) {
        m_messages.push_back(text);
        // With 7 and 6 queued, the first box gets 7, the second 6, and a third finds the queue
        // empty and gets IDOK.
        if (m_answers.empty())
            return IDOK;
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
    AfxSetFileDialogHook([this](bool, const QString&) {
        if (m_fileAnswers.empty())
            return QString();
        QString answer = m_fileAnswers.front();
        m_fileAnswers.pop_front();
        return answer;
    });
    // m_now is read at each call, so a test can move the time after SetUp.
    CTime::SetClockForTesting(
        [this] { return m_now.isValid() ? m_now : QDateTime::currentDateTime(); });
    m_app = std::make_unique<CKestroApp>();
    m_app->m_pszAppName = QStringLiteral("Kestro");
    m_app->SetRegistryKey(QStringLiteral("Tobrek\\KESTRO"));
}

void KestroTest::TearDown() {
    // Before Drain, whose event loop could fire a leftover timer and run an action of a test body
    // that has returned.
    qDeleteAll(PendingModalActions().children());
    if (m_app && m_app->GetDocTemplate())
        m_app->GetDocTemplate()->CloseAllDocuments();
    m_app.reset();
    Drain();
    // The hooks capture this and the shell is a member, so they are unset before the fixture goes,
    // but only after the application has ended.
    AfxSetShell(nullptr);
    AfxSetMessageBoxHook({});
    AfxSetFileDialogHook({});
    CTime::SetClockForTesting({});
    EXPECT_EQ(m_shell.badFrees, 0) << "a record was freed twice or never handed out";
}

bool KestroTest::Start(const QStringList& arguments) {
    m_app->m_arguments = arguments;
    return m_app->InitInstance();
}

CKestroDoc* KestroTest::Doc() const {
    return static_cast<CKestroDoc*>(m_app->GetDocTemplate()->GetDocument());
}

CKestroView* KestroTest::View() const {
    return static_cast<CKestroView*>(Frame()->GetActiveView());
}

CFrameWnd* KestroTest::Frame() const {
    return m_app->GetDocTemplate()->GetFrame();
}

QMenu* KestroTest::ToolsMenu() const {
    const QList<QAction*> menus = Frame()->GetMainWindow()->menuBar()->actions();
    return menus.isEmpty() ? nullptr : menus.front()->menu();
}

QStringList MenuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QAction* MenuItem(QMenu* menu, const QString& text) {
    // "Clear\tCtrl+L" is found as "Clear"; of several matches the first wins.
    for (QAction* action : menu->actions())
        if (action->text().section(u'\t', 0, 0) == text)
            return action;
    return nullptr;
}

QStringList KestroTest::Rows() const {
    QStringList rows;
    CListCtrl& list = View()->GetListCtrl();
    for (int i = 0; i < list.GetItemCount(); ++i)
        rows << list.GetItemText(i, 0);
    return rows;
}

QByteArray KestroTest::Records(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

void KestroTest::SetSetting(const QString& entry, const QString& value) {
    m_app->WriteProfileString(QStringLiteral("Setup"), entry, value);
}

void KestroTest::WriteSettingsFile(const QByteArray& content) {
    // The folders and the file name repeat the registry key and application name given in SetUp
    // and must change with them.
    const QString path = m_home.path() + QStringLiteral("/.config/Tobrek/KESTRO/Kestro.conf");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void KestroTest::Drain() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool KestroTest::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so a timeout of 0 still tests it once.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Call this before the step that opens the dialog, since that step blocks: the timer fires in the
// dialog's own event loop.
void KestroTest::OnNextModal(std::function<void(CDialog*)> action) {
    auto* timer = new QTimer(&PendingModalActions());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        CDialog* dialog = CDialog::GetActiveModal();
        if (!dialog || !dialog->GetDialog() || !dialog->GetDialog()->isVisible())
            return;
        // Stopped first, because the action may open another dialog, whose loop would fire the
        // timer again and run the action twice.
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start();
}

void KestroTest::Log(DWORD eventId, const QString& item1, const QString& item2) {
    ASSERT_TRUE(m_shell.PostChange(eventId, item1, item2)) << "no window is registered";
    Drain();
}
