#pragma once

#include "afxdlg.h"

// Edits the rule text and the maximum number of lines.
class CSetupDlg : public CDialog {
public:
    CSetupDlg();
    QString m_strExtensions;
    QString m_strMaxEvents;

    void OnRuleHelp();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCmdMsg(UINT nID) override;
};

// The page of help on the rule syntax.
class CSfeHelpDlg : public CDialog {
public:
    CSfeHelpDlg();
};
