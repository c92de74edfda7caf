#pragma once

// The shell services the program calls: change notifications, the tray icon, alert bubbles
// and the Documents folder. One interface; the Linux shell and a fake for tests implement it.

#include "afxwin.h"
#include "processfacts.h"
#include "servicestamp.h"

#include <QByteArrayList>
#include <QIcon>
#include <QString>

constexpr UINT WM_FILECHANGEINFO = 0x8101;

struct SHCHANGENOTIFYENTRY {
    DWORD dwEventMask;
    const char16_t* pszWatchDir;
    BOOL fRecursive;
};

struct FILECHANGEINFO {
    DWORD cbSize;
    DWORD wEventId;
    DWORD uFlags;
    const char16_t* dwItem1; // zero-terminated path, or null
    const char16_t* dwItem2;
    DWORD dwAttributes;
    qint64 ftModified;
    DWORD nFileSize;
};

// One change, as posted with WM_FILECHANGEINFO in lParam. The receiver owns it and hands it to
// SHChangeNotifyFree after the last use of its texts.
struct FILECHANGENOTIFY {
    DWORD dwRefCount;
    FILECHANGEINFO fci;
    // The process behind the change, where the scope can tell (see AttributesProcesses); null
    // where it cannot, and for changes that no process makes (mounts, disks, shares).
    kestro::ProcessRef process;
    // For a line of the system service read back from the journal (--service): its own
    // instant and level, and where it is in the journal; null for every other change.
    kestro::ServiceStampRef stamp;
};

// Allocates a record with its texts in one block; an empty text gives a null item.
FILECHANGENOTIFY* AllocChangeRecord(DWORD eventId, const QString& item1, const QString& item2,
                                    kestro::ProcessRef process = {},
                                    kestro::ServiceStampRef stamp = {});
void FreeChangeRecord(FILECHANGENOTIFY* record);

class CMenu;

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATA {
    DWORD cbSize = 0;
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    QIcon hIcon;
    QString szTip; // plain text, whatever it holds; with NIF_TIP
    // The icon's context menu, kept by the caller until the icon is deleted; null for none.
    // Desktops that draw the tray themselves ask for the menu rather than for a click.
    CMenu* pContextMenu = nullptr;
};

struct CLSID {
    quint32 Data1;
    quint16 Data2;
    quint16 Data3;
    quint8 Data4[8];
    friend bool operator==(const CLSID&, const CLSID&) = default;
};

constexpr DWORD SHNP_INFORM = 0x1B1;
constexpr DWORD SHNF_CRITICAL = 0x2;

// Posted to a bubble's hwndSink when its user activates it (clicks it, or picks its default
// action): wParam the bubble's id, lParam its lParam.
constexpr UINT WM_BUBBLEACTIVATE = 0x8102;

struct SHNOTIFICATIONDATA {
    DWORD cbStruct = 0;
    DWORD dwID = 0;
    DWORD npPriority = 0;
    DWORD csDuration = 0; // seconds
    QIcon hicon;
    DWORD grfFlags = 0;
    CLSID clsid{};
    HWND hwndSink = nullptr;
    QString pszHTML;
    QString pszTitle;
    LPARAM lParam = 0;
};

class CShell {
public:
    virtual ~CShell() = default;

    // From a successful registration on, one WM_FILECHANGEINFO per change is posted to the
    // window. A null entry means every event on every path.
    virtual BOOL SHChangeNotifyRegister(HWND hwnd, const SHCHANGENOTIFYENTRY* pshcne) = 0;
    virtual BOOL SHChangeNotifyDeregister(HWND hwnd) = 0;
    virtual void SHChangeNotifyFree(FILECHANGENOTIFY* pfcn) = 0;

    virtual LRESULT SHNotificationAdd(const SHNOTIFICATIONDATA* pndAdd) = 0;
    virtual LRESULT SHNotificationRemove(const CLSID* pclsid, DWORD dwID) = 0;
    virtual BOOL Shell_NotifyIcon(DWORD dwMessage, const NOTIFYICONDATA* pnid) = 0;

    // The Documents folder of the volume, without a final separator; empty when unknown.
    virtual QString SHGetDocumentsFolder(const QString& volume) = 0;

    // The folders watched as the command line named them (--watch), made absolute, byte for
    // byte; empty when the scope is the default one.
    virtual QByteArrayList GetWatchFolders() const = 0;

    // Whether the changes of this scope can name the process behind them (fanotify can,
    // inotify cannot): only then does the program show a process at all. Known once the first
    // registration has started the watching, which chooses how changes are read.
    virtual bool AttributesProcesses() const { return false; }

    // Whether the changes are the system service's lines read back from the journal
    // (--service) rather than the file system's own; then, before the first registration,
    // the program says where to go on: after the line at cursor (empty: the newest of this
    // boot), with at most `newest` lines of history.
    virtual bool ReadsService() const { return false; }
    virtual void ResumeService(const QByteArray& cursor, int newest) {
        Q_UNUSED(cursor);
        Q_UNUSED(newest);
    }

    // The framework's save tells which files it writes (the log and the temporary file it
    // exchanges with it, before writing; or the log alone, with an empty tempPath, once it
    // has rewritten it in place), so the program's own save is not reported back as changes.
    virtual void NoteOwnWrite(const QString& path, const QString& tempPath) = 0;
};

CShell* AfxGetShell();
void AfxSetShell(CShell* shell);
