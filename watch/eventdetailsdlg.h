#pragma once

#include "afxdlg.h"

// One row's level, date and time and description; Previous and Next end it with their codes,
// OK ends the walk.
class CEventDetailsDlg : public CDialog {
public:
    static constexpr int kPrevious = 6;
    static constexpr int kNext = 7;

    explicit CEventDetailsDlg(CWnd* pParent = nullptr);
    QString m_strLevel;
    QString m_strDateTime;
    QString m_strDescription;

    void OnPrevious();
    void OnNext();

protected:
    // Shows the description from its start, each time a row is shown (not at every repaint,
    // which would take the text away from under a user scrolling it).
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCmdMsg(UINT nID) override;
};
