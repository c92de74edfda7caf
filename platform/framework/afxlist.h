#pragma once

// A report list with headed columns and small icons, kept in the order the program gives it
// (row 0 on top; inserting at 0 moves every row down), and the view that is one.

#include "afxdoc.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <memory>
#include <vector>

class QTreeView;

class CImageList {
public:
    // Cuts the bitmap into images cx pixels wide (logical pixels: a bitmap drawn for a high
    // density screen keeps its sharpness); in a bitmap without transparency of its own the
    // mask colour becomes transparent.
    BOOL Create(UINT nBitmapID, int cx, int nGrow, QColor crMask);
    void DeleteImageList() { m_images.clear(); }
    int GetImageCount() const { return static_cast<int>(m_images.size()); }
    QPixmap GetImage(int i) const;

private:
    std::vector<QPixmap> m_images;
};

constexpr int LVSIL_SMALL = 1;
constexpr int LVCFMT_LEFT = 0;
constexpr int LVNI_SELECTED = 0x2;
constexpr UINT LVIS_FOCUSED = 0x1;
constexpr UINT LVIS_SELECTED = 0x2;
constexpr DWORD LVS_REPORT = 0x1;
constexpr DWORD LVS_SINGLESEL = 0x4;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT NM_RETURN = static_cast<UINT>(-4);
constexpr UINT NM_RCLICK = static_cast<UINT>(-5);
// The width that makes a column fill what the other columns leave of the list's width.
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;

struct NMHDR {
    HWND hwndFrom;
    UINT idFrom;
    UINT code;
};
// NM_RCLICK (a right click, or the keyboard's menu key): the row it is on, -1 for none, and
// where a menu for it goes, on the screen.
struct NMITEMACTIVATE : NMHDR {
    int iItem;
    QPoint ptAction;
};

class CListCtrl {
public:
    explicit CListCtrl(QTreeView* view);
    ~CListCtrl();
    CListCtrl(const CListCtrl&) = delete;
    CListCtrl& operator=(const CListCtrl&) = delete;

    // A row: its text (column 0) and icon, and what the program keeps with it.
    struct Item {
        QString text;
        int image = 0;
        QStringList subItems;             // the texts of columns 1, 2, ...
        QString tipLines;                 // what the row's tooltip shows below its text
        std::shared_ptr<const void> data; // the program's own, never looked into here
    };

    int GetItemCount() const;
    BOOL DeleteItem(int nItem);
    BOOL DeleteAllItems();
    int InsertItem(int nItem, Item item);
    int InsertItem(int nItem, const QString& text, int nImage) {
        return InsertItem(nItem, Item{text, nImage, {}, {}, {}});
    }
    QString GetItemText(int nItem, int nSubItem) const;
    int GetItemImage(int nItem) const; // -1 when there is no such row
    // What the program keeps with the row; null when there is no such row.
    std::shared_ptr<const void> GetItemData(int nItem) const;

    BOOL DeleteColumn(int nCol);
    int InsertColumn(int nCol, const QString& heading, int nFormat, int nWidth, int nSubItem);
    int GetColumnCount() const;
    QString GetColumnHeading(int nCol) const;
    // The width shown; without a display, the width asked for.
    int GetColumnWidth(int nCol) const;
    // LVSCW_AUTOSIZE_USEHEADER: the column (one at a time) fills what the others leave of the
    // list's width and follows its resizing, never narrower than it was; dragging its right
    // edge gives width to the column after it, or takes width from it.
    BOOL SetColumnWidth(int nCol, int cx);

    CImageList* GetImageList(int nImageList) const;
    CImageList* SetImageList(CImageList* pImageList, int nImageList);
    DWORD GetExtendedStyle() const { return m_dwExStyle; }
    DWORD SetExtendedStyle(DWORD dwNewStyle);

    int GetNextItem(int nItem, int nFlags) const;
    // A selection that SetItemState leaves on another row than the top one is moved.
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);

    // Until the selection is moved (by the user's keys or mouse, or by SetItemState), the top
    // row is the selected and current one, as rows come in above it; emptied, the list keeps
    // its top row selected again.
    void KeepTopRowSelected();
    // The user moved the selection: it stays where it is from now on.
    void SelectionMoved();

    // The view, showing every row (a batch not yet shown is shown first).
    QTreeView* GetView() const {
        AnnounceRows();
        return m_view;
    }

private:
    class Model;
    class ResizeWatch;
    void PaintRowsInBatches();
    bool BatchUpdates();
    void AnnounceRows() const;
    void SelectTopRow() const;
    int FillingColumn() const;
    void FitFillingColumn();
    void ColumnResized(int nCol, int oldWidth, int newWidth);

    QTreeView* m_view;
    Model* m_model;
    QPointer<ResizeWatch> m_resizeWatch; // fits the filling column to the list's width
    bool m_bFitting = false;             // the filling column is being fitted
    DWORD m_dwExStyle = 0;
    QElapsedTimer m_sinceRowAdded;   // rows that come close together are a burst
    bool m_bInBurst = false;         // the newest row came within a burst
    QPointer<QTimer> m_announce;     // shows the batch at the next turn of the event loop
    bool m_bKeepTopSelected = false; // KeepTopRowSelected was asked for
    bool m_bSelectionMoved = false;  // since the list was last emptied
};

class CListView : public CView {
public:
    CListView();
    ~CListView() override;
    CListCtrl& GetListCtrl() const { return *m_list; }

    BOOL Create(CFrameWnd* pParent) override;
    DWORD GetStyle() const { return m_dwStyle; }
    void SetStyle(DWORD dwStyle);

protected:
    // The list's own notifications (a click, Enter, a right click), handed back to the view.
    virtual BOOL OnChildNotify(const NMHDR& header, LRESULT* pResult);

private:
    class Widget;
    std::unique_ptr<CListCtrl> m_list;
    DWORD m_dwStyle = 0;
};
