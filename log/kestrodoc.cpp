#include "log/kestrodoc.h"

#include "afxapp.h"
#include "lineoutput.h"
#include "log/instance.h"
#include "log/logrotate.h"
#include "log/setupdlg.h"
#include "outstream.h"
#include "pathtext.h"
#include "res/resource.h"
#include "settingsparse.h"
#include "shell.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <utility>

IMPLEMENT_DYNCREATE(CKestroDoc)

namespace {
const QString kSection = QStringLiteral("Setup");
const QString kMaximumEvents = QStringLiteral("MaximumEvents");
const QString kServiceSection = QStringLiteral("Service");
const QString kCursor = QStringLiteral("Cursor");
const QString kSpecialFileExtensions = QStringLiteral("SpecialFileExtensions");

QString Holder(qint64 pid) {
    return pid > 0 ? QStringLiteral("Kestro (process %1)").arg(pid)
                   : QStringLiteral("another Kestro");
}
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
    // Before the question: a log that another program writes is not started at all.
    // The window for the system service keeps a log of its own, so that it runs beside one
    // that watches the home folder.
    const QString path = folder + (shell->ReadsService() ? QStringLiteral("/Kestro-system.txt")
                                                         : QStringLiteral("/Kestro.txt"));
    std::unique_ptr<kestro::LogLock> lock;
    if (qint64 holder = 0; !ClaimLog(path, &lock, &holder))
        return RefuseHeldLog(path, holder);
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
    const kestro::LogRecord start = kestro::LogRecord::Start(now);
    m_strLastLine = start.line;
    m_lastProcess = start.process;
    m_arrLines.append(m_strLastLine);
    SetTitle(QStringLiteral("Kestro"));
    m_nLinesUnsaved = 1;

    MoveClaim(path, std::move(lock));
    KeepEarlierLog(path);
    SetPathName(path, FALSE);
    OnSaveDocument(path);
    // After the first save: a reader who sees it finds it in the file.
    kestro::PassOn(start);
    LoadExtensionRules();
    m_bStarted = true;
    return TRUE;
}

BOOL CKestroDoc::OnOpenDocument(const QString& path) {
    std::unique_ptr<kestro::LogLock> lock;
    if (qint64 holder = 0; !ClaimLog(path, &lock, &holder))
        return RefuseHeldLog(path, holder);
    if (!CDocument::OnOpenDocument(path))
        return FALSE;
    MoveClaim(path, std::move(lock));
    KeepEarlierLog(path);
    m_saver.Attach(path); // clears away what runs that were killed left beside it
    if (const QString theirs = m_saver.StaysAnotherUsers(); !theirs.isEmpty())
        kestro::Note(theirs);
    // The rules are the user's, whichever file the log goes to: a start with a file judges
    // its first event by them, as a new log does.
    LoadExtensionRules();
    m_bStarted = true;
    return TRUE;
}

// One program per log file, so that two never overwrite each other's lines. Where no lock can
// be made at all (no runtime folder), logging matters more: it goes on, and says so once.
bool CKestroDoc::ClaimLog(const QString& path, std::unique_ptr<kestro::LogLock>* lock,
                          qint64* holder) {
    if (m_lock && m_lock->Guards(path))
        return true;
    kestro::LogLock::Refusal refusal;
    *lock = kestro::LogLock::Take(path, kestro::ShowWindowToSecondStart, &refusal);
    if (*lock)
        return true;
    if (refusal.heldElsewhere) {
        *holder = refusal.pid;
        return false;
    }
    if (!std::exchange(m_bLockFailureSaid, true))
        kestro::Note(QStringLiteral("cannot make sure that no other Kestro writes the log %1, as "
                                    "the lock cannot be made (%2); going on without it.")
                         .arg(kestro::PathToText(path), refusal.error));
    return true;
}

// The claim goes with the log: the old one goes even where no new one could be made.
void CKestroDoc::MoveClaim(const QString& path, std::unique_ptr<kestro::LogLock> lock) {
    if (lock || (m_lock && !m_lock->Guards(path)))
        m_lock = std::move(lock);
}

// At start the program ends beside the one running; later, the command changes nothing.
BOOL CKestroDoc::RefuseHeldLog(const QString& path, qint64 holder) {
    if (!m_bStarted)
        kestro::EndStartBesideRunning(path, holder);
    else
        AfxMessageBox(QStringLiteral("The file \"%2\" is the log of %1, which is running."
                                     "\r\nTwo programs writing one file would overwrite each "
                                     "other's lines.")
                          .arg(Holder(holder), kestro::PathToText(path)),
                      MB_ICONEXCLAMATION);
    return FALSE;
}

