// The main frame window: its menu bar, its keys, and the route of commands through it.

#include "afxdoc.h"
#include "afxres.h"

#include <QAction>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>

// The main window's widget. Its close button minimizes, as the program is meant to keep
// running unattended; only the Exit command (WM_CLOSE) ends it.
class CFrameWnd::Widget : public QMainWindow {
public:
    explicit Widget(CFrameWnd* owner) : m_owner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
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
    m_pTemplate = pTemplate;
    m_pDocument = pDocument;
    CREATESTRUCT cs;
    cs.style = 0x00CF0000; // WS_OVERLAPPEDWINDOW
    cs.lpszName = AfxDocStringField(nIDResource, DocString::WindowTitle);
    if (!PreCreateWindow(cs))
        return FALSE;
    auto* widget = new Widget(this);
    widget->setWindowTitle(cs.lpszName);
    widget->setWindowIcon(AfxGetResources()->Icon(nIDResource));
    widget->resize(560, 420);
    // Without a display nobody sees the window; drawing it offscreen at every line would only
    // cost time.
    widget->setUpdatesEnabled(!AfxIsHeadless());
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
    CWinThread* app = AfxGetThread();
    return app && app->OnCmdMsg(nID);
}

BOOL CFrameWnd::DestroyWindow() {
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
    CWinThread* app = AfxGetThread();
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
