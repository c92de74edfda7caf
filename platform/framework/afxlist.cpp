// The list control: its rows, batched for the view, its columns and its selection.

#include "afxlist.h"

#include "afxres.h"
#include "afxwin.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <utility>

// Rows in a deque: the list grows at the top and shrinks at the bottom, both O(1).
class CListCtrl::Model : public QAbstractItemModel {
public:
    using QAbstractItemModel::beginInsertColumns;
    using QAbstractItemModel::beginInsertRows;
    using QAbstractItemModel::beginRemoveColumns;
    using QAbstractItemModel::beginRemoveRows;
    using QAbstractItemModel::beginResetModel;
    using QAbstractItemModel::endInsertColumns;
    using QAbstractItemModel::endInsertRows;
    using QAbstractItemModel::endRemoveColumns;
    using QAbstractItemModel::endRemoveRows;
    using QAbstractItemModel::endResetModel;

    using Row = CListCtrl::Item;
    struct Column {
        QString heading;
        int width;
        bool fills = false; // fills the list's width, never narrower than width
    };
    // The rows as the program has them, newest first. The view hears of new rows and of rows
    // gone from the end once per batch: the first `fresh` rows are not announced yet, and
    // `gone` holds rows taken off the end that the view still shows.
    std::deque<Row> rows;
    int fresh = 0;
    std::deque<Row> gone;
    std::vector<Column> columns;
    CImageList* images = nullptr;

    const Row& Announced(int row) const {
        const int kept = static_cast<int>(rows.size()) - fresh;
        return row < kept ? rows[static_cast<size_t>(fresh + row)]
                          : gone[static_cast<size_t>(row - kept)];
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        if (parent.isValid() || row < 0 || row >= rowCount({}) || column < 0 ||
            column >= columnCount({}))
            return {};
        return createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows.size() + gone.size()) - fresh;
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        const Row& row = Announced(index.row());
        const int column = index.column();
        if (role == Qt::DisplayRole)
            return column == 0 ? row.text : row.subItems.value(column - 1);
        if (role == Qt::DecorationRole && images && column == 0)
            return images->GetImage(row.image);
        if (role == Qt::ToolTipRole) // the whole text, whatever of it the column shows
            return AfxPlainTextToolTip(row.tipLines.isEmpty() ? row.text
                                                              : row.text + u'\n' + row.tipLines);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < columnCount({}))
            return columns[static_cast<size_t>(section)].heading;
        return {};
    }
    void Refresh() {
        if (!rows.empty())
            emit dataChanged(index(0, 0, {}), index(rowCount({}) - 1, 0, {}));
    }
};

// Fits the filling column whenever the list's visible width changes.
class CListCtrl::ResizeWatch : public QObject {
public:
    ResizeWatch(QWidget* watched, CListCtrl* list) : QObject(watched), m_list(list) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_list->FitFillingColumn();
        return false;
    }

private:
    CListCtrl* m_list;
};

CListCtrl::CListCtrl(QTreeView* view) : m_view(view), m_model(new Model) {
    m_model->setParent(view);
    // Without a display the rows are kept but no view follows them: laying out rows nobody
    // can see would cost more than the rest of a logged line.
    if (!AfxIsHeadless())
        view->setModel(m_model);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setIconSize(QSize(16, 16));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsMovable(false); // the program's columns keep their order
    if (!AfxIsHeadless()) {
        m_resizeWatch = new ResizeWatch(view->viewport(), this);
        QObject::connect(view->header(), &QHeaderView::sectionResized, m_resizeWatch,
                         [this](int column, int oldWidth, int newWidth) {
                             ColumnResized(column, oldWidth, newWidth);
                         });
    }
}

CListCtrl::~CListCtrl() {
    delete m_announce;    // it would announce the rows of a list that is gone
    delete m_resizeWatch; // it would fit the columns of a list that is gone
}

