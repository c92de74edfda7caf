#pragma once

class QDialog;
class QVBoxLayout;
class QWidget;

// A layout larger than the screen's available area (a large font, a high density) scrolls
// within it, so that the whole dialog, its frame and buttons with it, lies on the screen. page
// holds the layout's controls at its minimum size, in layout, the dialog's.
void AfxFitDialogOnScreen(QDialog* dialog, QVBoxLayout* layout, QWidget* page, const QWidget* owner,
                          bool resizable);
