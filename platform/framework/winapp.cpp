// The application object: command line, the main message loop and the program's end.

#include "afxapp.h"
#include "afxdlg.h"
#include "afxdoc.h"
#include "afxprofile.h"
#include "afxres.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
CWinApp* g_app = nullptr;
} // namespace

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
    const QString path =
        m_pTemplate
            ? AfxGetFileName(true, QString(), m_pTemplate->GetDocString(DocString::FilterName),
                             m_pTemplate->GetDocString(DocString::FilterExt))
            : QString();
    if (!path.isEmpty() && m_pTemplate)
        m_pTemplate->OpenDocumentFile(path);
}

void CWinApp::OnAppExit() {
    if (m_pMainWnd)
        m_pMainWnd->SendMessage(WM_CLOSE);
}

void CWinApp::ExitWithoutQuestions() {
    // Whatever is open (dialogs, message boxes, file dialogs) closes first, and nothing opens
    // any more: the code that opened them returns before the windows it belongs to go. A
    // dialog run again by that code (the details walk after a Cancel) does not open.
    AfxSetEnding();
    bool closed = false;
    if (CDialog* dialog = CDialog::GetActiveModal()) {
        dialog->EndDialog(IDCANCEL);
        closed = true;
    }
    closed = AfxEndActiveMessageBox() || closed;
    closed = AfxEndActiveFileDialog() || closed;
    if (closed) {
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

void CWinApp::BeginMessage() {
    m_profile->BeginMessage();
}

void CWinApp::EndMessage() {
    m_profile->EndMessage();
}

CWinApp* AfxGetApp() {
    return g_app;
}

int AfxWinMain(const QStringList& arguments) {
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    app->m_arguments = arguments;
    if (app->m_pszAppName.isEmpty())
        app->m_pszAppName = QCoreApplication::applicationName();
    const int result = app->InitInstance() ? app->Run() : 1;
    // Whatever is still open goes while the widgets' application still exists.
    if (CSingleDocTemplate* docTemplate = app->GetDocTemplate())
        docTemplate->CloseAllDocuments();
    const int exitCode = app->ExitInstance();
    return result != 0 ? result : exitCode;
}
