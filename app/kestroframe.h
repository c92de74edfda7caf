/*
 * Frame window the document template creates by runtime class; it owns the menu bar.
 */
#pragma once

#include "afxdoc.h"

class CKestroFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CKestroFrame)

public:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;

protected:
    int OnCreate(void* lpCreateStruct) override;

private:
    CCeCommandBar m_wndCommandBar;
};
