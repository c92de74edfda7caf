#include "log/kestrodoc.h"

#include "log/logline.h"
#include "log/settingsparse.h"
#include "log/setupdlg.h"
#include "platform/shell.h"
#include "res/resource.h"

#include <QStringEncoder>
#include <cstring>

IMPLEMENT_DYNCREATE(CKestroDoc)

namespace {
const QString kSection = QStringLiteral("Setup");
const QString kMaximumEvents = QStringLiteral("MaximumEvents");
const QString kSpecialFileExtensions = QStringLiteral("SpecialFileExtensions");
} // namespace

BOOL CKestroDoc::OnNewDocument() {
    // The start line shows when the command began, not when its question was answered.
    const QDateTime now = CTime::GetCurrentTime();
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

    if (GetPathName().isEmpty()) {
        CShell* shell = AfxGetShell();
        const QString folder =
            shell ? shell->SHGetDocumentsFolder(QStringLiteral("\\")) : QString();
        const QString path = folder + QStringLiteral("/Kestro.txt");
        SetPathName(path, FALSE);
        OnSaveDocument(path);
    }
    EchoLine(m_strLastLine); // after the first save: a reader who sees it finds it in the file
    LoadExtensionRules();
    return TRUE;
}

BOOL CKestroDoc::OnSaveDocument(const QString& path) {
    m_nLinesSinceSave = 0;
    return CDocument::OnSaveDocument(path);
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
    while (dropped < old.size() && (n == 0 || !same(old[dropped], lines[0])))
        ++dropped;
    qsizetype kept = 0;
    while (kept < n && dropped + size_t(kept) < old.size() &&
           same(old[dropped + size_t(kept)], lines[kept]))
        ++kept;

    const std::vector<qsizetype>& oldEnds = m_encoded.ends;
    const qsizetype from = dropped > 0 ? oldEnds[dropped - 1] : 0;
    const qsizetype to = kept > 0 ? oldEnds[dropped + size_t(kept) - 1] : from;
    qsizetype size = to - from;
    for (qsizetype i = kept; i < n; ++i)
        size += 3 * lines[i].size() + 2; // the most UTF-8 bytes a 16-bit character takes
    QByteArray bytes(size, Qt::Uninitialized);
    std::memcpy(bytes.data(), m_encoded.bytes.constData() + from, size_t(to - from));
    std::vector<qsizetype> ends;
    ends.reserve(size_t(n));
    for (qsizetype i = 0; i < kept; ++i)
        ends.push_back(oldEnds[dropped + size_t(i)] - from);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* end = bytes.data() + (to - from);
    for (qsizetype i = kept; i < n; ++i) {
        end = encoder.appendToBuffer(end, lines[i]);
        *end++ = '\r';
        *end++ = '\n';
        ends.push_back(end - bytes.constData());
    }
    bytes.truncate(end - bytes.constData());

    // Kept lines stay where they are; only the ends of the log change.
    old.erase(old.begin(), old.begin() + qsizetype(dropped));
    old.resize(size_t(kept));
    for (qsizetype i = kept; i < n; ++i)
        old.push_back(lines[i]);
    m_encoded.bytes = bytes;
    m_encoded.ends = std::move(ends);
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
    return m_arrLines.size() % 10 == 0 || m_nLinesSinceSave >= 10;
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
