#include "watch/eventdetailsdlg.h"

#include "res/resource.h"

#include <QPlainTextEdit>

CEventDetailsDlg::CEventDetailsDlg(CWnd* pParent) : CDialog(IDD_EVENTDETAILS, pParent, OkButton) {}

void CEventDetailsDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, this, IDC_LEVEL, m_strLevel);
    DDX_Text(pDX, this, IDC_DATETIME, m_strDateTime);
    DDX_Text(pDX, this, IDC_DESCRIPTION, m_strDescription);
}

BOOL CEventDetailsDlg::OnCmdMsg(UINT nID) {
    static const CommandEntry<CEventDetailsDlg> table[] = {
        {IDC_PREVIOUS, &CEventDetailsDlg::OnPrevious},
        {IDC_NEXT, &CEventDetailsDlg::OnNext},
    };
    return DispatchCommand(this, table, nID) || CDialog::OnCmdMsg(nID);
}

void CEventDetailsDlg::OnPrevious() {
    EndDialog(kPrevious);
}

void CEventDetailsDlg::OnNext() {
    EndDialog(kNext);
}

// Whatever the user scrolled, every repaint shows the description from its start.
void CEventDetailsDlg::OnPaint() {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_DESCRIPTION))) {
        QTextCursor cursor = edit->textCursor();
        cursor.movePosition(QTextCursor::Start);
        edit->setTextCursor(cursor);
        edit->ensureCursorVisible();
    }
}