int CListCtrl::GetItemCount() const {
    return static_cast<int>(m_model->rows.size());
}

BOOL CListCtrl::DeleteItem(int nItem) {
    if (nItem < 0 || nItem >= GetItemCount())
        return FALSE;
    // The oldest row, in a batch: the view hears of it with the batch.
    if (nItem == GetItemCount() - 1 && BatchUpdates()) {
        if (m_model->fresh == GetItemCount())
            --m_model->fresh;
        else
            m_model->gone.push_front(m_model->rows.back());
        m_model->rows.pop_back();
        return TRUE;
    }
    AnnounceRows();
    // A deleted row loses the focus, as in a list control. Left to the view, it would move the
    // focus on and scroll to it, laying out every row again at each line of a full log.
    if (QItemSelectionModel* selection = m_view->selectionModel();
        selection && selection->currentIndex().row() == nItem)
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    m_model->beginRemoveRows({}, nItem, nItem);
    if (nItem == GetItemCount() - 1)
        m_model->rows.pop_back();
    else
        m_model->rows.erase(m_model->rows.begin() + nItem);
    m_model->endRemoveRows();
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
    m_bSelectionMoved = false; // the rows it was moved to are gone
    m_model->beginResetModel();
    m_model->rows.clear();
    m_model->fresh = 0;
    m_model->gone.clear();
    m_model->endResetModel();
    return TRUE;
}

namespace {
// Rows closer together than this are a burst; in a burst the list is repainted at most once
// per this period instead of once per turn of the event loop: laying out and shaping the text
// of every visible row again for each few lines would cost more than logging them.
constexpr int kBurstPaintMs = 100;
} // namespace

void CListCtrl::PaintRowsInBatches() {
    QWidget* port = m_view->viewport();
    const bool inBurst = m_sinceRowAdded.isValid() && m_sinceRowAdded.elapsed() < kBurstPaintMs;
    m_sinceRowAdded.restart();
    m_bInBurst = inBurst;
    if (!inBurst || !m_view->isVisible() || !port->updatesEnabled())
        return;
    port->setUpdatesEnabled(false);
    // Enabled again, the viewport repaints what changed meanwhile.
    QTimer::singleShot(kBurstPaintMs, port, [port] { port->setUpdatesEnabled(true); });
}

// Rows added and taken one at a time would each make the view rework its rows, its
// selection and its scroll bar; a batch (the lines of one turn of the event loop) does it once.
bool CListCtrl::BatchUpdates() {
    if (m_view->model() != m_model || !m_view->isVisible())
        return false;
    if (!m_announce) {
        m_announce = new QTimer(m_view);
        m_announce->setSingleShot(true);
        m_announce->setInterval(0);
        QObject::connect(m_announce, &QTimer::timeout, m_view, [this] { AnnounceRows(); });
    }
    // In a burst the view hears of the rows as often as it is painted: each announcement lays
    // out every row again. What the user reaches for catches up at once (below).
    if (!m_announce->isActive()) // restarted at every row, it would be registered anew each time
        m_announce->start(m_bInBurst ? kBurstPaintMs : 0);
    return true;
}

void CListCtrl::AnnounceRows() const {
    Model& model = *m_model;
    if (!model.gone.empty()) {
        const int count = model.rowCount({});
        const int first = count - static_cast<int>(model.gone.size());
        // A deleted row loses the focus, as in a list control. Left to the view, it would
        // move the focus on and scroll to it, laying out every row again.
        if (QItemSelectionModel* selection = m_view->selectionModel();
            selection && selection->currentIndex().row() >= first)
            selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        model.beginRemoveRows({}, first, count - 1);
        model.gone.clear();
        model.endRemoveRows();
    }
    if (model.fresh > 0) {
        model.beginInsertRows({}, 0, model.fresh - 1);
        model.fresh = 0;
        model.endInsertRows();
        SelectTopRow();
    }
}

