#include "linuxshell.h"

#include "afxmenu.h"
#include "changeevents.h"
#include "errnotext.h"
#include "outstream.h"
#include "pathtext.h"
#include "usernames.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextDocument>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

CLinuxShell::CLinuxShell(kestro::kernel::WatchScope scope) : m_scope(std::move(scope)) {
}

CLinuxShell::~CLinuxShell() {
    m_monitor.reset(); // joins the reader threads before anything they call into goes
}

BOOL CLinuxShell::SHChangeNotifyRegister(HWND hwnd, const SHCHANGENOTIFYENTRY*) {
    if (!hwnd)
        return FALSE;
    if (!m_monitor) {
        auto monitor = std::make_unique<kestro::kernel::ChangeMonitor>(
            [this](std::vector<kestro::kernel::Change>&& changes) { Receive(std::move(changes)); });
        QString summary;
        QString error;
        if (!monitor->Start(m_scope, &summary, &error)) {
            kestro::Note(QStringLiteral("cannot watch the file system: %1").arg(error));
            return FALSE;
        }
        kestro::Note(summary);
        m_watchRoot = m_scope.folders.isEmpty() ? QByteArray("/") : m_scope.folders.first();
        m_monitor = std::move(monitor);
    }
    m_window = hwnd;
    Deliver();
    return TRUE;
}

BOOL CLinuxShell::SHChangeNotifyDeregister(HWND hwnd) {
    if (m_window != hwnd)
        return FALSE;
    m_window = nullptr; // changes are held until a window registers again
    return TRUE;
}

void CLinuxShell::SHChangeNotifyFree(FILECHANGENOTIFY* pfcn) {
    FreeChangeRecord(pfcn);
    if (pfcn && m_posted > 0)
        --m_posted;
    PostHeld();
}

// The changes go straight into the packed queue, which keeps its memory however long the
// user-interface thread is busy; past kHeldLimit they are counted as lost.
void CLinuxShell::Receive(std::vector<kestro::kernel::Change>&& changes) {
    std::lock_guard lock(m_mutex);
    for (const kestro::kernel::Change& change : changes) {
        if (m_held.Size() >= kHeldLimit)
            m_heldOverflow = true;
        else
            m_held.Push(change);
    }
    if (!m_deliveryPending) {
        m_deliveryPending = true;
        QMetaObject::invokeMethod(
            this, [this] { Deliver(); }, Qt::QueuedConnection);
    }
}

CLinuxShell::WrittenState CLinuxShell::WrittenState::Of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const auto ns = [](const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
    return {st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim), path};
}

bool CLinuxShell::IsOwnWrite(const kestro::kernel::Change& change) {
    if (change.eventId == SHCNE_UPDATEITEM && !m_ownInPlaceWrites.isEmpty()) {
        const auto written = m_ownInPlaceWrites.constFind(change.item1);
        if (written != m_ownInPlaceWrites.cend()) {
            // Changed by another program since: that change is reported, and so is every
            // one after it until the next save.
            if (WrittenState::Of(written->path) == written.value())
                return true;
            m_ownInPlaceWrites.erase(written);
        }
    }
    return m_ownTempPaths.contains(change.item1) || m_ownTempPaths.contains(change.item2);
}

void CLinuxShell::Deliver() {
    {
        std::lock_guard lock(m_mutex);
        m_deliveryPending = false;
    }
    PostHeld();
}

// Posts held changes in order while the window is registered and has fewer than
// kPostedLimit records in hand; each record given back makes room for the next. The program's
// own saves are dropped here, on their way out.
void CLinuxShell::PostHeld() {
    if (!m_window)
        return;
    auto post = [this](DWORD eventId, const QString& item1, const QString& item2,
                       kestro::ProcessRef process = {}, kestro::ServiceStampRef stamp = {}) {
        FILECHANGENOTIFY* record =
            AllocChangeRecord(eventId, item1, item2, std::move(process), std::move(stamp));
        ++m_posted;
        m_window->PostMessage(WM_FILECHANGEINFO, 0, reinterpret_cast<LPARAM>(record),
                              [this](LPARAM l) {
                                  FreeChangeRecord(reinterpret_cast<FILECHANGENOTIFY*>(l));
                                  --m_posted;
                              });
    };
    kestro::kernel::Change change;
    while (m_posted < kPostedLimit && TakeHeld(&change)) {
        if (!IsOwnWrite(change))
            post(change.eventId, change.item1, change.item2, Named(change.process),
                 std::move(change.stamp));
    }
    bool empty = false;
    bool lost = false;
    {
        std::lock_guard lock(m_mutex);
        empty = m_held.Empty();
        lost = m_held.TakeLost();
        lost = std::exchange(m_heldOverflow, false) || lost;
    }
    m_lostToSay = m_lostToSay || lost;
    if (m_lostToSay && empty && m_posted < kPostedLimit) {
        m_lostToSay = false; // what was lost is said in one line, as the kernel's overflow is
        post(SHCNE_UPDATEDIR, kestro::PathToText(m_watchRoot), {});
    }
    if (m_posted == 0 && empty && m_monitor)
        m_monitor->ConsumerIdle();
}

