#include "app/kestroframe.h"

#include "res/resource.h"

IMPLEMENT_DYNCREATE(CKestroFrame)

BOOL CKestroFrame::PreCreateWindow(CREATESTRUCT& cs) {
    return CFrameWnd::PreCreateWindow(cs) != 0;
}

// The view first (the base creates it), then the menu bar with its one "Tools" menu.
int CKestroFrame::OnCreate(void* lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1)
        return -1;
    if (!m_wndCommandBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR))
        return -1;
    if (!m_wndCommandBar.InsertMenuBar(IDR_MAINFRAME, 0xFFFF))
        return -1;
    if (!m_wndCommandBar.AddAdornments(0))
        return -1;
    m_wndCommandBar.SetBarStyle(m_wndCommandBar.GetBarStyle() | CBRS_TOOLTIPS | CBRS_FLYBY |
                                CBRS_SIZE_FIXED);
    return 0;
}
