#include "log/kestrodoc.h"

#include "log/logline.h"
#include "log/settingsparse.h"
#include "log/setupdlg.h"
#include "platform/shell.h"
#include "res/resource.h"

#include <QStringEncoder>
#include <cstdio>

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
    // One buffer for the whole file: the log is rewritten every ten lines in a burst, so the
    // records are encoded in place rather than built and converted one string at a time.
    qsizetype size = 0;
    for (const QString& line : std::as_const(m_arrLines))
        size += 3 * line.size() + 2; // the most UTF-8 bytes a 16-bit character can take
    QByteArray bytes(size, Qt::Uninitialized);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* end = bytes.data();
    for (const QString& line : std::as_const(m_arrLines)) {
        end = encoder.appendToBuffer(end, line);
        *end++ = '\r';
        *end++ = '\n';
    }
    ar.Write(bytes.constData(), end - bytes.constData());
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
    if (!AfxIsHeadless())
        return;
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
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