void CListCtrl::KeepTopRowSelected() {
    m_bKeepTopSelected = true;
    AnnounceRows();
    SelectTopRow();
}

void CListCtrl::SelectionMoved() {
    m_bSelectionMoved = true;
}

void CListCtrl::SelectTopRow() const {
    QItemSelectionModel* selection = m_view->selectionModel();
    if (!m_bKeepTopSelected || m_bSelectionMoved || !selection || m_view->model() != m_model ||
        m_model->rowCount({}) == 0)
        return;
    const QModelIndex top = m_model->index(0, 0, {});
    if (selection->currentIndex() == top && selection->isRowSelected(0, {}))
        return;
    // Without scrolling to it: a user reading older rows further down keeps them in view.
    const bool autoScroll = m_view->hasAutoScroll();
    m_view->setAutoScroll(false);
    selection->setCurrentIndex(top,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->setAutoScroll(autoScroll);
}

int CListCtrl::InsertItem(int nItem, Item item) {
    PaintRowsInBatches();
    if (nItem <= 0 && BatchUpdates()) {
        m_model->rows.push_front(std::move(item));
        ++m_model->fresh;
        return 0;
    }
    AnnounceRows();
    nItem = std::clamp(nItem, 0, GetItemCount());
    m_model->beginInsertRows({}, nItem, nItem);
    if (nItem == 0)
        m_model->rows.push_front(std::move(item));
    else
        m_model->rows.insert(m_model->rows.begin() + nItem, std::move(item));
    m_model->endInsertRows();
    if (nItem == 0)
        SelectTopRow();
    return nItem;
}

QString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    if (nItem < 0 || nItem >= GetItemCount() || nSubItem < 0)
        return {};
    const Item& row = m_model->rows[static_cast<size_t>(nItem)];
    return nSubItem == 0 ? row.text : row.subItems.value(nSubItem - 1);
}

int CListCtrl::GetItemImage(int nItem) const {
    if (nItem < 0 || nItem >= GetItemCount())
        return -1;
    return m_model->rows[static_cast<size_t>(nItem)].image;
}

std::shared_ptr<const void> CListCtrl::GetItemData(int nItem) const {
    if (nItem < 0 || nItem >= GetItemCount())
        return {};
    return m_model->rows[static_cast<size_t>(nItem)].data;
}

BOOL CListCtrl::DeleteColumn(int nCol) {
    if (nCol < 0 || nCol >= GetColumnCount())
        return FALSE;
    m_model->beginRemoveColumns({}, nCol, nCol);
    m_model->columns.erase(m_model->columns.begin() + nCol);
    m_model->endRemoveColumns();
    FitFillingColumn();
    return TRUE;
}

int CListCtrl::InsertColumn(int nCol, const QString& heading, int, int nWidth, int) {
    nCol = std::clamp(nCol, 0, GetColumnCount());
    m_model->beginInsertColumns({}, nCol, nCol);
    m_model->columns.insert(m_model->columns.begin() + nCol, {heading, nWidth});
    m_model->endInsertColumns();
    m_view->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_view->setColumnWidth(nCol, nWidth);
    FitFillingColumn();
    return nCol;
}

BOOL CListCtrl::SetColumnWidth(int nCol, int cx) {
    if (nCol < 0 || nCol >= GetColumnCount() || (cx < 0 && cx != LVSCW_AUTOSIZE_USEHEADER))
        return FALSE;
    for (Model::Column& column : m_model->columns)
        column.fills = false;
    Model::Column& column = m_model->columns[static_cast<size_t>(nCol)];
    if (cx == LVSCW_AUTOSIZE_USEHEADER) {
        column.fills = true;
    } else {
        column.width = cx;
        m_view->setColumnWidth(nCol, cx);
    }
    FitFillingColumn();
    return TRUE;
}

