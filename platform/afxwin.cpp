#include "platform/afxwin.h"

#include "platform/afxdlg.h"
#include "platform/afxdoc.h"
#include "res/resource.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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

// Profile strings: an ini file per application below the user's configuration folder,
// "<config>/<root>/<application>.conf", one group per section. Every read checks the file so
// that a value edited by hand applies at its next use, without reparsing the file each time:
// the file is kept open and looked at with fstat, which costs no path walk, and opened anew
// when it was replaced (its old inode has no links left). A file changed within the last
// moments is compared by content, as its time stamp may not move between two quick writes.
struct CWinApp::Profile {
    // A time stamp this close to now may still be followed by a change that keeps it: the
    // file system's clock moves in ticks.
    static bool Recent(const timespec& stamp) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const qint64 ns =
            (now.tv_sec - stamp.tv_sec) * 1000000000LL + (now.tv_nsec - stamp.tv_nsec);
        return ns < 100 * 1000000LL;
    }

    QString path;
    std::unique_ptr<QSettings> settings;
    QByteArray content;
    struct stat seen {};
    bool seenRecent = false; // read within a tick of a change: compare the content next time
    bool exists = false;
    int fd = -1;
    quint64 lookedInMessage = 0; // the message in whose handling the file was last looked at
    struct Known {
        QString section;
        QString entry;
        QVariant value;
    };
    std::vector<Known> values; // read from settings since it was made

    ~Profile() {
        Close();
        CloseFolder();
    }
    void Close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    bool Look(struct stat* st) {
        if (fd >= 0 && ::fstat(fd, st) == 0 && st->st_nlink > 0)
            return true;
        Close();
        if (StillAbsent())
            return false;
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            CloseFolder();
            return ::fstat(fd, st) == 0;
        }
        WatchNearestFolder();
        return false;
    }

    // Without a settings file, the nearest folder on its way that exists is looked at instead:
    // creating the file, or a folder towards it, changes that folder's time stamp.
    int folderFd = -1;
    struct stat folderSeen {};
    bool folderSeenRecent = false;

    void CloseFolder() {
        if (folderFd >= 0)
            ::close(folderFd);
        folderFd = -1;
    }
    bool StillAbsent() const {
        struct stat st {};
        return folderFd >= 0 && ::fstat(folderFd, &st) == 0 && st.st_nlink > 0 &&
               st.st_mtim.tv_sec == folderSeen.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == folderSeen.st_mtim.tv_nsec && !folderSeenRecent &&
               !Recent(st.st_mtim);
    }
    void WatchNearestFolder() {
        CloseFolder();
        for (QString folder = QFileInfo(path).path(); !folder.isEmpty();) {
            folderFd =
                ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folderFd >= 0) {
                if (::fstat(folderFd, &folderSeen) != 0)
                    CloseFolder();
                // Seen within a tick of a change, the stamp proves nothing later on.
                folderSeenRecent = folderFd >= 0 && Recent(folderSeen.st_mtim);
                return;
            }
            const QString parent = QFileInfo(folder).path();
            if (parent == folder)
                return;
            folder = parent;
        }
    }

    QSettings& Fresh() {
        // One look per message: a handler that reads a setting at every test of a loop sees
        // the file as it was when its message arrived, and costs one status call, not many.
        if (settings && g_messageDepth > 0 && lookedInMessage == g_messageSerial)
            return *settings;
        lookedInMessage = g_messageDepth > 0 ? g_messageSerial : 0;
        struct stat st {};
        const bool nowExists = Look(&st);
        bool changed = !settings || nowExists != exists;
        if (!changed && nowExists) {
            changed = st.st_ino != seen.st_ino || st.st_size != seen.st_size ||
                      st.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
                      st.st_mtim.tv_nsec != seen.st_mtim.tv_nsec;
            if (!changed && (seenRecent || Recent(st.st_mtim))) {
                changed = ReadContent() != content;
                // Read again a tick after its last change, the content is settled.
                seenRecent = seenRecent && Recent(st.st_mtim);
            }
        }
        if (changed) {
            values.clear();
            settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
            content = nowExists ? ReadContent() : QByteArray();
            seen = st;
            seenRecent = nowExists && Recent(st.st_mtim);
            exists = nowExists;
        }
        return *settings;
    }

    QByteArray ReadContent() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

