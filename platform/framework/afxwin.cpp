#include "afxwin.h"

#include "afxdlg.h"
#include "afxdoc.h"
#include "afxprofile.h"
#include "afxres.h"
#include "outstream.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <ctime>
#include <deque>
#include <mutex>

namespace {

CWinApp* g_app = nullptr;
QEventLoop* g_mainLoop = nullptr;
QMessageBox* g_activeBox = nullptr;
bool g_headless = false;
// Counts the posted messages delivered; within one message's handling the settings file is
// looked at once, however often the handler reads a setting.
quint64 g_messageSerial = 0;
int g_messageDepth = 0;
MessageBoxHook g_messageBoxHook;
FileDialogHook g_fileDialogHook;

// Asks a window's port to deliver its queued messages.
const QEvent::Type kDeliverEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

BOOL CCmdTarget::OnCmdMsg(UINT) {
    return FALSE;
}

// Receives the window's posted messages in the event loop. It lives exactly as long as the
// window object, so a message never reaches a window that is gone; messages still queued then
// are released.
//
// The messages wait in a queue of the port's own, and one event asks for their delivery: a
// burst of thousands of messages a second costs one wake-up of the event loop, not one each.
// Before a message is handled, a further request is posted while more are waiting, so that a
// modal loop opened by the handler goes on delivering them in order.
class CWnd::Port : public QObject {
public:
    explicit Port(CWnd* owner) : m_owner(owner) {}
    ~Port() override {
        for (Message& m : m_queue)
            if (m.release)
                m.release(m.lParam);
    }

    void Post(UINT message, WPARAM wParam, LPARAM lParam, std::function<void(LPARAM)> release) {
        bool ask = false;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back({message, wParam, lParam, std::move(release)});
            ask = !std::exchange(m_asked, true);
        }
        if (ask)
            QCoreApplication::postEvent(this, new QEvent(kDeliverEvent));
    }

    bool event(QEvent* e) override {
        if (e->type() != kDeliverEvent)
            return QObject::event(e);
        {
            std::lock_guard lock(m_mutex);
            m_asked = false;
        }
        const QPointer<Port> alive(this);
        // A bounded round, then the rest in the next one: timers, the bus and signals get
        // their turn during a long burst.
        for (int round = 0; round < 512; ++round) {
            Message m;
            bool ask = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    return true;
                m = std::move(m_queue.front());
                m_queue.pop_front();
                ask = !m_queue.empty() && !std::exchange(m_asked, true);
            }
            if (ask)
                QCoreApplication::postEvent(this, new QEvent(kDeliverEvent));
            ++g_messageSerial;
            ++g_messageDepth;
            m_owner->WindowProc(m.message, m.wParam, m.lParam);
            --g_messageDepth;
            ++g_messageSerial; // the rest of an outer message looks again
            if (!alive)
                return true; // the message closed the window
        }
        return true;
    }

private:
    struct Message {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        std::function<void(LPARAM)> release;
    };
    CWnd* m_owner;
    std::mutex m_mutex;
    std::deque<Message> m_queue;
    bool m_asked = false; // a delivery event is on its way
};

CWnd::CWnd() : m_port(std::make_unique<Port>(this)) {
}

CWnd::~CWnd() {
    delete m_widget.data();
}

void CWnd::Attach(QWidget* widget) {
    m_widget = widget;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return OnCreate(reinterpret_cast<void*>(lParam));
    case WM_COMMAND:
        return OnCommand(wParam, lParam);
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    default:
        return 0;
    }
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam,
                       std::function<void(LPARAM)> release) {
    m_port->Post(message, wParam, lParam, std::move(release));
    return TRUE;
}

int CWnd::OnCreate(void*) {
    return 0;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    // Commands from anywhere in the main window take the one route through the frame.
    if (auto* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd()))
        return frame->OnCmdMsg(static_cast<UINT>(wParam & 0xFFFF));
    return OnCmdMsg(static_cast<UINT>(wParam & 0xFFFF));
}

void CWnd::OnClose() {
    DestroyWindow();
}

