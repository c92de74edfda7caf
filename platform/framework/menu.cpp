// Menus from menu resources, with their commands, keys, check marks and update handlers.

#include "afxmenu.h"

#include <QAction>
#include <QMenu>

namespace {
// Each item with a command asks its update handler, as the menu is about to show.
void UpdateItems(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        const UINT id = action->data().toUInt();
        if (id == 0)
            continue;
        CCmdUI state(id);
        if (!AfxUpdateCmdUI(&state))
            continue;
        action->setEnabled(state.m_bEnabled);
        if (state.m_nCheck >= 0) {
            action->setCheckable(true);
            action->setChecked(state.m_nCheck != 0);
        }
    }
}
} // namespace

void AfxFillMenu(QMenu* menu, const MenuRes& res, CWnd* pTarget, const std::vector<AccelRes>& keys,
                 bool setShortcuts) {
    for (const MenuItemRes& item : res.items) {
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.text);
        action->setData(item.id);
        for (const AccelRes& key : keys) {
            if (key.id != item.id)
                continue;
            if (setShortcuts) {
                action->setShortcut(QKeySequence(key.key));
            } else {
                // Shown beside the text, as a shortcut would be, without being one.
                action->setText(item.text + u'\t' +
                                QKeySequence(key.key).toString(QKeySequence::NativeText));
            }
            break;
        }
        // Posted, as a menu's command arrives once the menu has closed: the command may
        // well end the window, and with it the menu.
        const UINT id = item.id;
        QObject::connect(action, &QAction::triggered, menu, [pTarget, id] {
            if (AfxIsWindow(pTarget))
                pTarget->PostMessage(WM_COMMAND, id);
        });
    }
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { UpdateItems(menu); });
}

CMenu::~CMenu() {
    DestroyMenu();
}

BOOL CMenu::LoadMenu(UINT nIDResource, int nPos, CWnd* pTarget, UINT nIDAccel) {
    DestroyMenu();
    const std::vector<MenuRes> menus = AfxGetResources()->Menu(nIDResource);
    if (nPos < 0 || static_cast<size_t>(nPos) >= menus.size())
        return FALSE;
    const MenuRes& res = menus[static_cast<size_t>(nPos)];
    // A popup of its own, not a child of a window: the window it is for may be minimized,
    // and the menu goes with this object.
    m_menu = new QMenu(res.title);
    AfxFillMenu(m_menu, res, pTarget,
                nIDAccel ? AfxGetResources()->Accelerators(nIDAccel) : std::vector<AccelRes>{},
                false);
    return TRUE;
}

BOOL CMenu::TrackPopupMenu(const QPoint& point) {
    if (!m_menu)
        return FALSE;
    m_menu->popup(point);
    return TRUE;
}

void CMenu::DestroyMenu() {
    delete m_menu.data();
}

QMenu* CMenu::GetMenu() const {
    return m_menu.data();
}
