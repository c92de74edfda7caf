#include "log/kestrodoc.h"

#include "afxapp.h"
#include "log/lineoutput.h"
#include "log/logline.h"
#include "log/settingsparse.h"
#include "log/setupdlg.h"
#include "outstream.h"
#include "pathtext.h"
#include "res/resource.h"
#include "shell.h"

#include <QFile>
#include <algorithm>
#include <utility>

IMPLEMENT_DYNCREATE(CKestroDoc)

namespace {
const QString kSection = QStringLiteral("Setup");
const QString kMaximumEvents = QStringLiteral("MaximumEvents");
const QString kSpecialFileExtensions = QStringLiteral("SpecialFileExtensions");
} // namespace

BOOL CKestroDoc::OnNewDocument() {
    // The start line shows when the command began, not when its question was answered.
    const QDateTime now = CTime::GetCurrentTime();
    // Asked first, so that a log without a place to go leaves the old one as it was.
    CShell* shell = AfxGetShell();
    const QString folder = shell ? shell->SHGetDocumentsFolder(QStringLiteral("\\")) : QString();
    if (folder.isEmpty()) {
        AfxMessageBox(QStringLiteral("There is no folder to write the log file into, so no new "
                                     "log is started."),
                      MB_ICONHAND);
        return FALSE;
    }
    if (IsModified()) {
        if (AfxMessageBox(QStringLiteral("Data not saved to file.\r\nReally clear ?"),
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
            return FALSE;
        SetModifiedFlag(FALSE);
    }
    if (!CDocument::OnNewDocument())
        return FALSE;

    m_arrLines.clear();
    m_arrLines.squeeze();
    m_strLastLine = kestro::FormatStartLine(now);
    m_arrLines.append(m_strLastLine);
    SetTitle(QStringLiteral("Kestro"));
    m_nLinesUnsaved = 1;

    const QString path = folder + QStringLiteral("/Kestro.txt");
    SetPathName(path, FALSE);
    OnSaveDocument(path);
    // After the first save: a reader who sees it finds it in the file.
    PassOn(kestro::StartRecord(m_strLastLine, now));
    LoadExtensionRules();
    return TRUE;
}

BOOL CKestroDoc::OnOpenDocument(const QString& path) {
    if (!CDocument::OnOpenDocument(path))
        return FALSE;
    m_saver.Attach(path); // clears away what runs that were killed left beside it
    return TRUE;
}

BOOL CKestroDoc::OnSaveDocument(const QString& path) {
    m_nLinesSinceSave = 0;
    m_bAutomatic = std::exchange(m_bSaveDue, false);
    const BOOL saved = CDocument::OnSaveDocument(path);
    m_bAutomatic = false;
    if (saved) {
        m_nLinesUnsaved = 0;
        m_bFailureSaid = false;
    }
    return saved;
}

// The whole log replaces the file in one step, so that a failed or interrupted save never
// leaves half a log behind; the shell hears which file each save writes, so that the save is
// not reported back as a change.
QString CKestroDoc::DoSaveDocument(const QString& path, const QByteArray& bytes) {
    m_saver.Attach(path);
    CShell* shell = AfxGetShell();
    return m_saver.Save(bytes, [shell](const QString& file, const QString& companion) {
        if (shell)
            shell->NoteOwnWrite(file, companion);
    });
}

// A disk that stays full fails every tenth line: that is said once, and again only after a
// save has been made in between. A save the user asks for always says how it went.
void CKestroDoc::ReportSaveError(const QString& path, const QString& reason) {
    if (IsEnding()) {
        const QString lost =
            m_nLinesUnsaved == 1
                ? QStringLiteral("the line logged since the last save is lost")
                : QStringLiteral("the %1 lines logged since the last save are lost")
                      .arg(m_nLinesUnsaved);
        ShowSaveError(QStringLiteral("Cannot save the log to \"%1\": %2.\r\nKestro ends, and %3.")
                          .arg(kestro::PathToText(QFile::encodeName(path)), reason, lost));
        return;
    }
    if (m_bAutomatic && m_bFailureSaid)
        return;
    m_bFailureSaid = true;
    ShowSaveError(
        QStringLiteral("Cannot save the log to \"%1\": %2.\r\nThe lines are kept in memory "
                       "and go into the file with the next save that succeeds; until then, "
                       "automatic saves that fail are not reported again.")
            .arg(kestro::PathToText(QFile::encodeName(path)), reason));
}

void CKestroDoc::Serialize(CArchive& ar) {
    if (!ar.IsStoring())
        return; // the log file is never read back
    ar.Write(m_encoder.Encode(m_arrLines));
}

BOOL CKestroDoc::OnCmdMsg(UINT nID) {
    static const CommandEntry<CKestroDoc> table[] = {
        {ID_TOOLS_MINIMIZE, &CKestroDoc::OnMinimize},
        {ID_TOOLS_SETUP, &CKestroDoc::OnSetup},
    };
    return DispatchCommand(this, table, nID) || CDocument::OnCmdMsg(nID);
}

int CKestroDoc::GetMaxEvents() {
    return kestro::ParseMaxEvents(
        AfxGetApp()->GetProfileString(kSection, kMaximumEvents, QStringLiteral("1024")));
}

void CKestroDoc::LoadExtensionRules() {
    m_arrRules = kestro::ParseExtensionRules(
        AfxGetApp()->GetProfileString(kSection, kSpecialFileExtensions, QString()));
    m_ruleSet = kestro::RuleSet(m_arrRules);
}

bool CKestroDoc::AppendLine(const kestro::LogRecord& record) {
    while (m_arrLines.size() >= GetMaxEvents())
        m_arrLines.removeFirst();
    // Give memory back after a large trim (a lowered maximum), not at every line: shrinking
    // and regrowing the array for each event would cost a copy of the log per event.
    if (m_arrLines.capacity() > 2 * (m_arrLines.size() + 16))
        m_arrLines.squeeze();
    m_arrLines.append(record.line);
    SetModifiedFlag(TRUE);
    PassOn(record);
    ++m_nLinesSinceSave;
    ++m_nLinesUnsaved;
    m_bSaveDue = m_arrLines.size() % 10 == 0 || m_nLinesSinceSave >= 10;
    return m_bSaveDue;
}

void CKestroDoc::PassOn(const kestro::LogRecord& record) const {
    if (kestro::LineOutput* output = kestro::GetLineOutput())
        output->Put(record, AfxIsHeadless());
    else if (AfxIsHeadless())
        kestro::Echo(record.line.toUtf8());
}

void CKestroDoc::OnMinimize() {
    if (CWnd* main = AfxGetMainWnd())
        main->ShowWindow(SW_MINIMIZE);
}

void CKestroDoc::OnSetup() {
    CWinApp* app = AfxGetApp();
    CSetupDlg dlg;
    dlg.m_strExtensions = app->GetProfileString(kSection, kSpecialFileExtensions, QString());
    dlg.m_strMaxEvents = app->GetProfileString(kSection, kMaximumEvents, QString());
    if (dlg.DoModal() != IDOK)
        return;
    app->WriteProfileString(kSection, kSpecialFileExtensions, dlg.m_strExtensions);
    app->WriteProfileString(kSection, kMaximumEvents, dlg.m_strMaxEvents);
    LoadExtensionRules();
}