int CListCtrl::FillingColumn() const {
    for (size_t i = 0; i < m_model->columns.size(); ++i)
        if (m_model->columns[i].fills)
            return static_cast<int>(i);
    return -1;
}

// The filling column takes what the others leave of the visible width (no less than its own
// width: below that the list scrolls sideways). Done here rather than by the header's
// stretching, whose smallest width would bind every column alike.
void CListCtrl::FitFillingColumn() {
    const int fill = FillingColumn();
    if (fill < 0 || m_view->model() != m_model || m_bFitting)
        return;
    QHeaderView* header = m_view->header();
    int others = 0;
    for (int i = 0; i < GetColumnCount(); ++i)
        others += i == fill ? 0 : header->sectionSize(i);
    const int least = m_model->columns[static_cast<size_t>(fill)].width;
    m_bFitting = true;
    header->resizeSection(fill, std::max(least, m_view->viewport()->width() - others));
    m_bFitting = false;
}

// The user dragged a column's edge. The filling column's right edge is the border with the
// next column, which takes or gives the width; any other column's width is taken from, or
// given to, the filling column.
void CListCtrl::ColumnResized(int nCol, int oldWidth, int newWidth) {
    const int fill = FillingColumn();
    if (m_bFitting || fill < 0)
        return;
    if (nCol == fill && nCol + 1 < GetColumnCount()) {
        QHeaderView* header = m_view->header();
        const int least = m_model->columns[static_cast<size_t>(fill)].width;
        const int next = header->sectionSize(nCol + 1) - (std::max(least, newWidth) - oldWidth);
        m_bFitting = true;
        header->resizeSection(nCol + 1, std::max(header->minimumSectionSize(), next));
        m_bFitting = false;
    }
    FitFillingColumn();
}

int CListCtrl::GetColumnCount() const {
    return static_cast<int>(m_model->columns.size());
}

QString CListCtrl::GetColumnHeading(int nCol) const {
    return m_model->headerData(nCol, Qt::Horizontal, Qt::DisplayRole).toString();
}

int CListCtrl::GetColumnWidth(int nCol) const {
    if (nCol < 0 || nCol >= GetColumnCount())
        return 0;
    if (m_view->model() == m_model)
        return m_view->header()->sectionSize(nCol);
    return m_model->columns[static_cast<size_t>(nCol)].width;
}

CImageList* CListCtrl::GetImageList(int) const {
    return m_model->images;
}

CImageList* CListCtrl::SetImageList(CImageList* pImageList, int) {
    AnnounceRows();
    CImageList* old = m_model->images;
    m_model->images = pImageList;
    m_model->Refresh();
    return old;
}

DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
    const DWORD old = m_dwExStyle;
    m_dwExStyle = dwNewStyle;
    m_view->setAllColumnsShowFocus((dwNewStyle & LVS_EX_FULLROWSELECT) != 0);
    return old;
}

int CListCtrl::GetNextItem(int nItem, int nFlags) const {
    AnnounceRows();
    if (!(nFlags & LVNI_SELECTED) || !m_view->selectionModel())
        return -1;
    int next = -1;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
        if (index.row() > nItem && (next < 0 || index.row() < next))
            next = index.row();
    return next;
}

BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
    AnnounceRows();
    const QModelIndex index = m_model->index(nItem, 0, {});
    if (!index.isValid() || !m_view->selectionModel())
        return FALSE;
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::NoUpdate;
    if (nMask & LVIS_SELECTED)
        flags = (nState & LVIS_SELECTED)
                    ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                    : QItemSelectionModel::Deselect | QItemSelectionModel::Rows;
    QItemSelectionModel* selection = m_view->selectionModel();
    if (nMask & LVIS_FOCUSED)
        selection->setCurrentIndex(index, flags);
    else
        selection->select(index, flags);
    if (selection->currentIndex().row() != 0 || !selection->isRowSelected(0, {}))
        SelectionMoved();
    return TRUE;
}
