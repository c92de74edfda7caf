#pragma once

#include "afxlist.h"
#include "afxmenu.h"
#include "logrecord.h"
#include "shell.h"

#include <optional>
#include <vector>

class CKestroDoc;

// Identifies the program's alert bubbles, for adding and removing them.
inline constexpr CLSID CLSID_KestroAlert{
    0x6b657374, 0x726f, 0x4b41, {0x80, 0x1a, 0x4c, 0x65, 0x72, 0x74, 0x00, 0x01}};

// The event list, newest line on top, and the window the shell's change notifications and the
// tray icon's taps arrive at.
class CKestroView : public CListView {
    DECLARE_DYNCREATE(CKestroView)

public:
    CKestroView();
    ~CKestroView() override;
    CKestroDoc* GetDocument() const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnInitialUpdate() override;
    void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override;

    void SetTrayIcon(BOOL bAdd);
    void ShowAlertBubble(QString displayText);

    void OnClick(NMHDR* pNMHDR, LRESULT* pResult);
    void OnReturn(NMHDR* pNMHDR, LRESULT* pResult);
    void OnRClick(NMHDR* pNMHDR, LRESULT* pResult);

    // Commands of the list's and the tray icon's menus, and Ctrl+C.
    BOOL OnCmdMsg(UINT nID) override;
    void OnEditCopy();
    void OnViewDetails();
    void OnViewShowWindow();

    CImageList m_imageList;
    BOOL m_bListening = FALSE;

protected:
    BOOL OnChildNotify(const NMHDR& header, LRESULT* pResult) override;

private:
    void OnFileChangeInfo(FILECHANGENOTIFY* record);
    CListCtrl::Item Row(const QString& text, int image, const kestro::ProcessRef& process);
    // The logged record a change makes, or none where the rules do not log it.
    std::optional<kestro::LogRecord> RecordOf(const FILECHANGENOTIFY* record);
    void RunDetailsWalk(LRESULT* pResult);
    // The tray icon's tip: the program's name and the newest line.
    NOTIFYICONDATA TrayIconData(UINT flags);
    QString TrayTip() const;
    void UpdateTrayTip();

    CMenu m_listMenu;
    CMenu m_trayMenu;
    bool m_bTipDue = false; // the newest line is not in the tray icon's tip yet
    // The process of the newest row that has one, and the texts made of it for its row.
    kestro::ProcessRef m_rowProcess;
    QStringList m_rowCells;
    QString m_rowTip;

    // Notifications that arrive while an automatic save runs (in a message box's loop) wait
    // until the line that started the save is shown, so the list keeps the log's order.
    int m_nSaving = 0;
    std::vector<LPARAM> m_deferred;
};