namespace {
const char* const kPendingMinimize = "kestroPendingMinimize";

// An X window manager ignores a request to iconify a window it has not mapped yet, as with the
// main window shown and minimized at once at start-up: the request waits until it is mapped.
bool DeferMinimizeUntilMapped(QWidget* widget) {
    QWindow* window = widget->windowHandle();
    if (!window || window->isExposed() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    widget->setProperty(kPendingMinimize, true);
    auto* wait = new QTimer(widget);
    wait->setInterval(20);
    int tries = 0;
    QObject::connect(wait, &QTimer::timeout, widget, [wait, widget, window, tries]() mutable {
        if (!widget->property(kPendingMinimize).toBool() || ++tries > 250) {
            wait->deleteLater();
        } else if (window->isExposed()) {
            widget->setProperty(kPendingMinimize, false);
            widget->showMinimized();
            wait->deleteLater();
        }
    });
    wait->start();
    return true;
}
} // namespace

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (!m_widget)
        return FALSE;
    const bool wasVisible = m_widget->isVisible();
    m_widget->setProperty(kPendingMinimize, false); // the newest request wins
    switch (nCmdShow) {
    case SW_MINIMIZE:
        if (!DeferMinimizeUntilMapped(m_widget))
            m_widget->showMinimized();
        break;
    case SW_SHOWNORMAL:
        m_widget->showNormal();
        break;
    default:
        m_widget->show();
        break;
    }
    return wasVisible;
}

void CWnd::UpdateWindow() {
    if (m_widget)
        m_widget->update();
}

BOOL CWnd::SetForegroundWindow() {
    if (!m_widget)
        return FALSE;
    m_widget->raise();
    m_widget->activateWindow();
    return TRUE;
}

void CWnd::CenterWindow() {
    if (!m_widget)
        return;
    QRect area;
    if (QWidget* owner = m_widget->parentWidget())
        area = owner->window()->frameGeometry();
    else if (QScreen* screen = m_widget->screen())
        area = screen->availableGeometry();
    if (area.isValid())
        m_widget->move(area.center() - m_widget->rect().center());
}

BOOL CWnd::DestroyWindow() {
    if (!m_widget)
        return FALSE;
    SendMessage(WM_DESTROY);
    delete m_widget.data();
    return TRUE;
}

CWinApp::CWinApp(const char* lpszAppName) : m_profile(std::make_unique<Profile>()) {
    if (lpszAppName)
        m_pszAppName = QString::fromUtf8(lpszAppName);
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::AddDocTemplate(CSingleDocTemplate* pTemplate) {
    m_pTemplate.reset(pTemplate);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) const {
    for (const QString& arg : m_arguments) {
        if (info.m_strFileName.isEmpty()) {
            info.m_strFileName = arg;
            info.m_nShellCommand = CCommandLineInfo::FileOpen;
        }
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    if (!m_pTemplate)
        return FALSE;
    const QString path =
        info.m_nShellCommand == CCommandLineInfo::FileOpen ? info.m_strFileName : QString();
    if (info.m_nShellCommand == CCommandLineInfo::FileOpen && path.isEmpty())
        return FALSE;
    return m_pTemplate->OpenDocumentFile(path) != nullptr;
}

void CWinApp::OnFileNew() {
    if (m_pTemplate)
        m_pTemplate->OpenDocumentFile(QString());
}

void CWinApp::OnFileOpen() {
    const QString path = AfxGetFileName(true, QString());
    if (!path.isEmpty() && m_pTemplate)
        m_pTemplate->OpenDocumentFile(path);
}

void CWinApp::OnAppExit() {
    if (m_pMainWnd)
        m_pMainWnd->SendMessage(WM_CLOSE);
}

void CWinApp::ExitWithoutQuestions() {
    // Dialogs and message boxes close first, so that the code that opened them has returned
    // before the windows it belongs to go.
    if (CDialog* dialog = CDialog::GetActiveModal()) {
        dialog->EndDialog(IDCANCEL);
        QTimer::singleShot(0, [] {
            if (CWinApp* app = AfxGetApp())
                app->ExitWithoutQuestions();
        });
        return;
    }
    if (g_activeBox) {
        g_activeBox->done(QMessageBox::Cancel);
        QTimer::singleShot(0, [] {
            if (CWinApp* app = AfxGetApp())
                app->ExitWithoutQuestions();
        });
        return;
    }
    if (!m_pTemplate)
        return;
    // Whoever sent the signal learns from the exit status that lines were lost.
    bool lost = false;
    if (CDocument* doc = m_pTemplate->GetDocument(); doc && doc->IsModified())
        lost = !doc->SaveBeforeExit();
    m_pTemplate->CloseAllDocuments();
    m_pMainWnd = nullptr;
    AfxEndMessageLoop(lost ? 1 : 0);
}

BOOL CWinApp::OnCmdMsg(UINT nID) {
    static const CommandEntry<CWinApp> table[] = {{ID_APP_EXIT, &CWinApp::OnAppExit}};
    return DispatchCommand(this, table, nID);
}

namespace {
std::function<QDateTime()> g_clock;
}

// The wall-clock fields of local time. QDateTime's own local time reloads the time zone at
// every call, a file read per logged line; the C library's keeps it once tzset has run.
QDateTime CTime::GetCurrentTime() {
    if (g_clock)
        return g_clock();
    static const bool zoneRead = (::tzset(), true);
    (void)zoneRead;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    // With its offset from UTC given, the time needs no time-zone lookup of Qt's.
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, local.tm_sec), Qt::OffsetFromUTC,
                     static_cast<int>(local.tm_gmtoff));
}

