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
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCmdMsg(UINT nID) override;
    void OnPaint() override;
};