bool CLinuxShell::AttributesProcesses() const {
    return m_monitor && m_monitor->NamesProcesses();
}

// The names of a process's users come from the user database, which may answer slowly (a
// directory service behind NSS): looked up here, on the user-interface thread, never on the
// reader's, each id once (UserName), and each process's facts named once for all its changes.
// Facts that come named (the system service's, read back from the journal: the service named
// them) keep their names.
kestro::ProcessRef CLinuxShell::Named(const kestro::ProcessRef& process) {
    if (!process || (process->uid < 0 && process->loginUid < 0) || !process->user.isEmpty() ||
        !process->login.isEmpty())
        return process;
    if (const auto done = m_named.constFind(process.get()); done != m_named.cend())
        return done->second;
    auto named = std::make_shared<kestro::ProcessFacts>(*process);
    named->user = kestro::kernel::UserName(process->uid);
    named->login = kestro::kernel::UserName(process->loginUid);
    if (m_named.size() >= kNamedLimit)
        m_named.clear();
    m_named.insert(process.get(), {process, named});
    return named;
}

bool CLinuxShell::TakeHeld(kestro::kernel::Change* change) {
    std::lock_guard lock(m_mutex);
    return m_held.Pop(change);
}

void CLinuxShell::NoteOwnWrite(const QString& path, const QString& tempPath) {
    // The companion file carries this process's id, so only this program's saves use it;
    // every change that names it, its exchange with the log included, is the save itself.
    if (!tempPath.isEmpty()) {
        // Told at every save, mostly the same name again.
        if (tempPath != m_lastOwnTempPath) {
            m_ownTempPaths.insert(kestro::PathToText(tempPath));
            m_lastOwnTempPath = tempPath;
        }
        return;
    }
    // Without a companion the save has rewritten the log itself, which the watchers report
    // as File Changed, maybe after later saves. A File Changed of the log that finds it as
    // the save left it is the save's; one that finds it changed since is another program's.
    // (A change by another program just before the save, which the save then overwrote, is
    // taken for the save's.)
    const WrittenState state = WrittenState::Of(path);
    if (state.ino != 0)
        m_ownInPlaceWrites.insert(kestro::PathToText(path), state);
}