void CTime::SetClockForTesting(std::function<QDateTime()> clock) {
    g_clock = std::move(clock);
}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

namespace {
int g_endStatus = 0; // the status the program's end asked for
} // namespace

int AfxWinMain(const QStringList& arguments) {
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    g_endStatus = 0;
    app->m_arguments = arguments;
    if (app->m_pszAppName.isEmpty())
        app->m_pszAppName = QCoreApplication::applicationName();
    int result = 1;
    if (app->InitInstance()) {
        QEventLoop loop;
        g_mainLoop = &loop;
        result = loop.exec();
        g_mainLoop = nullptr;
    }
    // Whatever is still open goes while the widgets' application still exists.
    if (CSingleDocTemplate* docTemplate = app->GetDocTemplate())
        docTemplate->CloseAllDocuments();
    const int exitCode = app->ExitInstance();
    if (result == 0)
        result = g_endStatus;
    return result != 0 ? result : exitCode;
}

quint64 AfxCurrentMessageSerial() {
    return g_messageDepth > 0 ? g_messageSerial : 0;
}

void AfxEndMessageLoop(int exitCode) {
    // Kept apart from the loop: the end may come while the loop is not running yet, or from
    // inside a nested one.
    if (g_endStatus == 0)
        g_endStatus = exitCode;
    if (g_mainLoop)
        g_mainLoop->exit(exitCode);
}

bool AfxIsHeadless() {
    return g_headless;
}

void AfxSetHeadless(bool headless) {
    g_headless = headless;
}

void AfxEcho(const QString& line) {
    kestro::Echo(line.toUtf8());
}

void AfxSetMessageBoxHook(MessageBoxHook hook) {
    g_messageBoxHook = std::move(hook);
}

int AfxMessageBox(const QString& text, UINT nType) {
    if (g_messageBoxHook)
        return g_messageBoxHook(text, nType);
    const UINT buttons = nType & 0xF;
    if (g_headless) {
        // Nobody can answer: say it, after the lines logged before it, and take the answer
        // that changes nothing.
        kestro::Note(text);
        if (buttons == MB_YESNOCANCEL)
            return IDCANCEL;
        return buttons == MB_YESNO ? IDNO : IDOK;
    }
    QMessageBox box(AfxGetMainWnd() ? AfxGetMainWnd()->GetWidget() : nullptr);
    box.setWindowTitle(AfxGetApp() ? AfxGetApp()->m_pszAppName : QStringLiteral("Kestro"));
    box.setTextFormat(Qt::PlainText); // texts may hold file names; never read them as markup
    box.setText(QString(text).replace("\r\n", "\n"));
    switch (nType & 0xF0) {
    case MB_ICONHAND:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    default:
        break;
    }
    if (buttons == MB_YESNO)
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    else if (buttons == MB_YESNOCANCEL)
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    else
        box.setStandardButtons(QMessageBox::Ok);
    QMessageBox* outer = std::exchange(g_activeBox, &box);
    const int answer = box.exec();
    g_activeBox = outer;
    switch (answer) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        return buttons == MB_OK ? IDOK : IDCANCEL;
    }
}

void AfxSetFileDialogHook(FileDialogHook hook) {
    g_fileDialogHook = std::move(hook);
}

QString AfxGetFileName(bool open, const QString& suggested) {
    if (g_fileDialogHook)
        return g_fileDialogHook(open, suggested);
    if (g_headless)
        return {};
    // The filter and default extension of the template's document string.
    QString filter;
    QString extension;
    if (CSingleDocTemplate* docTemplate = g_app ? g_app->GetDocTemplate() : nullptr) {
        filter = AfxDocStringField(docTemplate->GetResourceId(), DocString::FilterName);
        extension = AfxDocStringField(docTemplate->GetResourceId(), DocString::FilterExt);
    }
    QWidget* owner = AfxGetMainWnd() ? AfxGetMainWnd()->GetWidget() : nullptr;
    QString path = open ? QFileDialog::getOpenFileName(owner, QString(), suggested, filter)
                        : QFileDialog::getSaveFileName(owner, QString(), suggested, filter);
    if (!open && !path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += extension;
    return path;
}
