#pragma once

// Menus made from the program's menu resources: the menu bar's popups, a list's context menu,
// the tray icon's menu. An item sends its command to a window; the key that the window's
// accelerators give the same command stands beside it. Just before a menu shows, each item
// asks its command's update handler (the main window's route) whether it is enabled and
// whether it is checked.

#include "afxres.h"
#include "afxwin.h"

#include <QPointer>
#include <vector>

class QMenu;

class CMenu {
public:
    CMenu() = default;
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // The popup at nPos of menu resource nIDResource; its commands go to pTarget. The keys of
    // accelerator table nIDAccel (0 for none) are shown beside the items; they act only where
    // the accelerators are in force, never through this menu.
    BOOL LoadMenu(UINT nIDResource, int nPos, CWnd* pTarget, UINT nIDAccel = 0);
    // Shows the menu at a place on the screen and returns at once: nothing waits in a loop of
    // its own, so the menu cannot outlive the windows its command goes to.
    BOOL TrackPopupMenu(const QPoint& point);
    QMenu* GetMenu() const;
    void DestroyMenu();

private:
    QPointer<QMenu> m_menu;
};

// Fills a menu with the items of a menu resource, for pTarget. keys are shown beside the
// items whose commands they send; with setShortcuts they are the items' own shortcuts (the
// menu bar's), else only shown.
void AfxFillMenu(QMenu* menu, const MenuRes& res, CWnd* pTarget, const std::vector<AccelRes>& keys,
                 bool setShortcuts);
