// Message boxes and the file dialogs, with seams for tests; without a display, message boxes
// speak on standard error and take the answer that changes nothing.

#include "afxwin.h"
#include "outstream.h"
#include "pathtext.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <sys/stat.h>

namespace {
bool g_headless = false;
QMessageBox* g_activeBox = nullptr;
QPointer<QFileDialog> g_activeFileDialog;
MessageBoxHook g_messageBoxHook;
FileDialogHook g_fileDialogHook;
} // namespace

bool AfxIsHeadless() {
    return g_headless;
}

void AfxSetHeadless(bool headless) {
    g_headless = headless;
}

bool AfxEndActiveFileDialog() {
    if (!g_activeFileDialog)
        return false;
    g_activeFileDialog->reject();
    return true;
}

bool AfxEndActiveMessageBox() {
    if (!g_activeBox)
        return false;
    g_activeBox->done(QMessageBox::Cancel);
    return true;
}

void AfxSetMessageBoxHook(MessageBoxHook hook) {
    g_messageBoxHook = std::move(hook);
}

int AfxMessageBox(const QString& text, UINT nType) {
    if (g_messageBoxHook)
        return g_messageBoxHook(text, nType);
    const UINT buttons = nType & 0xF;
    if (AfxIsHeadless() || AfxIsEnding()) {
        // Nobody can answer: say it, after the lines logged before it, and take the answer
        // that changes nothing.
        kestro::Note(text);
        if (buttons == MB_YESNOCANCEL)
            return IDCANCEL;
        return buttons == MB_YESNO ? IDNO : IDOK;
    }
    QMessageBox box(AfxGetMainWnd() ? AfxGetMainWnd()->GetWidget() : nullptr);
    box.setWindowTitle(AfxGetThread() ? AfxGetThread()->m_pszAppName : QString());
    box.setTextFormat(Qt::PlainText); // texts may hold file names; never read them as markup
    box.setText(QString(text).replace("\r\n", "\n"));
    switch (nType & 0xF0) {
    case MB_ICONHAND:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    default:
        break;
    }
    if (buttons == MB_YESNO)
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    else if (buttons == MB_YESNOCANCEL)
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    else
        box.setStandardButtons(QMessageBox::Ok);
    if ((nType & MB_DEFBUTTON2) && (buttons == MB_YESNO || buttons == MB_YESNOCANCEL))
        box.setDefaultButton(QMessageBox::No);
    QMessageBox* outer = std::exchange(g_activeBox, &box);
    const int answer = box.exec();
    g_activeBox = outer;
    switch (answer) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        return buttons == MB_OK ? IDOK : IDCANCEL;
    }
}

void AfxSetFileDialogHook(FileDialogHook hook) {
    g_fileDialogHook = std::move(hook);
}

namespace {

// One showing of the file dialog: the name chosen, empty when cancelled.
QString RunFileDialog(bool open, const QString& start, const QString& filter,
                      const QString& extension) {
    // On the heap, and closed before the program's windows go (AfxEndActiveFileDialog): the
    // main window owns it, and would delete one on the stack under its own feet.
    QWidget* owner = AfxGetMainWnd() ? AfxGetMainWnd()->GetWidget() : nullptr;
    QPointer<QFileDialog> dialog = new QFileDialog(owner, QString(), start, filter);
    dialog->setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog->setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!open) {
        // The dialog adds the suffix, so the name it gives back is the name written. A
        // dialog's own question would be about the name as typed (a desktop's dialog asks
        // before the suffix is added): the question comes after it, of the name written.
        dialog->setDefaultSuffix(extension.startsWith(u'.') ? extension.mid(1) : extension);
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    }
    QPointer<QFileDialog> outer = std::exchange(g_activeFileDialog, dialog);
    const bool chosen = dialog->exec() == QDialog::Accepted;
    g_activeFileDialog = outer;
    QString path;
    if (dialog) {
        if (chosen && !dialog->selectedFiles().isEmpty())
            path = dialog->selectedFiles().constFirst();
        delete dialog.data();
    }
    return path;
}

// Whether a save may go to path: asked where a file is there that the save would replace (a
// regular file, or a symbolic link, which the save replaces and never follows). Anything else
// there (a FIFO, a device) is the save's to refuse, with its reason.
bool MayReplace(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return true;
    const QString name = kestro::PathToText(path);
    return AfxMessageBox(
               QStringLiteral("\"%1\" already exists.\r\nDo you want to replace it?").arg(name),
               MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES;
}

} // namespace

QString AfxGetFileName(bool open, const QString& suggested, const QString& filter,
                       const QString& extension) {
    if (g_fileDialogHook)
        return g_fileDialogHook(open, suggested);
    // No answers the question with the dialog again, at the name given.
    for (QString start = suggested;;) {
        if (AfxIsHeadless() || AfxIsEnding())
            return {};
        const QString path = RunFileDialog(open, start, filter, extension);
        if (open || path.isEmpty() || MayReplace(path))
            return path;
        start = path;
    }
}
