#include "log/setupdlg.h"

#include "res/resource.h"

CSetupDlg::CSetupDlg() : CDialog(IDD_SETUP, nullptr, OkCancelButtons) {
}

void CSetupDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, this, IDC_EXTENSIONS, m_strExtensions);
    DDX_Text(pDX, this, IDC_MAXEVENTS, m_strMaxEvents);
}

BOOL CSetupDlg::OnCmdMsg(UINT nID) {
    static const CommandEntry<CSetupDlg> table[] = {{IDC_RULEHELP, &CSetupDlg::OnRuleHelp}};
    return DispatchCommand(this, table, nID) || CDialog::OnCmdMsg(nID);
}

void CSetupDlg::OnRuleHelp() {
    CSfeHelpDlg help;
    help.DoModal();
}

CSfeHelpDlg::CSfeHelpDlg() : CDialog(IDD_SFEHELP, nullptr, OkButton) {
}
