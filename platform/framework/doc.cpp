// The document, its archive and its views: new, open, save and the offer to save.

#include "afxdoc.h"
#include "afxres.h"
#include "outstream.h"
#include "pathtext.h"
#include "regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <sys/stat.h>
#include <unistd.h>

// Once m_failed is set, later writes do nothing, so a failure partway through a long Serialize
// stays recorded. Appending to a byte array sets no failure; a device that takes fewer bytes than
// asked does.
void CArchive::Write(const void* data, qint64 size) {
    if (m_failed)
        return;
    if (m_bytes)
        m_bytes->append(static_cast<const char*>(data), size);
    else if (m_device->write(static_cast<const char*>(data), size) != size)
        m_failed = true;
}

void CArchive::Write(const QByteArray& bytes) {
    // An empty target takes the whole array by assignment, which Qt shares instead of copying.
    // After earlier output the bytes must be appended, or they would replace it.
    if (m_bytes && m_bytes->isEmpty() && !m_failed)
        *m_bytes = bytes;
    else
        Write(bytes.constData(), bytes.size());
}

// The saver takes the companion away: it holds the save before last.
CDocument::~CDocument() = default;

BOOL CDocument::OnNewDocument() {
    m_strPathName.clear();
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnOpenDocument(const QString& path) {
    QString error;
    const int fd = kestro::OpenRegularFile(path, &error);
    if (fd < 0) {
        AfxMessageBox(
            QStringLiteral("Cannot open the file \"%1\": %2.").arg(kestro::PathToText(path), error),
            MB_ICONEXCLAMATION);
        return FALSE;
    }
    // Once open succeeds, AutoCloseHandle makes the QFile the descriptor's owner and closes it on
    // return; until then it is this function's to close.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    CArchive ar(&file, CArchive::load);
    Serialize(ar);
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The framework runs the sequence, the document says how its bytes reach the disk.
BOOL CDocument::OnSaveDocument(const QString& path) {
    // Serialize fills a memory buffer first, so the file on disk is untouched until the complete
    // contents exist.
    QByteArray bytes;
    CArchive ar(&bytes);
    Serialize(ar);
    const QString error = DoSaveDocument(path, bytes);
    if (!error.isEmpty()) {
        ReportSaveError(path, error);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

// In one step, through a temporary file beside it that replaces it; never into a FIFO or a
// device, which a regular file would replace.
QString CDocument::DoSaveDocument(const QString& path, const QByteArray& bytes) {
    struct stat st {};
    // lstat looks at the path itself, not at what a link points to, so symbolic links pass this
    // test. A path that does not exist yet makes lstat fail and goes on to be created.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode))
        return kestro::NotRegularText(st.st_mode);
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. Without a successful commit the
    // QSaveFile discards its temporary file, and the old file keeps its contents.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

void CDocument::ReportSaveError(const QString& path, const QString& reason) {
    // The three texts go in with one arg call, which substitutes in a single pass: a file named
    // "a%2.txt" keeps its "%2" instead of having the reason put there.
    ShowSaveError(QStringLiteral("Cannot save the file \"%1\": %2.\r\n%3")
                      .arg(kestro::PathToText(path), reason,
                           m_bEnding ? QStringLiteral("The unsaved changes are lost.")
                                     : QStringLiteral("The changes are kept in memory.")));
}

void CDocument::ShowSaveError(const QString& text) const {
    if (!m_bEnding) {
        AfxMessageBox(text, MB_ICONEXCLAMATION);
        return;
    }
    // The program ends because it was told to (a signal, the session's end): a box would hold
    // up the end until somebody clicks it, and nobody may be there to.
    kestro::Note(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
}

BOOL CDocument::SaveBeforeExit() {
    // The flag holds only during this save. ReportSaveError and ShowSaveError read it to choose
    // the wording and to write a note instead of opening a box.
    m_bEnding = true;
    const BOOL saved = DoFileSave();
    m_bEnding = false;
    return saved;
}

void CDocument::Serialize(CArchive&) {
}

// TRUE means the caller may go on to replace or close the document: nothing was modified, the user
// declined to save, or the save succeeded. Cancel, a dismissed file dialog and a failed save all
// give FALSE, and the changes stay.
BOOL CDocument::SaveModified() {
    if (!IsModified())
        return TRUE;
    const QString name = m_strPathName.isEmpty() ? m_strTitle : QFileInfo(m_strPathName).fileName();
    switch (AfxMessageBox(QStringLiteral("Save changes to %1?").arg(name),
                          MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDCANCEL:
        return FALSE;
    case IDYES:
        return DoFileSave();
    default:
        return TRUE;
    }
}

BOOL CDocument::DoFileSave() {
    return DoSave(m_strPathName);
}

// An empty path asks the user for a name. The document takes the new name only after the write
// succeeded, so a failed or cancelled Save As leaves it under its old one.
BOOL CDocument::DoSave(const QString& path) {
    QString target = path;
    if (target.isEmpty()) {
        target = m_pDocTemplate
                     ? AfxGetFileName(false, m_strPathName,
                                      m_pDocTemplate->GetDocString(DocString::FilterName),
                                      m_pDocTemplate->GetDocString(DocString::FilterExt))
                     : AfxGetFileName(false, m_strPathName);
        if (target.isEmpty())
            return FALSE;
    }
    if (!OnSaveDocument(target))
        return FALSE;
    SetPathName(target);
    return TRUE;
}

void CDocument::OnFileSave() {
    DoFileSave();
}

void CDocument::OnFileSaveAs() {
    // The empty path forces the dialog even when the document has a name; DoSave still hands the
    // current name to the dialog.
    DoSave(QString());
}

BOOL CDocument::OnCmdMsg(UINT nID) {
    static const CommandEntry<CDocument> table[] = {
        {ID_FILE_SAVE, &CDocument::OnFileSave},
        {ID_FILE_SAVE_AS, &CDocument::OnFileSaveAs},
    };
    return DispatchCommand(this, table, nID);
}

void CDocument::SetPathName(const QString& path, BOOL) {
    // Kept absolute, the name still points to the same file if the working directory changes
    // later.
    m_strPathName = QFileInfo(path).absoluteFilePath();
}

CView::~CView() {
    // Cleared only if the document still points to this view, so that another view set since then
    // keeps its link.
    if (m_pDocument && m_pDocument->m_pView == this)
        m_pDocument->m_pView = nullptr;
}

void CView::OnInitialUpdate() {
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, LPARAM, CObject*) {
}

BOOL CView::OnCmdMsg(UINT nID) {
    // The view's own handlers come first; the document gets only what they leave unhandled.
    if (CWnd::OnCmdMsg(nID))
        return TRUE;
    return m_pDocument && m_pDocument->OnCmdMsg(nID);
}

BOOL CView::OnUpdateCmdUI(CCmdUI* pCmdUI) {
    if (CWnd::OnUpdateCmdUI(pCmdUI))
        return TRUE;
    return m_pDocument && m_pDocument->OnUpdateCmdUI(pCmdUI);
}
