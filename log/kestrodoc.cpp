#include "log/kestrodoc.h"

#include "log/logline.h"
#include "log/settingsparse.h"
#include "log/setupdlg.h"
#include "pathtext.h"
#include "res/resource.h"
#include "shell.h"

#include <QFile>
#include <QStringEncoder>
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
    EchoLine(m_strLastLine); // after the first save: a reader who sees it finds it in the file
    LoadExtensionRules();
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
    // A burst saves every ten lines, and all but those ten were in the last save: their bytes
    // are taken from it. Lines only leave at the front, so the log is the tail of the lines
    // saved last, then new ones. A line counts as saved only while it shares its text with the
    // line held from that save; shared text cannot have been changed in place.
    const auto same = [](const QString& a, const QString& b) {
        return a.constData() == b.constData() && a.size() == b.size();
    };
    const QStringList& lines = m_arrLines;
    std::deque<QString>& old = m_encoded.lines;
    const qsizetype n = lines.size();
    size_t dropped = 0;
    if (n > 0) {
        const auto first = std::find_if(old.cbegin(), old.cend(),
                                        [&](const QString& line) { return same(line, lines[0]); });
        dropped = size_t(first - old.cbegin());
    } else {
        dropped = old.size();
    }
    const auto kept = qsizetype(std::mismatch(old.cbegin() + qsizetype(dropped), old.cend(),
                                              lines.cbegin(), lines.cend(), same)
                                    .first -
                                (old.cbegin() + qsizetype(dropped)));

    // The bytes change in place: the dropped lines leave the front (Qt moves its start, not
    // the bytes) and the new lines go on the end, so a save copies only the new lines.
    std::vector<qsizetype>& ends = m_encoded.ends;
    QByteArray& bytes = m_encoded.bytes;
    const qsizetype from = dropped > 0 ? ends[dropped - 1] : 0;
    const qsizetype to = kept > 0 ? ends[dropped + size_t(kept) - 1] : from;
    bytes.truncate(to);
    bytes.remove(0, from);
    ends.erase(ends.begin(), ends.begin() + qsizetype(dropped));
    ends.resize(size_t(kept));
    for (qsizetype& end : ends)
        end -= from;
    qsizetype room = 0;
    for (qsizetype i = kept; i < n; ++i)
        room += 3 * lines[i].size() + 2; // the most UTF-8 bytes a 16-bit character takes
    const qsizetype start = bytes.size();
    bytes.resize(start + room);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* const base = bytes.data();
    char* end = base + start;
    for (qsizetype i = kept; i < n; ++i) {
        end = encoder.appendToBuffer(end, lines[i]);
        *end++ = '\r';
        *end++ = '\n';
        ends.push_back(end - base);
    }
    bytes.truncate(end - base);

    // Kept lines stay where they are; only the ends of the log change.
    old.erase(old.begin(), old.begin() + qsizetype(dropped));
    old.resize(size_t(kept));
    for (qsizetype i = kept; i < n; ++i)
        old.push_back(lines[i]);
    ar.Write(bytes);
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

bool CKestroDoc::AppendLine(const QString& line) {
    while (m_arrLines.size() >= GetMaxEvents())
        m_arrLines.removeFirst();
    // Give memory back after a large trim (a lowered maximum), not at every line: shrinking
    // and regrowing the array for each event would cost a copy of the log per event.
    if (m_arrLines.capacity() > 2 * (m_arrLines.size() + 16))
        m_arrLines.squeeze();
    m_arrLines.append(line);
    SetModifiedFlag(TRUE);
    EchoLine(line);
    ++m_nLinesSinceSave;
    ++m_nLinesUnsaved;
    m_bSaveDue = m_arrLines.size() % 10 == 0 || m_nLinesSinceSave >= 10;
    return m_bSaveDue;
}

void CKestroDoc::EchoLine(const QString& line) const {
    if (AfxIsHeadless())
        AfxEcho(line);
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
