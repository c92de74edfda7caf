// The view that is a list: the list control's widget, which turns the user's clicks, Enter and
// right clicks into notifications to the view.

#include "afxlist.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeView>
#include <utility>

// The list control's widget: a click (also on empty space, which clears the selection as a
// list control does), Enter and a right click become notifications to the view.
class CListView::Widget : public QTreeView {
public:
    explicit Widget(CListView* owner) : m_owner(owner) {}

protected:
    // What the user points at or moves to is a row the view shows: rows of a batch not yet
    // shown are shown first, so that a row's place in the view is its place in the list.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
            m_owner->GetListCtrl().GetView();
        return QTreeView::event(event);
    }
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::ContextMenu ||
            event->type() == QEvent::Wheel)
            m_owner->GetListCtrl().GetView();
        return QTreeView::viewportEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        ByUser([&] {
            if (!indexAt(event->position().toPoint()).isValid())
                clearSelection();
            QTreeView::mousePressEvent(event);
        });
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        ByUser([&] { QTreeView::mouseMoveEvent(event); });
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        ByUser([&] { QTreeView::mouseReleaseEvent(event); });
        if (event->button() == Qt::LeftButton)
            Notify(NM_CLICK);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            Notify(NM_RETURN);
            return;
        }
        ByUser([&] { QTreeView::keyPressEvent(event); });
    }
    // A right click selects the row under it first, as in a list control; the menu key
    // stands for the current row.
    void contextMenuEvent(QContextMenuEvent* event) override {
        QModelIndex index = currentIndex();
        QPoint at = event->globalPos();
        if (event->reason() == QContextMenuEvent::Keyboard) {
            at = viewport()->mapToGlobal(visualRect(index).center());
        } else {
            index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
            if (index.isValid())
                ByUser([&] {
                    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
                });
        }
        NMITEMACTIVATE item{};
        item.hwndFrom = m_owner;
        item.code = NM_RCLICK;
        item.iItem = index.isValid() ? index.row() : -1;
        item.ptAction = at;
        LRESULT result = 0;
        m_owner->OnChildNotify(item, &result);
        event->accept();
    }

private:
    // Runs an input handler of the view's; a selection it changed is the user's from now on.
    // The notifications to the program (which may run a dialog's loop, in which rows come in)
    // are sent outside it.
    template <class Handler> void ByUser(Handler&& handler) {
        const auto placement = [this] {
            const QItemSelectionModel* selection = selectionModel();
            return selection ? std::pair(selection->currentIndex(), selection->selection())
                             : std::pair(QModelIndex(), QItemSelection());
        };
        const auto before = placement();
        handler();
        if (placement() != before)
            m_owner->GetListCtrl().SelectionMoved();
    }
    void Notify(UINT code) {
        LRESULT result = 0;
        m_owner->OnChildNotify(NMHDR{m_owner, 0, code}, &result);
    }
    CListView* m_owner;
};

CListView::CListView() = default;

CListView::~CListView() {
    m_list.reset();
}

BOOL CListView::Create(CFrameWnd*) {
    auto* widget = new Widget(this);
    Attach(widget);
    m_list = std::make_unique<CListCtrl>(widget);
    return TRUE;
}

void CListView::SetStyle(DWORD dwStyle) {
    m_dwStyle = dwStyle;
    if (m_list) {
        m_list->GetView()->setHeaderHidden(!(dwStyle & LVS_REPORT));
        m_list->GetView()->setSelectionMode((dwStyle & LVS_SINGLESEL)
                                                ? QAbstractItemView::SingleSelection
                                                : QAbstractItemView::ExtendedSelection);
    }
}

BOOL CListView::OnChildNotify(const NMHDR&, LRESULT*) {
    return FALSE;
}
