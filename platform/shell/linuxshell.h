#pragma once

// The shell on Linux: changes from the kernel's file-system interfaces, the tray icon, desktop
// notifications and the Documents folder.

#include "changemonitor.h"
#include "changequeue.h"
#include "notifications.h"
#include "shell.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSystemTrayIcon>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CLinuxShell : public QObject, public CShell {
public:
    explicit CLinuxShell(kestro::kernel::WatchScope scope);
    ~CLinuxShell() override;

    // Watching starts with the first registration, so that the scope is crawled once.
    BOOL SHChangeNotifyRegister(HWND hwnd, const SHCHANGENOTIFYENTRY* pshcne) override;
    BOOL SHChangeNotifyDeregister(HWND hwnd) override;
    void SHChangeNotifyFree(FILECHANGENOTIFY* pfcn) override;
    LRESULT SHNotificationAdd(const SHNOTIFICATIONDATA* pndAdd) override;
    LRESULT SHNotificationRemove(const CLSID* pclsid, DWORD dwID) override;
    BOOL Shell_NotifyIcon(DWORD dwMessage, const NOTIFYICONDATA* pnid) override;
    QString SHGetDocumentsFolder(const QString& volume) override;
    QByteArrayList GetWatchFolders() const override { return m_scope.folders; }
    // Known once the first registration has started watching; false before.
    bool AttributesProcesses() const override;
    bool ReadsService() const override { return m_scope.service.on; }
    void ResumeService(const QByteArray& cursor, int newest) override {
        m_scope.service.cursor = cursor;
        m_scope.service.newest = newest;
    }
    void NoteOwnWrite(const QString& path, const QString& tempPath) override;

    // Changes held while no window is registered, or while the window is behind; past it
    // they are counted as lost and reported as one Folder Changed line.
    static constexpr size_t kHeldLimit = 1 << 20;
    // Records posted to the window and not yet given back: the rest wait, packed, until the
    // window catches up.
    static constexpr int kPostedLimit = 256;

private:
    void Receive(std::vector<kestro::kernel::Change>&& changes); // reader thread
    void Deliver();                                              // user-interface thread
    void PostHeld();
    bool TakeHeld(kestro::kernel::Change* change);
    bool IsOwnWrite(const kestro::kernel::Change& change);
    kestro::ProcessRef Named(const kestro::ProcessRef& process);

    kestro::kernel::WatchScope m_scope;
    std::unique_ptr<kestro::kernel::ChangeMonitor> m_monitor;
    QByteArray m_watchRoot;
    HWND m_window = nullptr;

    // The reader thread puts changes straight into the packed queue: while the user-interface
    // thread is busy they wait there, not in memory of their own.
    std::mutex m_mutex;
    kestro::kernel::ChangeQueue m_held; // guarded by m_mutex
    bool m_heldOverflow = false;        // guarded by m_mutex
    bool m_deliveryPending = false;     // guarded by m_mutex

    bool m_lostToSay = false; // changes were lost: one line says so once the queue is empty
    int m_posted = 0;         // records posted and not yet freed
    QSet<QString> m_ownTempPaths;
    QString m_lastOwnTempPath;
    // Logs that a save rewrote in place, and how each looked right after: a File Changed of
    // one that still looks so is the save's own.
    struct WrittenState {
        static WrittenState Of(const QString& path); // ino 0 when it cannot be looked at
        quint64 ino = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        QString path; // as the save named it
        bool operator==(const WrittenState&) const = default;
    };
    QHash<QString, WrittenState> m_ownInPlaceWrites;
    // Processes with the names of their users, by the facts the reader handed on (kept here,
    // so that no other facts take their address meanwhile).
    static constexpr qsizetype kNamedLimit = 1024;
    QHash<const kestro::ProcessFacts*, std::pair<kestro::ProcessRef, kestro::ProcessRef>> m_named;

    std::map<UINT, std::unique_ptr<QSystemTrayIcon>> m_trayIcons;
    bool m_noTrayReported = false;
    DesktopNotifications m_notifications;
};
