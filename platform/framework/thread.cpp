// The user-interface thread: its main window and its message loop, and how the loop ends.

#include "afxwin.h"

#include <QEventLoop>

namespace {
CWinThread* g_thread = nullptr;
QEventLoop* g_mainLoop = nullptr;
int g_endStatus = 0; // the status the end asked for
bool g_ended = false;
bool g_ending = false; // ending without questions
} // namespace

CWinThread::CWinThread() {
    g_thread = this;
    g_endStatus = 0;
    g_ended = false;
    g_ending = false;
}

CWinThread::~CWinThread() {
    if (g_thread == this)
        g_thread = nullptr;
}

int CWinThread::Run() {
    // An end asked for before the loop runs (while starting) still ends it.
    if (!g_ended) {
        QEventLoop loop;
        g_mainLoop = &loop;
        loop.exec();
        g_mainLoop = nullptr;
    }
    return g_endStatus;
}

CWinThread* AfxGetThread() {
    return g_thread;
}

CWnd* AfxGetMainWnd() {
    return g_thread ? g_thread->m_pMainWnd : nullptr;
}

void AfxEndMessageLoop(int exitCode) {
    // Kept apart from the loop: the end may come while the loop is not running yet, or from
    // inside a nested one.
    if (g_endStatus == 0)
        g_endStatus = exitCode;
    g_ended = true;
    if (g_mainLoop)
        g_mainLoop->exit(exitCode);
}

void AfxSetEnding() {
    g_ending = true;
}

bool AfxIsEnding() {
    return g_ending;
}
