#include "watch/eventdetailsdlg.h"

#include "res/resource.h"

#include <QDialog>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScreen>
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

// First shown, the dialog is wider than its layout, so that a path takes fewer lines; within
// the screen it is on.
void OpenWide(QDialog* dialog) {
    dialog->adjustSize();
    QSize size(dialog->width() * 2, dialog->height() * 5 / 4);
    if (const QScreen* screen = dialog->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    dialog->resize(size.expandedTo(dialog->minimumSizeHint()));
}
} // namespace

CEventDetailsDlg::CEventDetailsDlg(CWnd* pParent) : CDialog(IDD_EVENTDETAILS, pParent, OkButton) {
}

BOOL CEventDetailsDlg::OnInitDialog() {
    const BOOL result = CDialog::OnInitDialog();
    QDialog* dialog = GetDialog();
    if (!dialog)
        return result;
    dialog->installEventFilter(new FrameCloseIsOk(dialog, this));
    if (!HasKeptPlacement())
        OpenWide(dialog);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_DESCRIPTION))) {
        edit->moveCursor(QTextCursor::Start);
        edit->verticalScrollBar()->setValue(0);
    }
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
