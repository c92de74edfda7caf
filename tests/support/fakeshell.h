#pragma once

// A shell for tests: it records every call, answers as told, and posts change records exactly
// as the real shell does (owned by the receiver, freed through SHChangeNotifyFree).

#include "shell.h"

#include <set>
#include <vector>

class CFakeShell : public CShell {
public:
    ~CFakeShell() override;

    BOOL SHChangeNotifyRegister(HWND hwnd, const SHCHANGENOTIFYENTRY* pshcne) override;
    BOOL SHChangeNotifyDeregister(HWND hwnd) override;
    void SHChangeNotifyFree(FILECHANGENOTIFY* pfcn) override;
    LRESULT SHNotificationAdd(const SHNOTIFICATIONDATA* pndAdd) override;
    LRESULT SHNotificationRemove(const CLSID* pclsid, DWORD dwID) override;
    BOOL Shell_NotifyIcon(DWORD dwMessage, const NOTIFYICONDATA* pnid) override;
    QString SHGetDocumentsFolder(const QString& volume) override;
    QByteArrayList GetWatchFolders() const override { return watchFolders; }
    void NoteOwnWrite(const QString& path, const QString& tempPath) override;

    // Posts one change to the registered window; false when none is registered.
    bool PostChange(DWORD eventId, const QString& item1 = {}, const QString& item2 = {},
                    kestro::ProcessRef process = {}, kestro::ServiceStampRef stamp = {});
    bool AttributesProcesses() const override { return attributesProcesses; }
    bool ReadsService() const override { return readsService; }
    void ResumeService(const QByteArray& cursor, int newest) override {
        resumedCursor = cursor;
        resumedNewest = newest;
        calls.push_back(QStringLiteral("ResumeService"));
    }
    // Posts a record to a window whether registered or not (lParam 0 when null is wanted).
    FILECHANGENOTIFY* PostRecordTo(HWND hwnd, DWORD eventId, const QString& item1,
                                   const QString& item2, kestro::ProcessRef process = {},
                                   kestro::ServiceStampRef stamp = {});

    // Every call in order: "Register", "Deregister", "Free", "NotificationAdd",
    // "NotificationRemove", "NotifyIcon add", "NotifyIcon modify", "NotifyIcon delete",
    // "OwnWrite".
    std::vector<QString> calls;
    int registrations = 0; // successful ones
    int deregistrations = 0;
    int frees = 0;
    int badFrees = 0;                  // records the shell never handed out, or freed twice
    std::vector<BOOL> registerResults; // consumed front first; TRUE when empty
    HWND registered = nullptr;
    QString documentsFolder;
    std::vector<SHNOTIFICATIONDATA> bubbles;
    std::vector<NOTIFYICONDATA> trayAdds;
    std::vector<NOTIFYICONDATA> trayModifies;
    QByteArrayList watchFolders;
    bool attributesProcesses = false;
    bool readsService = false;
    QByteArray resumedCursor;
    int resumedNewest = -1; // ResumeService not called
    std::vector<QString> ownWrites;

    // Records posted and not yet freed.
    std::set<FILECHANGENOTIFY*> outstanding;
};
