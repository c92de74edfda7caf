#include "watch/eventdetailsdlg.h"

#include "res/resource.h"

#include <QDialog>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {
// Closing the window (its frame's close button, or the program closing its windows) is the
// dialog's OK, as the frame's button is on the handheld. As a Cancel it would show the same
// row again, and the walk could not be left that way at all.
class FrameCloseIsOk : public QObject {
public:
    FrameCloseIsOk(QObject* parent, CEventDetailsDlg* dlg) : QObject(parent), m_dlg(dlg) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            m_dlg->SendMessage(WM_COMMAND, IDOK);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CEventDetailsDlg* m_dlg;
};
} // namespace

CEventDetailsDlg::CEventDetailsDlg(CWnd* pParent) : CDialog(IDD_EVENTDETAILS, pParent, OkButton) {
}

BOOL CEventDetailsDlg::OnInitDialog() {
    const BOOL result = CDialog::OnInitDialog();
    if (QDialog* dialog = GetDialog())
        dialog->installEventFilter(new FrameCloseIsOk(dialog, this));
    return result;
}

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

// Whatever the user scrolled or selected, every repaint shows the description from its start
// with nothing selected.
void CEventDetailsDlg::OnPaint() {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_DESCRIPTION))) {
        QTextCursor cursor = edit->textCursor();
        cursor.movePosition(QTextCursor::Start);
        edit->setTextCursor(cursor);
        edit->ensureCursorVisible();
        edit->horizontalScrollBar()->setValue(edit->horizontalScrollBar()->minimum());
        edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->minimum());
    }
}
