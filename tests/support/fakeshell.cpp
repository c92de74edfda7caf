/*
 * Stands in for the shell by logging calls by name, keeping their arguments and returning results
 * the test has set. A posted change record stays in outstanding until one of three paths frees it:
 * the receiver through SHChangeNotifyFree, the callback for an undelivered message, or the
 * destructor.
 */
#include "fakeshell.h"

CFakeShell::~CFakeShell() {
    for (FILECHANGENOTIFY* record : outstanding)
        FreeChangeRecord(record);
}

BOOL CFakeShell::SHChangeNotifyRegister(HWND hwnd, const SHCHANGENOTIFYENTRY*) {
    calls.push_back(QStringLiteral("Register"));
    BOOL result = TRUE;
    // Scripted results are used up in order: with {FALSE, TRUE} the first call fails, the second
    // succeeds, and every later one succeeds by default.
    if (!registerResults.empty()) {
        result = registerResults.front();
        registerResults.erase(registerResults.begin());
    }
    if (result) {
        registered = hwnd;
        ++registrations;
    }
    return result;
}

BOOL CFakeShell::SHChangeNotifyDeregister(HWND hwnd) {
    calls.push_back(QStringLiteral("Deregister"));
    ++deregistrations;
    // Deregistering some other window is still logged and counted, but leaves the current
    // registration in place.
    if (registered == hwnd)
        registered = nullptr;
    return TRUE;
}

void CFakeShell::SHChangeNotifyFree(FILECHANGENOTIFY* pfcn) {
    calls.push_back(QStringLiteral("Free"));
    // Looks the pointer up without dereferencing it, so a second free of the same record, or a
    // null, is counted in badFrees instead of corrupting the heap.
    if (outstanding.erase(pfcn) == 0) {
        ++badFrees;
        return;
    }
    ++frees;
    FreeChangeRecord(pfcn);
}

LRESULT CFakeShell::SHNotificationAdd(const SHNOTIFICATIONDATA* pndAdd) {
    calls.push_back(QStringLiteral("NotificationAdd"));
    bubbles.push_back(*pndAdd);
    return 0;
}

LRESULT CFakeShell::SHNotificationRemove(const CLSID*, DWORD) {
    calls.push_back(QStringLiteral("NotificationRemove"));
    return 0;
}

BOOL CFakeShell::Shell_NotifyIcon(DWORD dwMessage, const NOTIFYICONDATA* pnid) {
    if (dwMessage == NIM_ADD) {
        calls.push_back(QStringLiteral("NotifyIcon add"));
        trayAdds.push_back(*pnid);
    } else if (dwMessage == NIM_MODIFY) {
        calls.push_back(QStringLiteral("NotifyIcon modify"));
        trayModifies.push_back(*pnid);
    } else {
        calls.push_back(QStringLiteral("NotifyIcon delete"));
    }
    return TRUE;
}

QString CFakeShell::SHGetDocumentsFolder(const QString&) {
    return documentsFolder;
}

void CFakeShell::NoteOwnWrite(const QString& path, const QString&) {
    calls.push_back(QStringLiteral("OwnWrite"));
    ownWrites.push_back(path);
}

bool CFakeShell::PostChange(DWORD eventId, const QString& item1, const QString& item2,
                            kestro::ProcessRef process, kestro::ServiceStampRef stamp) {
    // No record is allocated on this path, so a false result leaves nothing to free.
    if (!registered)
        return false;
    PostRecordTo(registered, eventId, item1, item2, std::move(process), std::move(stamp));
    return true;
}

FILECHANGENOTIFY* CFakeShell::PostRecordTo(HWND hwnd, DWORD eventId, const QString& item1,
                                           const QString& item2, kestro::ProcessRef process,
                                           kestro::ServiceStampRef stamp) {
    FILECHANGENOTIFY* record =
        AllocChangeRecord(eventId, item1, item2, std::move(process), std::move(stamp));
    // Entered before posting, so that the receiver's free finds the record and counts as a good
    // one.
    outstanding.insert(record);
    // The callback releases the record without touching frees or calls, which therefore reflect
    // only what the receiver did. It captures this, so the fake must outlive any message still
    // queued.
    hwnd->PostMessage(WM_FILECHANGEINFO, 0, reinterpret_cast<LPARAM>(record), [this](LPARAM l) {
        auto* undelivered = reinterpret_cast<FILECHANGENOTIFY*>(l);
        outstanding.erase(undelivered);
        FreeChangeRecord(undelivered);
    });
    // The receiver owns the record by now; once it has been freed, the pointer is good only for
    // comparison.
    return record;
}