CWinApp::CWinApp(const char* lpszAppName) : m_profile(std::make_unique<Profile>()) {
    if (lpszAppName)
        m_pszAppName = QString::fromUtf8(lpszAppName);
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::SetRegistryKey(const QString& key) {
    m_registryKey = key;
    m_profile = std::make_unique<Profile>();
    m_profile->path = ProfileFilePath();
}

QString CWinApp::ProfileFilePath() const {
    QString root = m_registryKey;
    root.replace(u'\\', u'/');
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + root +
           u'/' + m_pszAppName + QStringLiteral(".conf");
}

QString CWinApp::GetProfileString(const QString& section, const QString& entry,
                                  const QString& defaultValue) {
    if (m_profile->path.isEmpty())
        m_profile->path = ProfileFilePath();
    QSettings& settings = m_profile->Fresh();
    auto& values = m_profile->values;
    auto known = std::find_if(values.cbegin(), values.cend(), [&](const Profile::Known& k) {
        return k.entry == entry && k.section == section;
    });
    if (known == values.cend()) {
        values.push_back({section, entry, settings.value(section + u'/' + entry)});
        known = values.cend() - 1;
    }
    const QVariant& value = known->value;
    if (!value.isValid())
        return defaultValue;
    // An unquoted value with commas, as a user may type it into the file, reads as a list;
    // joined again it is the text that was typed, less blanks around the commas.
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return value.toStringList().join(u',');
    return value.toString();
}

BOOL CWinApp::WriteProfileString(const QString& section, const QString& entry,
                                 const QString& value) {
    if (m_profile->path.isEmpty())
        m_profile->path = ProfileFilePath();
    QSettings& settings = m_profile->Fresh();
    settings.setValue(section + u'/' + entry, value);
    settings.sync();
    const bool written = settings.status() == QSettings::NoError;
    m_profile->settings.reset(); // the next read takes the file as written
    return written;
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

namespace {
// Echoed lines gather in one buffer that goes out before the program waits for anything, and
// whenever it holds 64 KiB: a reader sees every line as soon as the burst it belongs to is
// handled, at one write per burst instead of one per line.
QByteArray g_echo;
bool g_echoClosed = false;

void FlushEcho() {
    qsizetype done = 0;
    while (done < g_echo.size() && !g_echoClosed) {
        const ssize_t n = ::write(STDOUT_FILENO, g_echo.constData() + done,
                                  static_cast<size_t>(g_echo.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Nobody reads any more: the log file still gets every line.
            g_echoClosed = true;
            std::fprintf(stderr,
                         "Kestro: standard output is closed (%s); the lines go on into "
                         "the log file only.\n",
                         n < 0 ? std::strerror(errno) : "nothing written");
            std::fflush(stderr);
        }
        done += std::max<ssize_t>(n, 0);
    }
    g_echo.truncate(0);
}
} // namespace

void AfxEcho(const QString& line) {
    static const bool hooked = [] {
        std::atexit(FlushEcho);
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, FlushEcho);
        return true;
    }();
    (void)hooked;
    if (g_echoClosed)
        return;
    g_echo += line.toUtf8();
    g_echo += '\n';
    if (g_echo.size() >= 65536 || !QAbstractEventDispatcher::instance())
        FlushEcho();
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
        FlushEcho();
        std::fprintf(stderr, "Kestro: %s\n", qPrintable(QString(text).replace("\r\n", " ")));
        std::fflush(stderr);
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
    // The filter and default extension of the document string.
    const QString filter = QStringLiteral("LogFiles (*.txt)");
    QWidget* owner = AfxGetMainWnd() ? AfxGetMainWnd()->GetWidget() : nullptr;
    QString path = open ? QFileDialog::getOpenFileName(owner, QString(), suggested, filter)
                        : QFileDialog::getSaveFileName(owner, QString(), suggested, filter);
    if (!open && !path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".txt");
    return path;
}
