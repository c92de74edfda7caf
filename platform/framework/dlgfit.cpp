// A dialog's layout within the screen it opens on.

#include "dlgfit.h"

#include <QDialog>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The frame a window manager puts round the dialog, which is not known before it is shown:
// the owner's, as both are framed alike; where that is not known either, a title bar of two
// lines of text.
QSize FrameAllowance(const QWidget* owner, const QWidget* dialog) {
    const QSize owners = owner ? owner->frameGeometry().size() - owner->size() : QSize();
    if (owners.height() > 0)
        return owners;
    return QSize(8, 2 * QFontMetrics(dialog->font()).height());
}

} // namespace

void AfxFitDialogOnScreen(QDialog* dialog, QVBoxLayout* layout, QWidget* page, const QWidget* owner,
                          bool resizable) {
    const QScreen* screen = owner ? owner->screen() : dialog->screen();
    if (!screen)
        return;
    const QSize room = screen->availableGeometry().size() - FrameAllowance(owner, dialog);
    const QSize around = layout->totalSizeHint() - page->minimumSize(); // margins, buttons
    const QSize pageRoom = room - around;
    QSize shown = page->minimumSize();
    if (shown.width() <= pageRoom.width() && shown.height() <= pageRoom.height())
        return;
    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    delete layout->replaceWidget(page, scroll);
    scroll->setWidget(page);
    // A direction cut short takes a scroll bar from the other.
    const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    if (shown.height() > pageRoom.height())
        shown.rwidth() += bar;
    if (shown.width() > pageRoom.width())
        shown.rheight() += bar;
    shown = shown.boundedTo(pageRoom).expandedTo(QSize(bar * 3, bar * 3));
    if (resizable)
        scroll->setMinimumSize(shown);
    else
        scroll->setFixedSize(shown);
}
