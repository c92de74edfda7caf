#include "log/setupdlg.h"

#include "res/resource.h"
#include "settingsparse.h"

CSetupDlg::CSetupDlg() : CDialog(IDD_SETUP, nullptr, OkCancelButtons) {
}

void CSetupDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, this, IDC_EXTENSIONS, m_strExtensions);
    DDX_Text(pDX, this, IDC_MAXEVENTS, m_strMaxEvents);
    // An emptied or zero field would be stored as typed and read as 10, cutting the log to ten
    // lines at the next event without a word.
    if (pDX->m_bSaveAndValidate && kestro::RequestedMaxEvents(m_strMaxEvents) < 1) {
        AfxMessageBox(QStringLiteral("Maximum Events must be a number of 1 or more: the log keeps "
                                     "that many of the newest events."),
                      MB_ICONEXCLAMATION);
        pDX->Fail();
    }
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
