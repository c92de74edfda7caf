/*
 * Saves and loads documents, routes commands, and builds and tears down the document, frame and
 * view as a group. CSingleDocTemplate::OpenDocumentFile makes the document and the frame, and
 * LoadFrame's WM_CREATE then has the template make the view, so the template and document pointers
 * must be in place before that message. A save goes from DoSave through OnSaveDocument, which
 * serializes into memory, to DoSaveDocument, which writes the disk. Menu entries and accelerators
 * both turn into WM_COMMAND messages sent to the frame.
 */
#include "afxdoc.h"

#include "afxfile.h"
#include "afxres.h"
#include "outstream.h"
#include "pathtext.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QSaveFile>
#include <QShortcut>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

void CArchive::Write(const void* data, qint64 size) {
    // The first failure sticks: later writes do nothing, so a caller can write everything and ask
    // Failed() once at the end.
    if (m_failed)
        return;
    // Memory just grows, while a device must take the full count: 60 bytes accepted out of 100 is
    // a failure.
    if (m_bytes)
        m_bytes->append(static_cast<const char*>(data), size);
    else if (m_device->write(static_cast<const char*>(data), size) != size)
        m_failed = true;
}

void CArchive::Write(const QByteArray& bytes) {
    // QByteArray is implicitly shared, so this assignment only takes a reference. It is right only
    // while the target is empty; with bytes already gathered it would replace them, so those
    // writes are appended instead.
    if (m_bytes && m_bytes->isEmpty() && !m_failed)
        *m_bytes = bytes;
    else
        Write(bytes.constData(), bytes.size());
}

// The saver takes the companion away: it holds the save before last.
CDocument::~CDocument() = default;

BOOL CDocument::OnNewDocument() {
    // With the path empty, the next DoFileSave asks for a file name instead of writing over the
    // previous document's file.
    m_strPathName.clear();
    SetModifiedFlag(FALSE);
    return TRUE;
}

namespace {
// A path as a message shows it: no file name can break the message's line.
QString PathText(const QString& path) {
    return kestro::PathToText(QFile::encodeName(path));
}
} // namespace

