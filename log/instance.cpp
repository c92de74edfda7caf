#include "log/instance.h"

#include "afxwin.h"
#include "log/loglock.h"
#include "outstream.h"
#include "pathtext.h"

namespace kestro {
namespace {

int g_status = -1;

// A running program that is busy (a burst, a save on a slow disk) answers once its loop comes
// round; a sanitizer build on a loaded machine takes many times longer than a user's.
constexpr int kAnswerTimeoutMs = 20000;

} // namespace

void EndStartBesideRunning(const QString& log, qint64 holderPid) {
    if (!AfxIsHeadless() && LogLock::AskHolderToShow(log, kAnswerTimeoutMs)) {
        g_status = 0;
        return;
    }
    const QString running = holderPid > 0
                                ? QStringLiteral("another Kestro (process %1)").arg(holderPid)
                                : QStringLiteral("another Kestro");
    Note(QStringLiteral("%1 is already running with the log %2%3; this start ends.")
             .arg(running, PathToText(log),
                  AfxIsHeadless() ? QString() : QStringLiteral(" and did not show its window")));
    g_status = 1;
}

int StartEndedBesideRunning() {
    return g_status;
}

bool ShowWindowToSecondStart() {
    CWnd* main = AfxGetMainWnd();
    if (AfxIsHeadless() || !main)
        return false;
    main->ShowWindow(SW_SHOWNORMAL);
    main->SetForegroundWindow();
    return true;
}

} // namespace kestro
