#include "afxdlg.h"

#include "afxres.h"
#include "dlgfit.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>
#include <vector>

namespace {
CDialog* g_activeModal = nullptr;

// The dialog manager sets tab stops every eight average characters (32 dialog units); Qt's
// labels use a fixed 80 pixels, which would put the help texts' columns anywhere.
constexpr double kTabStopUnits = 32;

bool WrapsText(const QString& text) {
    return !text.contains(u'\t');
}

int StaticTextFlags(const QString& text) {
    return Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs |
           (WrapsText(text) ? Qt::TextWordWrap : 0);
}

class TabbedLabel : public QLabel {
public:
    TabbedLabel(const QString& text, int tabStop, QWidget* parent)
        : QLabel(text, parent), m_tabStop(tabStop) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QTextOption option(alignment());
        option.setWrapMode(QTextOption::NoWrap);
        option.setTabStopDistance(m_tabStop);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(QRectF(contentsRect()), text(), option);
    }

private:
    int m_tabStop;
};

// A word joiner after each hyphen keeps a wrapped path from breaking after a hyphen (Qt's line
// breaking would take the last hyphen of a line over its last "/"). It is shown as nothing and
// never leaves the edit: not through the data exchange, not through the clipboard.
const QChar kWordJoiner(0x2060);

QString WithJoiners(QString text) {
    return text.replace(u'-', QString(u'-') + kWordJoiner);
}

QString WithoutJoiners(QString text) {
    return text.remove(kWordJoiner);
}

class WrappingEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    QMimeData* createMimeDataFromSelection() const override {
        auto* mime = new QMimeData;
        mime->setText(
            WithoutJoiners(textCursor().selectedText()).replace(QChar::ParagraphSeparator, u'\n'));
        return mime;
    }
};

// The controls at the places the layout gives them. In a resizable dialog each one follows
// the growth beyond the layout's size as its anchor says.
class Page : public QWidget {
public:
    Page(QSize layoutSize, QWidget* parent) : QWidget(parent), m_layoutSize(layoutSize) {}

    void Place(QWidget* control, const QRect& rect, const DlgAnchor& anchor) {
        control->setGeometry(rect);
        m_placed.push_back({control, rect, anchor});
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int dx = std::max(0, width() - m_layoutSize.width());
        const int dy = std::max(0, height() - m_layoutSize.height());
        for (const Placed& placed : m_placed) {
            if (!placed.control)
                continue;
            const DlgAnchor& a = placed.anchor;
            QRect rect = placed.rect.translated(dx * a.moveX / 100, dy * a.moveY / 100);
            rect.setSize(rect.size() + QSize(dx * a.sizeX / 100, dy * a.sizeY / 100));
            placed.control->setGeometry(rect);
        }
    }

private:
    struct Placed {
        QPointer<QWidget> control;
        QRect rect;
        DlgAnchor anchor;
    };
    QSize m_layoutSize;
    std::vector<Placed> m_placed;
};
} // namespace

class CDialog::Widget : public QDialog {
public:
    Widget(CDialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}

protected:
    // OK, Cancel and Escape go through the dialog's own handlers, as commands.
    void accept() override { m_owner->SendMessage(WM_COMMAND, IDOK); }
    void reject() override { m_owner->SendMessage(WM_COMMAND, IDCANCEL); }

public:
    void Finish(int result) { QDialog::done(result); }

private:
    CDialog* m_owner;
};

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd, Buttons buttons)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd), m_buttons(buttons) {
}

CDialog::~CDialog() = default;

CDialog* CDialog::GetActiveModal() {
    return g_activeModal;
}