BOOL CDocument::OnOpenDocument(const QString& path) {
    QString error;
    const int fd = AfxOpenRegularFile(path, &error);
    if (fd < 0) {
        AfxMessageBox(QStringLiteral("Cannot open the file \"%1\": %2.").arg(PathText(path), error),
                      MB_ICONEXCLAMATION);
        return FALSE;
    }
    QFile file;
    // On success the QFile owns the descriptor and closes it when it goes out of scope; a failed
    // open leaves it with this function.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    CArchive ar(&file, CArchive::load);
    Serialize(ar);
    // Cleared after Serialize, so that changes flagged while loading do not count as the user's
    // edits.
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The framework runs the sequence, the document says how its bytes reach the disk.
BOOL CDocument::OnSaveDocument(const QString& path) {
    // The document is serialized completely before the disk is touched. The path is not recorded
    // here; DoSave does that once this returns TRUE.
    QByteArray bytes;
    CArchive ar(&bytes);
    Serialize(ar);
    const QString error = DoSaveDocument(path, bytes);
    if (!error.isEmpty()) {
        ReportSaveError(path, error);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

// In one step, through a temporary file beside it that replaces it; never into a FIFO or a
// device, which a regular file would replace.
QString CDocument::DoSaveDocument(const QString& path, const QByteArray& bytes) {
    struct stat st {};
    // lstat looks at the name itself, not at what a link leads to. Links are let through because
    // QSaveFile writes to the file they point to, and a name that does not exist yet passes too,
    // as lstat fails on it.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode))
        return AfxNotRegularText(st.st_mode);
    QSaveFile file(path);
    // The steps stop at the first failure. Without a commit QSaveFile discards its temporary file,
    // so the old contents stay as they were.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

void CDocument::ReportSaveError(const QString& path, const QString& reason) {
    ShowSaveError(QStringLiteral("Cannot save the file \"%1\": %2.\r\n%3")
                      .arg(PathText(path), reason,
                           m_bEnding ? QStringLiteral("The unsaved changes are lost.")
                                     : QStringLiteral("The changes are kept in memory.")));
}

void CDocument::ShowSaveError(const QString& text) const {
    if (!m_bEnding) {
        AfxMessageBox(text, MB_ICONEXCLAMATION);
        return;
    }
    // The program ends because it was told to (a signal, the session's end): a box would hold
    // up the end until somebody clicks it, and nobody may be there to.
    kestro::Note(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
}

BOOL CDocument::SaveBeforeExit() {
    m_bEnding = true;
    const BOOL saved = DoFileSave();
    m_bEnding = false;
    return saved;
}

void CDocument::Serialize(CArchive&) {
}

// TRUE means the caller may drop the current contents: nothing was modified, the user declined to
// save, or the save succeeded. After a Yes, a failed save or a dismissed file name prompt gives
// FALSE, just as Cancel does, so the closing or opening stops.
BOOL CDocument::SaveModified() {
    if (!IsModified())
        return TRUE;
    const QString name = m_strPathName.isEmpty() ? m_strTitle : QFileInfo(m_strPathName).fileName();
    switch (AfxMessageBox(QStringLiteral("Save changes to %1?").arg(name),
                          MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDCANCEL:
        return FALSE;
    case IDYES:
        return DoFileSave();
    default:
        return TRUE;
    }
}

BOOL CDocument::DoFileSave() {
    return DoSave(m_strPathName);
}

BOOL CDocument::DoSave(const QString& path) {
    QString target = path;
    if (target.isEmpty()) {
        // Save As arrives with an empty path while m_strPathName still holds the current file,
        // which is passed along to the prompt. For a document never saved both are empty.
        target = AfxGetFileName(false, m_strPathName);
        if (target.isEmpty())
            return FALSE;
    }
    if (!OnSaveDocument(target))
        return FALSE;
    // Set only after a successful save, so a failed Save As leaves the document tied to its former
    // file.
    SetPathName(target);
    return TRUE;
}

void CDocument::OnFileSave() {
    DoFileSave();
}

void CDocument::OnFileSaveAs() {
    DoSave(QString());
}

BOOL CDocument::OnCmdMsg(UINT nID) {
    static const CommandEntry<CDocument> table[] = {
        {ID_FILE_SAVE, &CDocument::OnFileSave},
        {ID_FILE_SAVE_AS, &CDocument::OnFileSaveAs},
    };
    return DispatchCommand(this, table, nID);
}

void CDocument::SetPathName(const QString& path, BOOL) {
    // Kept absolute, so a later change of working directory cannot redirect a save: notes.txt
    // given in /tmp is stored as /tmp/notes.txt.
    m_strPathName = QFileInfo(path).absoluteFilePath();
}

CView::~CView() {
    // The document may point to another view by now, so the link is cleared only if it is this
    // one. This reads the document, which therefore has to outlive its view.
    if (m_pDocument && m_pDocument->m_pView == this)
        m_pDocument->m_pView = nullptr;
}

void CView::OnInitialUpdate() {
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, LPARAM, CObject*) {
}

BOOL CView::OnCmdMsg(UINT nID) {
    if (CWnd::OnCmdMsg(nID))
        return TRUE;
    return m_pDocument && m_pDocument->OnCmdMsg(nID);
}

// The main window's widget. Its close button minimizes, as the program is meant to keep
// running unattended; only the Exit command (WM_CLOSE) ends it.
class CFrameWnd::Widget : public QMainWindow {
public:
    explicit Widget(CFrameWnd* owner) : m_owner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // An ignored close event keeps Qt from closing the window.
        event->ignore();
        m_owner->ShowWindow(SW_MINIMIZE);
    }

private:
    CFrameWnd* m_owner;
};

CFrameWnd::~CFrameWnd() = default;

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT&) {
    return TRUE;
}

QMainWindow* CFrameWnd::GetMainWindow() const {
    return static_cast<QMainWindow*>(GetWidget());
}

BOOL CFrameWnd::LoadFrame(UINT nIDResource, CSingleDocTemplate* pTemplate, CDocument* pDocument) {
    // Both are stored before WM_CREATE is sent, as OnCreate calls the template through
    // m_pTemplate.
    m_pTemplate = pTemplate;
    m_pDocument = pDocument;
    CREATESTRUCT cs;
    cs.style = 0x00CF0000; // WS_OVERLAPPEDWINDOW
    cs.lpszName = AfxDocStringField(nIDResource, DocString::WindowTitle);
    // Runs before any widget exists, so a refusal needs no cleanup, and a title changed in cs is
    // the one the window gets.
    if (!PreCreateWindow(cs))
        return FALSE;
    auto* widget = new Widget(this);
    widget->setWindowTitle(cs.lpszName);
    widget->setWindowIcon(AfxGetResources()->Icon(nIDResource));
    widget->resize(560, 420);
    // Without a display nobody sees the window; drawing it offscreen at every line would only
    // cost time.
    widget->setUpdatesEnabled(!AfxIsHeadless());
    // The widget must be attached before WM_CREATE: CreateView puts the view into it as the
    // central widget.
    Attach(widget);
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    LoadAccelTable(nIDResource);
    return TRUE;
}

int CFrameWnd::OnCreate(void*) {
    m_pView = m_pTemplate->CreateView(this);
    return m_pView ? 0 : -1;
}

void CFrameWnd::LoadAccelTable(UINT nIDResource) {
    for (const AccelRes& accel : AfxGetResources()->Accelerators(nIDResource)) {
        // The shortcut is a child of the frame's widget and goes with it, so its handler cannot
        // run on a frame whose window is gone.
        auto* shortcut = new QShortcut(QKeySequence(accel.key), GetWidget());
        const UINT id = accel.id;
        QObject::connect(shortcut, &QShortcut::activated, GetWidget(),
                         [this, id] { SendMessage(WM_COMMAND, id); });
    }
}

BOOL CFrameWnd::OnCmdMsg(UINT nID) {
    if (m_pView && m_pView->OnCmdMsg(nID))
        return TRUE;
    if (CWnd::OnCmdMsg(nID))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(nID);
}

BOOL CFrameWnd::DestroyWindow() {
    // No widget means the window was never made or is already gone, which lets CloseAllDocuments
    // call this for a half-built frame.
    if (!GetWidget())
        return FALSE;
    // The frame hears of its end first, then its view, as the windows go parent first.
    SendMessage(WM_DESTROY);
    if (m_pView)
        m_pView->DestroyWindow();
    delete GetWidget();
    return TRUE;
}

void CFrameWnd::OnClose() {
    if (m_pDocument && !m_pDocument->SaveModified())
        return;
    CWinApp* app = AfxGetApp();
    // Taken before the closing, which resets m_pMainWnd and deletes this frame; afterwards only
    // the local values are used.
    const bool wasMain = app && app->m_pMainWnd == this;
    // Deletes this frame, its view and the document; nothing here may touch them after.
    m_pTemplate->CloseAllDocuments();
    if (wasMain)
        AfxEndMessageLoop();
}

BOOL CCeCommandBar::Create(CFrameWnd* pParent, DWORD dwStyle, UINT) {
    m_pParent = pParent;
    m_dwStyle = dwStyle;
    return pParent && pParent->GetMainWindow();
}

QMenuBar* CCeCommandBar::InsertMenuBar(UINT nIDMenu, unsigned short) {
    const std::vector<MenuRes> menus = AfxGetResources()->Menu(nIDMenu);
    // Create has to come first, as it supplies the parent whose menu bar is filled here.
    if (!m_pParent || menus.empty())
        return nullptr;
    QMenuBar* bar = m_pParent->GetMainWindow()->menuBar();
    CFrameWnd* frame = m_pParent;
    for (const MenuRes& menu : menus) {
        QMenu* popup = bar->addMenu(menu.title);
        for (const MenuItemRes& item : menu.items) {
            if (item.id == 0) {
                popup->addSeparator();
                continue;
            }
            QAction* action = popup->addAction(item.text);
            action->setData(item.id);
            const UINT id = item.id;
            // The menu bar is the connection's context, so the captured frame is no longer called
            // once the bar is destroyed with the window.
            QObject::connect(action, &QAction::triggered, bar,
                             [frame, id] { frame->SendMessage(WM_COMMAND, id); });
        }
    }
    return bar;
}

BOOL CCeCommandBar::AddAdornments(DWORD) {
    // The desktop's window frame carries the close and minimize buttons already.
    return m_pParent != nullptr;
}

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* pDocClass,
                                       const CRuntimeClass* pFrameClass,
                                       const CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass),
      m_pViewClass(pViewClass) {
}

CSingleDocTemplate::~CSingleDocTemplate() {
    CloseAllDocuments();
}

CView* CSingleDocTemplate::CreateView(CFrameWnd* pFrame) {
    auto* view = dynamic_cast<CView*>(m_pViewClass->CreateObject());
    if (!view)
        return nullptr;
    // Linked in both directions before Create, so the view can already reach its document there.
    // If Create fails, deleting the view clears the document's link again.
    view->m_pDocument = m_pDocument;
    if (m_pDocument)
        m_pDocument->m_pView = view;
    if (!view->Create(pFrame)) {
        delete view;
        return nullptr;
    }
    pFrame->GetMainWindow()->setCentralWidget(view->GetWidget());
    return view;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const QString& path) {
    CWinApp* app = AfxGetApp();
    // One document object serves all openings: the first call creates it with its frame, later
    // ones load into the same object after offering to save it.
    const bool created = m_pDocument == nullptr;
    if (created) {
        m_pDocument = dynamic_cast<CDocument*>(m_pDocClass->CreateObject());
        m_pFrame = dynamic_cast<CFrameWnd*>(m_pFrameClass->CreateObject());
        if (!m_pDocument || !m_pFrame || !m_pFrame->LoadFrame(m_nIDResource, this, m_pDocument)) {
            AfxMessageBox(QStringLiteral("Kestro cannot create its main window."), MB_ICONHAND);
            CloseAllDocuments();
            return nullptr;
        }
    } else if (!m_pDocument->SaveModified()) {
        return nullptr;
    }

    const bool ok =
        path.isEmpty() ? m_pDocument->OnNewDocument() : m_pDocument->OnOpenDocument(path);
    if (!ok) {
        // Only a failed first opening tears everything down; otherwise the existing window and
        // document object stay.
        if (created)
            CloseAllDocuments();
        return nullptr;
    }
    if (!path.isEmpty())
        m_pDocument->SetPathName(path);

    if (created && app && !app->m_pMainWnd)
        app->m_pMainWnd = m_pFrame;
    // The view is refreshed after the document has its contents, on later openings as well as the
    // first.
    if (CView* view = m_pFrame->GetActiveView())
        view->OnInitialUpdate();
    if (created)
        m_pFrame->ShowWindow(SW_SHOW);
    m_pFrame->SetForegroundWindow();
    return m_pDocument;
}

// Works from any stage of construction and can be repeated: missing parts are skipped and both
// pointers end up null, so the destructor may call it after OnClose has.
void CSingleDocTemplate::CloseAllDocuments() {
    if (m_pFrame) {
        CFrameWnd* frame = m_pFrame;
        // Cleared first, so code run by the window's destruction already gets null from
        // GetFrame().
        m_pFrame = nullptr;
        frame->DestroyWindow();
        // The view goes before the document, since its destructor still reads the document.
        delete frame->m_pView;
        frame->m_pView = nullptr;
        if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == frame)
            app->m_pMainWnd = nullptr;
        delete frame;
    }
    delete m_pDocument;
    m_pDocument = nullptr;
}