// Before this run first replaces a log file's content, that content is kept beside it, once
// per file and run. At start this comes before watching does; a file opened later is watched
// already, and the moves are this program's own: the shell is told of the names, and passes
// over their changes from then on, as it does for the save's companion.
void CKestroDoc::KeepEarlierLog(const QString& path) {
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    // One file by any path to its folder (a symbolic link) is one log.
    const QString folder = info.absoluteDir().canonicalPath();
    const QString key = folder.isEmpty() ? absolute : folder + u'/' + info.fileName();
    if (m_keptLogs.contains(key))
        return;
    m_keptLogs.insert(key); // a copy that cannot be made is reported once, too
    QStringList touched;
    const QString error = kestro::KeepEarlierLog(absolute, &touched);
    if (CShell* shell = AfxGetShell(); shell && m_bStarted) {
        for (const QString& name : touched)
            shell->NoteOwnWrite(absolute, name);
    }
    if (!error.isEmpty())
        kestro::Note(QStringLiteral("cannot keep the earlier content of %1 (%2); the first save "
                                    "replaces it.")
                         .arg(kestro::PathToText(absolute), error));
}

BOOL CKestroDoc::OnSaveDocument(const QString& path) {
    m_nLinesSinceSave = 0;
    m_bAutomatic = std::exchange(m_bSaveDue, false);
    const BOOL saved = CDocument::OnSaveDocument(path);
    m_bAutomatic = false;
    if (saved) {
        m_nLinesUnsaved = 0;
        m_bFailureSaid = false;
        m_savedLineCursor = m_serviceCursor;
        if (IsEnding() || !m_cursorWritten.isValid() || m_cursorWritten.hasExpired(1000))
            FlushServiceCursor();
    }
    return saved;
}

// The whole log replaces the file in one step, so that a failed or interrupted save never
// leaves half a log behind; the shell hears which file each save writes, so that the save is
// not reported back as a change.
QString CKestroDoc::DoSaveDocument(const QString& path, const QByteArray& bytes) {
    std::unique_ptr<kestro::LogLock> lock; // Save Log As names another file
    if (qint64 holder = 0; !ClaimLog(path, &lock, &holder))
        return QStringLiteral("%1 writes its log into it").arg(Holder(holder));
    // Save Log As onto a file: what it held is kept, as for any log this run replaces first.
    if (QFileInfo(path).absoluteFilePath() != GetPathName())
        KeepEarlierLog(path);
    m_saver.Attach(path);
    CShell* shell = AfxGetShell();
    const QString error =
        m_saver.Save(bytes, [shell](const QString& file, const QString& companion) {
            if (shell)
                shell->NoteOwnWrite(file, companion);
        });
    if (error.isEmpty())
        MoveClaim(path, std::move(lock));
    return error;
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
                          .arg(kestro::PathToText(path), reason, lost));
        return;
    }
    if (m_bAutomatic && m_bFailureSaid)
        return;
    m_bFailureSaid = true;
    ShowSaveError(
        QStringLiteral("Cannot save the log to \"%1\": %2.\r\nThe lines are kept in memory "
                       "and go into the file with the next save that succeeds; until then, "
                       "automatic saves that fail are not reported again.")
            .arg(kestro::PathToText(path), reason));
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

QByteArray CKestroDoc::GetServiceCursor() {
    m_savedServiceCursor =
        AfxGetApp()->GetProfileString(kServiceSection, kCursor, QString()).toLatin1();
    m_serviceCursor = m_savedServiceCursor;
    m_savedLineCursor = m_savedServiceCursor;
    return m_savedServiceCursor;
}

void CKestroDoc::FlushServiceCursor() {
    if (m_savedLineCursor == m_savedServiceCursor)
        return;
    AfxGetApp()->WriteProfileString(kServiceSection, kCursor,
                                    QString::fromLatin1(m_savedLineCursor));
    m_savedServiceCursor = m_savedLineCursor;
    m_cursorWritten.start();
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
    kestro::PassOn(record);
    ++m_nLinesSinceSave;
    ++m_nLinesUnsaved;
    m_bSaveDue = m_arrLines.size() % 10 == 0 || m_nLinesSinceSave >= 10;
    return m_bSaveDue;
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
    // A stored text that asks for no maximum (none, empty, 0, not a number) is in force as the
    // default or as 10: the field shows that number, so that an untouched OK keeps it and Setup
    // refuses no text the user did not type.
    if (kestro::RequestedMaxEvents(dlg.m_strMaxEvents) < 1)
        dlg.m_strMaxEvents = QString::number(GetMaxEvents());
    if (dlg.DoModal() != IDOK)
        return;
    app->WriteProfileString(kSection, kSpecialFileExtensions, dlg.m_strExtensions);
    app->WriteProfileString(kSection, kMaximumEvents, dlg.m_strMaxEvents);
    LoadExtensionRules();
}
