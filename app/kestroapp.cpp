#include "app/kestroapp.h"

#include "afxdoc.h"
#include "app/aboutdlg.h"
#include "app/autostart.h"
#include "app/kestroframe.h"
#include "log/kestrodoc.h"
#include "res/resource.h"
#include "res/resources.h"
#include "watch/kestroview.h"

#include <QCoreApplication>

// No name of its own: the application is named after its program file, and so are its
// settings. Its resources are known to the framework from the start, as a program's are.
CKestroApp::CKestroApp() : CWinApp(nullptr) {
    AfxSetResources(&KestroResources());
}

// The order is the program's start-up: settings root, template, the command line's new log
// or opened file (which creates document, frame and view and runs the initial update), then
// minimized, to run unattended.
BOOL CKestroApp::InitInstance() {
    SetRegistryKey(QStringLiteral("Tobrek\\KESTRO"));

    AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CKestroDoc),
                                          RUNTIME_CLASS(CKestroFrame), RUNTIME_CLASS(CKestroView)));

    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    if (!ProcessShellCommand(cmdInfo))
        return FALSE;

    m_pMainWnd->ShowWindow(SW_MINIMIZE);
    m_pMainWnd->UpdateWindow();
    return TRUE;
}

BOOL CKestroApp::OnCmdMsg(UINT nID) {
    static const CommandEntry<CKestroApp> table[] = {
        {ID_APP_ABOUT, &CKestroApp::OnAppAbout},
        {ID_FILE_NEW, &CKestroApp::OnFileNew},
        {ID_FILE_OPEN, &CKestroApp::OnFileOpen},
        {ID_TOOLS_STARTATLOGIN, &CKestroApp::OnStartAtLogin},
    };
    return DispatchCommand(this, table, nID) || CWinApp::OnCmdMsg(nID);
}

BOOL CKestroApp::OnUpdateCmdUI(CCmdUI* pCmdUI) {
    static const UpdateEntry<CKestroApp> table[] = {
        {ID_TOOLS_STARTATLOGIN, &CKestroApp::OnUpdateStartAtLogin},
    };
    return DispatchUpdate(this, table, pCmdUI) || CWinApp::OnUpdateCmdUI(pCmdUI);
}

void CKestroApp::OnAppAbout() {
    CAboutDlg aboutDlg;
    aboutDlg.DoModal();
}

void CKestroApp::OnStartAtLogin() {
    const bool service = AfxGetShell() && AfxGetShell()->ReadsService();
    const bool on = !kestro::IsStartAtLogin(service);
    const QByteArrayList folders =
        AfxGetShell() ? AfxGetShell()->GetWatchFolders() : QByteArrayList();
    QString why;
    if (!kestro::SetStartAtLogin(on, QCoreApplication::applicationFilePath(), folders, &why,
                                 service))
        AfxMessageBox(QStringLiteral("%1 cannot %2 at login: %3")
                          .arg(m_pszAppName,
                               on ? QStringLiteral("start") : QStringLiteral("stop starting"), why),
                      MB_ICONHAND);
}

// The check mark shows whether the entry is there, whoever put it there.
void CKestroApp::OnUpdateStartAtLogin(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(kestro::IsStartAtLogin(AfxGetShell() && AfxGetShell()->ReadsService()) ? 1
                                                                                            : 0);
}