namespace {

int Px(double units, double scale) {
    return static_cast<int>(units * scale + 0.5);
}

// Pixels per dialog unit, across and down.
struct Scale {
    double x;
    double y;
};

// Dialog units are a quarter of the dialog font's average character across and an eighth of
// its height down, so proportions hold at any font size. Fonts differ in how wide their text
// runs against their average character, so the layout's fixed texts may not fit at the plain
// scale; then the whole dialog grows, in both directions alike, until every one fits uncut.
Scale FitScale(const DialogRes& res, const QFontMetrics& fm) {
    const auto textsFit = [&](Scale s) {
        for (const DlgItemRes& item : res.items) {
            if (item.kind != DlgItemKind::Static)
                continue;
            const QString text =
                QString(item.text).replace(QStringLiteral("&&"), QStringLiteral("&"));
            const QRect box(0, 0, Px(item.cx, s.x), Px(item.cy, s.y));
            const QRect used = fm.boundingRect(QRect(0, 0, box.width(), 1 << 20),
                                               StaticTextFlags(text), text, Px(kTabStopUnits, s.x));
            if (used.width() > box.width() || used.height() > box.height())
                return false;
        }
        return true;
    };
    const auto at = [&](double factor) {
        return Scale{fm.averageCharWidth() / 4.0 * factor, fm.height() / 8.0 * factor};
    };
    double factor = 1.2;
    for (int i = 0; i < 30 && !textsFit(at(factor)); ++i)
        factor *= 1.03;
    return at(factor);
}

QWidget* MakeStatic(const DlgItemRes& item, double unitX, QWidget* page) {
    QString text = item.text;
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    auto* label = WrapsText(text) ? new QLabel(text, page)
                                  : new TabbedLabel(text, Px(kTabStopUnits, unitX), page);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(WrapsText(text));
    label->setAlignment((item.centered ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    return label;
}

QWidget* MakeEdit(const DlgItemRes& item, QWidget* page) {
    if (item.kind == DlgItemKind::MultiLineEdit) {
        // A path longer than the edit is wide wraps, after a "/" where it can, so that it is
        // read without scrolling sideways.
        auto* edit = new WrappingEdit(page);
        edit->setReadOnly(true);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return edit;
    }
    auto* edit = new QLineEdit(page);
    if (item.kind == DlgItemKind::NumberEdit)
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

} // namespace

// The window that owns the dialog: its parent's, or the modal dialog it opens over.
QWidget* CDialog::OwnerWidget() const {
    if (g_activeModal && g_activeModal->GetWidget())
        return g_activeModal->GetWidget();
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    return owner && owner->GetWidget() ? owner->GetWidget()->window() : nullptr;
}

QWidget* CDialog::MakeControl(const DlgItemRes& item, double unitX, QWidget* page) {
    switch (item.kind) {
    case DlgItemKind::Static:
        return MakeStatic(item, unitX, page);
    case DlgItemKind::Icon: {
        auto* label = new QLabel(page);
        label->setPixmap(AfxGetResources()->Icon(item.icon).pixmap(32, 32));
        return label;
    }
    case DlgItemKind::Edit:
    case DlgItemKind::NumberEdit:
    case DlgItemKind::MultiLineEdit:
        return MakeEdit(item, page);
    case DlgItemKind::Button: {
        auto* button = new QPushButton(item.text, page);
        button->setAutoDefault(false);
        const int id = item.id;
        QObject::connect(button, &QPushButton::clicked, page,
                         [this, id] { SendMessage(WM_COMMAND, static_cast<WPARAM>(id)); });
        return button;
    }
    }
    return new QWidget(page);
}

// Lays the controls out as the layout gives them, in dialog units turned into pixels, with
// the standard buttons below.
void CDialog::Build() {
    auto* dialog = new Widget(this, OwnerWidget());
    Attach(dialog);
    m_items.clear();
    const DialogRes* res = AfxGetResources()->Dialog(m_nIDTemplate);
    if (!res)
        return;
    dialog->setWindowTitle(res->caption);
    const Scale scale = FitScale(*res, QFontMetrics(dialog->font()));

    const QSize layoutSize(Px(res->cx, scale.x), Px(res->cy, scale.y));
    auto* page = new Page(layoutSize, dialog);
    page->setMinimumSize(layoutSize);
    if (!res->resizable)
        page->setMaximumSize(layoutSize);
    for (const DlgItemRes& item : res->items) {
        QWidget* control = MakeControl(item, scale.x, page);
        page->Place(control,
                    QRect(Px(item.x, scale.x), Px(item.y, scale.y), Px(item.cx, scale.x),
                          Px(item.cy, scale.y)),
                    item.anchor);
        if (item.id >= 0)
            m_items[item.id] = control;
    }

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(page);
    if (m_buttons != NoButtons) {
        auto* box = new QDialogButtonBox(m_buttons == OkButton
                                             ? QDialogButtonBox::Ok
                                             : QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         dialog);
        QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(box);
    }
    layout->setSizeConstraint(res->resizable ? QLayout::SetMinimumSize : QLayout::SetFixedSize);
    AfxFitDialogOnScreen(dialog, layout, page, OwnerWidget(), res->resizable);
    dialog->setSizeGripEnabled(res->resizable);
    // Shown again by the same object (the next step of a walk), the dialog takes the size and
    // place the last one was left with.
    if (!m_placement.isEmpty())
        dialog->restoreGeometry(m_placement);
}

INT_PTR CDialog::DoModal() {
    if (AfxIsEnding())
        return -1;
    Build();
    auto* dialog = static_cast<Widget*>(GetWidget());
    if (!dialog)
        return -1;
    OnInitDialog();
    // The first control that takes the tab key has the focus when the dialog opens, whenever
    // the window system gets round to activating it; a layout that scrolls holds the controls.
    for (QWidget* control : dialog->findChildren<QWidget*>()) {
        if ((control->focusPolicy() & Qt::TabFocus) && !qobject_cast<QScrollArea*>(control)) {
            control->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    m_pPreviousModal = g_activeModal;
    g_activeModal = this;
    const int result = dialog->exec();
    g_activeModal = m_pPreviousModal;
    if (GetWidget()) { // gone already if its owner went while it ran
        m_placement = GetWidget()->saveGeometry();
        delete GetWidget();
    }
    m_items.clear();
    return result;
}

void CDialog::EndDialog(int nResult) {
    if (auto* dialog = static_cast<Widget*>(GetWidget()))
        dialog->Finish(nResult);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx{bSaveAndValidate, this};
    DoDataExchange(&dx);
    return dx.m_bFailed ? FALSE : TRUE;
}

void CDataExchange::Fail() {
    m_bFailed = true;
    QWidget* control = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(m_idLastControl) : nullptr;
    if (!control)
        return;
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
}

QWidget* CDialog::GetDlgItem(int nID) const {
    auto it = m_items.find(nID);
    return it == m_items.end() ? nullptr : it->second;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {
}

// A text that a check of the exchange refuses keeps the dialog open.
void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCmdMsg(UINT nID) {
    switch (nID) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    // A dialog's buttons are its own business; they do not travel the main window's route.
    return OnCmdMsg(static_cast<UINT>(wParam & 0xFFFF));
}

void DDX_Text(CDataExchange* pDX, CDialog* pDlg, int nID, QString& value) {
    if (pDX->m_bFailed)
        return;
    pDX->m_idLastControl = nID;
    QWidget* control = pDlg->GetDlgItem(nID);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (pDX->m_bSaveAndValidate)
            value = edit->text();
        else
            edit->setText(value);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
        if (pDX->m_bSaveAndValidate)
            value = WithoutJoiners(text->toPlainText());
        else
            text->setPlainText(
                WithJoiners(QString(value).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        if (pDX->m_bSaveAndValidate)
            value = label->text();
        else
            label->setText(value);
    }
}
