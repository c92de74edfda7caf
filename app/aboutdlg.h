/*
 * Declares the About box, which takes no data from its caller.
 */
#pragma once

#include "afxdlg.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

protected:
    BOOL OnInitDialog() override;
};
