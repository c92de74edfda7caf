#pragma once

#include "afxapp.h"

class CKestroApp : public CWinApp {
public:
    CKestroApp();
    BOOL InitInstance() override;
    BOOL OnCmdMsg(UINT nID) override;
    BOOL OnUpdateCmdUI(CCmdUI* pCmdUI) override;
    void OnAppAbout();
    // Writes or removes the desktop's autostart entry for the program as it runs now.
    void OnStartAtLogin();
    void OnUpdateStartAtLogin(CCmdUI* pCmdUI);
};
