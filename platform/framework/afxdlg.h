#pragma once

// Modal dialogs built from the program's dialog layouts, with data exchange between members
// and controls.

#include "afxres.h"
#include "afxwin.h"

#include <QDialog>
#include <map>

class QDialogButtonBox;
class CDialog;

struct CDataExchange {
    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CDialog* m_pDlgWnd;       // the dialog whose controls are exchanged
    int m_idLastControl = -1; // the control exchanged last, which a failed check names
    bool m_bFailed = false;   // a check refused a control's text: the rest is left alone

    // Ends the exchange at the control exchanged last: it takes the focus with its text
    // selected, for the user to mend, and UpdateData returns FALSE.
    void Fail();
};

class CDialog : public CWnd {
public:
    // Which closing buttons the dialog gets below its layout; the layouts carry none.
    enum Buttons { NoButtons = 0, OkButton = 1, OkCancelButtons = 3 };

    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr,
                     Buttons buttons = OkCancelButtons);
    ~CDialog() override;

    // Runs the dialog in a modal loop, in which posted messages keep being handled. Returns
    // the end code: IDOK, IDCANCEL, whatever EndDialog gave, or -1 when it cannot be shown
    // (also while the program ends without questions).
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    QWidget* GetDlgItem(int nID) const;
    QDialog* GetDialog() const { return static_cast<QDialog*>(GetWidget()); }

    // While a dialog runs, tests reach it here to press its buttons.
    static CDialog* GetActiveModal();

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    BOOL OnCmdMsg(UINT nID) override;
    // Whether the dialog was shown before by this object, and is placed as it was left.
    bool HasKeptPlacement() const { return !m_placement.isEmpty(); }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    class Widget;
    void Build();
    QWidget* OwnerWidget() const;
    // unitX: pixels per dialog unit across, for a text's tab stops.
    QWidget* MakeControl(const DlgItemRes& item, double unitX, QWidget* page);
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    Buttons m_buttons;
    std::map<int, QWidget*> m_items;
    CDialog* m_pPreviousModal = nullptr;
    QByteArray m_placement; // the window's geometry when it was last closed
};

// Moves a text between a member and control nID, the way the exchange runs; nothing once a
// check has failed.
void DDX_Text(CDataExchange* pDX, CDialog* pDlg, int nID, QString& value);