namespace {
// A bubble is known by its class id and id together, byte for byte.
QByteArray BubbleKey(const CLSID& clsid, DWORD id) {
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << clsid.Data1 << clsid.Data2 << clsid.Data3;
    for (quint8 b : clsid.Data4)
        out << b;
    out << static_cast<quint32>(id);
    return key;
}

// The bubble's HTML as the notification service's body markup: the document and paragraph
// tags go and <br> becomes a line break; entities stay, as the service reads them. A raw line
// break is a blank in HTML and stays one here, so no text can add a line of its own.
QString NotificationBody(QString html) {
    for (const char* tag : {"<html>", "</html>", "<body>", "</body>", "<p>", "</p>"})
        html.remove(QLatin1String(tag));
    for (QChar& c : html) {
        if (c == u'\r' || c == u'\n' || c == u'\t' || c == u'\f' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    html.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    return html;
}

// Mouse messages a tray callback carries, as the shell reports them.
constexpr UINT kLButtonDblClk = 0x0203;
constexpr UINT kRButtonDown = 0x0204;
constexpr UINT kMButtonDown = 0x0207;

UINT MouseMessage(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick:
        return kLButtonDblClk;
    case QSystemTrayIcon::MiddleClick:
        return kMButtonDown;
    default:
        return kRButtonDown;
    }
}

// A tray tip goes to the tray as plain text: a tray drawn by the desktop shows it so. Qt's own
// tray (the X11 one) takes a tip that looks like markup for rich text; such a tip goes escaped.
QString TrayToolTip(const QString& tip) {
    return Qt::mightBeRichText(tip) ? AfxPlainTextToolTip(tip) : tip;
}
} // namespace

// SHNF_CRITICAL is the handheld's bubble that pops up in front; every desktop notification
// does, while a critical one would stay until dismissed instead of passing after its seconds.
LRESULT CLinuxShell::SHNotificationAdd(const SHNOTIFICATIONDATA* pndAdd) {
    if (!pndAdd)
        return 1;
    HWND sink = pndAdd->hwndSink;
    const DWORD id = pndAdd->dwID;
    const LPARAM lParam = pndAdd->lParam;
    const auto activated = [sink, id, lParam] {
        if (AfxIsWindow(sink))
            sink->PostMessage(WM_BUBBLEACTIVATE, id, lParam);
    };
    const bool queued = m_notifications.Show(
        BubbleKey(pndAdd->clsid, pndAdd->dwID), pndAdd->pszTitle, NotificationBody(pndAdd->pszHTML),
        pndAdd->hicon, static_cast<int>(pndAdd->csDuration),
        sink ? std::function<void()>(activated) : std::function<void()>());
    return queued ? 0 : 1;
}

LRESULT CLinuxShell::SHNotificationRemove(const CLSID* pclsid, DWORD dwID) {
    if (!pclsid)
        return 1;
    return m_notifications.Close(BubbleKey(*pclsid, dwID)) ? 0 : 1;
}

BOOL CLinuxShell::Shell_NotifyIcon(DWORD dwMessage, const NOTIFYICONDATA* pnid) {
    if (!pnid)
        return FALSE;
    if (dwMessage == NIM_DELETE)
        return m_trayIcons.erase(pnid->uID) > 0;
    if (dwMessage == NIM_MODIFY) {
        const auto it = m_trayIcons.find(pnid->uID);
        if (it == m_trayIcons.end())
            return FALSE;
        if (pnid->uFlags & NIF_TIP)
            it->second->setToolTip(TrayToolTip(pnid->szTip));
        if (pnid->uFlags & NIF_ICON)
            it->second->setIcon(pnid->hIcon);
        return TRUE;
    }
    if (dwMessage != NIM_ADD || m_trayIcons.count(pnid->uID))
        return FALSE;
    if (AfxIsHeadless())
        return FALSE; // no desktop will ever show it, and there is none to speak of
    const bool trayNow = QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayNow && !m_noTrayReported) {
        m_noTrayReported = true;
        kestro::Note(QStringLiteral("this desktop has no system tray now; the window stays "
                                    "reachable through the desktop's window list."));
    }
    // Made and shown even without a tray: Qt docks it as soon as a tray starts, which at
    // login may well be after this program.
    auto icon = std::make_unique<QSystemTrayIcon>(pnid->hIcon);
    if (pnid->uFlags & NIF_TIP)
        icon->setToolTip(TrayToolTip(pnid->szTip));
    if (pnid->pContextMenu && pnid->pContextMenu->GetMenu())
        icon->setContextMenu(pnid->pContextMenu->GetMenu());
    if (pnid->uFlags & NIF_MESSAGE) {
        HWND window = pnid->hWnd;
        const UINT message = pnid->uCallbackMessage;
        const UINT id = pnid->uID;
        QObject::connect(icon.get(), &QSystemTrayIcon::activated, this,
                         [window, message, id](QSystemTrayIcon::ActivationReason reason) {
                             window->PostMessage(message, id,
                                                 static_cast<LPARAM>(MouseMessage(reason)));
                         });
    }
    icon->show();
    m_trayIcons[pnid->uID] = std::move(icon);
    return trayNow ? TRUE : FALSE;
}

namespace {
QString WithoutFinalSlash(QString folder) {
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

// 0 when the folder is there and can be written into, the reason otherwise.
int WritableFolder(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return ::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Creates the folder and those above it as needed.
int MakeWritableFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        if (::mkdir(path.left(end).constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return WritableFolder(path);
}

// The home folder: HOME, or where the user database puts it when HOME is not set (a service
// started without it), never the root of the file system.
QString HomeFolder() {
    if (!qEnvironmentVariableIsEmpty("HOME"))
        return QDir::homePath();
    const passwd* user = ::getpwuid(::geteuid());
    return user && user->pw_dir && *user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
}
} // namespace

// The log needs a folder it can write into: the Documents folder, else the home folder.
QString CLinuxShell::SHGetDocumentsFolder(const QString&) {
    const QString home = HomeFolder();
    const QString documents =
        qEnvironmentVariableIsEmpty("HOME")
            ? (home.isEmpty() ? QString() : home + QStringLiteral("/Documents"))
            : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const int documentsError = documents.isEmpty() ? ENOENT : MakeWritableFolder(documents);
    if (documentsError == 0)
        return WithoutFinalSlash(documents);
    const int homeError = home.isEmpty() ? ENOENT : WritableFolder(QFile::encodeName(home));
    if (homeError == 0) {
        kestro::Note(QStringLiteral("cannot use the Documents folder %1 (%2); the log goes into "
                                    "the home folder %3 instead.")
                         .arg(kestro::PathToText(documents), kestro::ErrnoText(documentsError),
                              kestro::PathToText(home)));
        return WithoutFinalSlash(home);
    }
    kestro::Note(QStringLiteral("there is no folder for the log file: cannot use the Documents "
                                "folder %1 (%2), nor the home folder %3 (%4).")
                     .arg(kestro::PathToText(documents), kestro::ErrnoText(documentsError),
                          kestro::PathToText(home), kestro::ErrnoText(homeError)));
    return {};
}
