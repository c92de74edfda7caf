// The main frame window: its menu bar, its keys, its placement, and the route of commands
// through it.

#include "afxdoc.h"
#include "afxmenu.h"
#include "afxres.h"

#include <QAction>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <set>

// The main window's widget. Its close button minimizes, as the program is meant to keep
// running unattended; only the Exit command (WM_CLOSE) ends it.
class CFrameWnd::Widget : public QMainWindow {
public:
    explicit Widget(CFrameWnd* owner) : m_owner(owner) {}

    // Shown on a display, where its user may have moved and sized it: its placement is kept.
    bool m_bShownOnDisplay = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        m_owner->ShowWindow(SW_MINIMIZE);
    }
    void showEvent(QShowEvent* event) override {
        QMainWindow::showEvent(event);
        m_bShownOnDisplay = m_bShownOnDisplay || !AfxIsHeadless();
    }

private:
    CFrameWnd* m_owner;
};

namespace {
// Where a typical line fits: the time, the event's name and a path of some length.
constexpr QSize kDefaultSize(900, 500);

// The size and place the window opens with: as kept from the last run, or the default size
// in the middle of the screen, never larger than the screen.
void PlaceAtStart(QWidget* widget) {
    QScreen* screen = widget->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    if (available.isValid()) {
        QRect placed(QPoint(), kDefaultSize.boundedTo(available.size() * 9 / 10));
        placed.moveCenter(available.center());
        widget->setGeometry(placed);
    } else {
        widget->resize(kDefaultSize);
    }
    if (CWinThread* thread = AfxGetThread()) {
        const QByteArray kept = thread->LoadWindowPlacement();
        if (!kept.isEmpty())
            widget->restoreGeometry(kept); // a placement it cannot read leaves the default
    }
}
} // namespace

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
    PlaceAtStart(widget);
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

// The keys the menu bar's items carry are theirs; the others get a shortcut of their own. A key
// bound twice would be ambiguous, and Qt would then fire neither.
void CFrameWnd::LoadAccelTable(UINT nIDResource) {
    std::set<QString> onMenus;
    for (QAction* menu : GetMainWindow()->menuBar()->actions())
        if (menu->menu())
            for (QAction* item : menu->menu()->actions())
                if (!item->shortcut().isEmpty())
                    onMenus.insert(item->shortcut().toString());
    for (const AccelRes& accel : AfxGetResources()->Accelerators(nIDResource)) {
        if (onMenus.count(QKeySequence(accel.key).toString()))
            continue;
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

BOOL CFrameWnd::OnUpdateCmdUI(CCmdUI* pCmdUI) {
    if (m_pView && m_pView->OnUpdateCmdUI(pCmdUI))
        return TRUE;
    if (CWnd::OnUpdateCmdUI(pCmdUI))
        return TRUE;
    CWinThread* app = AfxGetThread();
    return app && app->OnUpdateCmdUI(pCmdUI);
}

BOOL CFrameWnd::DestroyWindow() {
    if (!GetWidget())
        return FALSE;
    if (static_cast<Widget*>(GetWidget())->m_bShownOnDisplay && !AfxIsHeadless()) {
        if (CWinThread* thread = AfxGetThread())
            thread->StoreWindowPlacement(GetWidget()->saveGeometry());
    }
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
    // The menu and the keys share the resource id; the keys are the items' own shortcuts.
    const std::vector<AccelRes> keys = AfxGetResources()->Accelerators(nIDMenu);
    for (const MenuRes& menu : menus)
        AfxFillMenu(bar->addMenu(menu.title), menu, m_pParent, keys, true);
    return bar;
}

BOOL CCeCommandBar::AddAdornments(DWORD) {
    // The desktop's window frame carries the close and minimize buttons already.
    return m_pParent != nullptr;
}
