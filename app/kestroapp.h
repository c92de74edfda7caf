#pragma once

#include "afxapp.h"

class CKestroApp : public CWinApp {
public:
    CKestroApp();
    BOOL InitInstance() override;
    BOOL OnCmdMsg(UINT nID) override;
    void OnAppAbout();
};
