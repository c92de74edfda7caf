// The template that makes document, frame and view together, and takes them down in order.

#include "afxdoc.h"

#include <QMainWindow>

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* pDocClass,
                                       const CRuntimeClass* pFrameClass,
                                       const CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass),
      m_pViewClass(pViewClass) {
}

QString CSingleDocTemplate::GetDocString(DocString field) const {
    return AfxDocStringField(m_nIDResource, field);
}

CSingleDocTemplate::~CSingleDocTemplate() {
    CloseAllDocuments();
}

CView* CSingleDocTemplate::CreateView(CFrameWnd* pFrame) {
    auto* view = dynamic_cast<CView*>(m_pViewClass->CreateObject());
    if (!view)
        return nullptr;
    // Both links are set before Create, so the view can reach its document while its window is
    // being made. If Create fails, deleting the view clears the document's link again through its
    // destructor.
    view->m_pDocument = m_pDocument;
    if (m_pDocument)
        m_pDocument->m_pView = view;
    if (!view->Create(pFrame)) {
        delete view;
        return nullptr;
    }
    // The main window takes ownership of the view's widget, while the view object itself remains
    // to be deleted by CloseAllDocuments.
    pFrame->GetMainWindow()->setCentralWidget(view->GetWidget());
    return view;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const QString& path) {
    CWinThread* app = AfxGetThread();
    // The template holds one document at a time: the first call builds document, frame and view,
    // and later calls load into the same ones after offering to save.
    const bool created = m_pDocument == nullptr;
    if (created) {
        m_pDocument = dynamic_cast<CDocument*>(m_pDocClass->CreateObject());
        m_pFrame = dynamic_cast<CFrameWnd*>(m_pFrameClass->CreateObject());
        if (m_pDocument)
            m_pDocument->m_pDocTemplate = this;
        // LoadFrame sends WM_CREATE, whose handler calls back into CreateView, so m_pDocument must
        // be set by now.
        if (!m_pDocument || !m_pFrame || !m_pFrame->LoadFrame(m_nIDResource, this, m_pDocument)) {
            AfxMessageBox(QStringLiteral("%1 cannot create its main window.")
                              .arg(GetDocString(DocString::WindowTitle)),
                          MB_ICONHAND);
            CloseAllDocuments();
            return nullptr;
        }
    } else if (!m_pDocument->SaveModified()) {
        return nullptr;
    }

    const bool ok =
        path.isEmpty() ? m_pDocument->OnNewDocument() : m_pDocument->OnOpenDocument(path);
    if (!ok) {
        // Only what this call built is taken down; a window that was already open stays.
        if (created)
            CloseAllDocuments();
        return nullptr;
    }
    if (!path.isEmpty())
        m_pDocument->SetPathName(path);

    if (created && app && !app->m_pMainWnd)
        app->m_pMainWnd = m_pFrame;
    // The view is updated after the document has its contents and path, and before a new frame is
    // first shown.
    if (CView* view = m_pFrame->GetActiveView())
        view->OnInitialUpdate();
    if (created)
        m_pFrame->ShowWindow(SW_SHOW);
    m_pFrame->SetForegroundWindow();
    return m_pDocument;
}

// Copes with a half-built set, as after a failed LoadFrame. The document goes last because the
// view's destructor still reaches into it. With both pointers null again, the next
// OpenDocumentFile builds anew.
void CSingleDocTemplate::CloseAllDocuments() {
    if (m_pFrame) {
        CFrameWnd* frame = m_pFrame;
        // Cleared before the window is destroyed, so a nested call finds no frame to delete twice.
        m_pFrame = nullptr;
        frame->DestroyWindow();
        delete frame->m_pView;
        frame->m_pView = nullptr;
        if (CWinThread* app = AfxGetThread(); app && app->m_pMainWnd == frame)
            app->m_pMainWnd = nullptr;
        delete frame;
    }
    delete m_pDocument;
    m_pDocument = nullptr;
}
