#include "watch/kestroview.h"

#include "eventrules.h"
#include "eventtext.h"
#include "log/kestrodoc.h"
#include "logline.h"
#include "logrecord.h"
#include "processtext.h"
#include "res/resource.h"
#include "res/resources.h"
#include "watch/eventdetailsdlg.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTreeView>

IMPLEMENT_DYNCREATE(CKestroView)

namespace {
CShell& Shell() {
    return *AfxGetShell();
}

// What the Process column is made wide enough for: the longest command name and pid.
const QString kWidestProcess = QStringLiteral("systemd-journal (4194304)");

// A tray icon's tip holds 127 characters: a longer line keeps its start (the time and the
// event) and its end (the file's name).
constexpr int kTipLength = 127;
// A burst of lines changes the tip a few times a second, not at every line.
constexpr UINT kTipDelayMs = 250;

void ShowMainWindow() {
    if (CWnd* main = AfxGetMainWnd()) {
        main->ShowWindow(SW_SHOWNORMAL);
        main->SetForegroundWindow();
    }
}
} // namespace

CKestroView::CKestroView() {
    m_bListening = FALSE;
    m_imageList.Create(IDB_LEVELS, 16, 0, QColor(255, 0, 255));
}

CKestroView::~CKestroView() {
    Shell().SHChangeNotifyDeregister(this);
    for (LPARAM record : m_deferred)
        Shell().SHChangeNotifyFree(reinterpret_cast<FILECHANGENOTIFY*>(record));
    m_imageList.DeleteImageList();
}

CKestroDoc* CKestroView::GetDocument() const {
    return static_cast<CKestroDoc*>(CListView::GetDocument());
}

LRESULT CKestroView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_FILECHANGEINFO:
        if (lParam && m_nSaving > 0) {
            m_deferred.push_back(lParam);
            return 0;
        }
        if (lParam)
            OnFileChangeInfo(reinterpret_cast<FILECHANGENOTIFY*>(lParam));
        break;
    case WM_TRAYNOTIFY:
        if (lParam == WM_LBUTTONDOWN)
            ShowMainWindow();
        break;
    case WM_BUBBLEACTIVATE:
        ShowMainWindow();
        break;
    case WM_TIMER:
        if (wParam == IDT_TRAYTIP)
            UpdateTrayTip();
        break;
    case WM_DESTROY:
        SetTrayIcon(FALSE);
        if (CKestroDoc* doc = GetDocument())
            doc->FlushServiceCursor();
        break;
    default:
        break;
    }
    const LRESULT result = CListView::WindowProc(message, wParam, lParam);

    if (message == WM_FILECHANGEINFO && m_nSaving == 0) {
        while (!m_deferred.empty()) {
            const LPARAM next = m_deferred.front();
            m_deferred.erase(m_deferred.begin());
            WindowProc(WM_FILECHANGEINFO, 0, next);
        }
    }
    return result;
}

// A line is stamped when it is handled here, but a line of the system service keeps the
// service's own instant and level (its history is read later): the user's rules then apply to
// that level as to an event's default one.
std::optional<kestro::LogRecord> CKestroView::RecordOf(const FILECHANGENOTIFY* record) {
    const kestro::ServiceStamp* stamp = record->stamp.get();
    const FILECHANGEINFO& info = record->fci;
    // Read once, before the rules, whether or not they log the change. The service's instant
    // keeps its offset: the same clock.
    const QDateTime time = stamp ? stamp->time : CTime::GetCurrentTime();
    if (stamp && info.wEventId == 0) // the service's start line
        return kestro::LogRecord::Start(time);
    const QString item1 = info.dwItem1 ? QString::fromUtf16(info.dwItem1) : QString();
    const QString item2 = info.dwItem2 ? QString::fromUtf16(info.dwItem2) : QString();
    std::optional<kestro::Level> given;
    if (stamp)
        given = kestro::Level::OfWord(QLatin1String(stamp->level));
    if (!given)
        given = kestro::DefaultLevel(info.wEventId);
    const auto level = GetDocument()->GetRuleSet().LevelFrom(given, item1, item2);
    if (!level)
        return std::nullopt;
    return kestro::LogRecord::Event(*level, time, info.wEventId, item1, item2, record->process);
}

void CKestroView::OnFileChangeInfo(FILECHANGENOTIFY* record) {
    CKestroDoc* doc = GetDocument();
    if (const auto logged = RecordOf(record)) {
        if (record->stamp)
            doc->SetServiceCursor(record->stamp->cursor);
        doc->m_strLastLine = logged->line;
        doc->m_lastProcess = logged->process;
        if (doc->AppendLine(*logged)) {
            Shell().SHChangeNotifyDeregister(this);
            ++m_nSaving;
            SendMessage(WM_COMMAND, ID_FILE_SAVE, 0);
            --m_nSaving;
            Shell().SHChangeNotifyRegister(this, nullptr);
        }
        OnUpdate(this, 0, nullptr);
    }
    Shell().SHChangeNotifyFree(record);
}

void CKestroView::OnInitialUpdate() {
    CListView::OnInitialUpdate();

    SetStyle(GetStyle() | LVS_REPORT | LVS_SINGLESEL);
    CListCtrl& list = GetListCtrl();
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    // The keys, Enter and Ctrl+C start from the newest line until the user picks another.
    list.KeepTopRowSelected();
    if (!list.GetImageList(LVSIL_SMALL))
        list.SetImageList(&m_imageList, LVSIL_SMALL);
    list.DeleteColumn(0);
    list.DeleteColumn(0);
    list.DeleteAllItems();
    list.InsertColumn(0, QStringLiteral("Event Description"), LVCFMT_LEFT, 227, -1);
    list.SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
    // A line wider than the list keeps its time and event on the left and the file's name on
    // the right; its tooltip holds all of it.
    list.GetView()->setTextElideMode(Qt::ElideMiddle);
    if (!m_listMenu.GetMenu())
        m_listMenu.LoadMenu(IDR_POPUPS, IDM_POPUP_LIST, this, IDR_MAINFRAME);
    if (!m_trayMenu.GetMenu())
        m_trayMenu.LoadMenu(IDR_POPUPS, IDM_POPUP_TRAY, this);

    // A log opened at start has no line yet (the file is never read): no empty row for it.
    const QString& line = GetDocument()->m_strLastLine;
    if (!line.isEmpty())
        list.InsertItem(0, Row(kestro::DisplayText(line), kestro::LineLevel(line).IconIndex(),
                               GetDocument()->m_lastProcess));

    SetTrayIcon(TRUE);
    if (!m_bListening && Shell().ReadsService())
        Shell().ResumeService(GetDocument()->GetServiceCursor(), GetDocument()->GetMaxEvents());
    if (!m_bListening) {
        if (Shell().SHChangeNotifyRegister(this, nullptr))
            m_bListening = TRUE;
        else
            AfxMessageBox(QStringLiteral("FileSystem listener cannot be registered."), MB_ICONHAND);
    }
    // Only where the scope can name a process at all (the shell knows once it watches):
    // elsewhere the column would stay empty.
    if (Shell().AttributesProcesses()) {
        const int width = list.GetView()->fontMetrics().horizontalAdvance(kWidestProcess) + 16;
        list.InsertColumn(1, QStringLiteral("Process"), LVCFMT_LEFT, width, 1);
    }
}

void CKestroView::OnUpdate(CView*, LPARAM, CObject*) {
    CKestroDoc* doc = GetDocument();
    const QString line = doc->m_strLastLine;
    const QString text = kestro::DisplayText(line);
    CListCtrl& list = GetListCtrl();
    while (list.GetItemCount() >= doc->GetMaxEvents())
        list.DeleteItem(list.GetItemCount() - 1);
    const kestro::Level level = kestro::LineLevel(line);
    list.InsertItem(0, Row(text, level.IconIndex(), doc->m_lastProcess));
    if (level.RaisesBubble())
        ShowAlertBubble(text);
    if (!m_bTipDue) {
        m_bTipDue = true;
        SetTimer(IDT_TRAYTIP, kTipDelayMs);
    }
}

// A row holds its process besides its text and icon: the Process column's text, the lines its
// tooltip adds, and the facts themselves for the details.
CListCtrl::Item CKestroView::Row(const QString& text, int image,
                                 const kestro::ProcessRef& process) {
    CListCtrl::Item row{text, image, {}, {}, {}};
    if (!process)
        return row;
    // A burst by one process hands the same facts to each of its changes: their texts are
    // made once and shared by the rows.
    if (process != m_rowProcess) {
        m_rowProcess = process;
        m_rowCells = QStringList{kestro::ProcessCell(*process)};
        m_rowTip = kestro::ProcessToolTip(*process);
    }
    row.subItems = m_rowCells;
    row.tipLines = m_rowTip;
    row.data = process;
    return row;
}

void CKestroView::SetTrayIcon(BOOL bAdd) {
    NOTIFYICONDATA nid = TrayIconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    nid.uCallbackMessage = WM_TRAYNOTIFY;
    nid.hIcon = LoadResIcon(IDI_TRAYICON);
    nid.pContextMenu = &m_trayMenu;
    Shell().Shell_NotifyIcon(bAdd == TRUE ? NIM_ADD : NIM_DELETE, &nid);
}

// The tray icon's record with what every call names: this view, the icon, the tip.
NOTIFYICONDATA CKestroView::TrayIconData(UINT flags) {
    NOTIFYICONDATA nid;
    nid.cbSize = 152;
    nid.hWnd = this;
    nid.uID = IDI_TRAYICON;
    nid.uFlags = flags;
    nid.szTip = TrayTip();
    return nid;
}

QString CKestroView::TrayTip() const {
    const QString name = AfxGetThread() ? AfxGetThread()->m_pszAppName : QString();
    const QString line = kestro::DisplayText(GetDocument()->m_strLastLine);
    QString tip = line.isEmpty() ? name : name + u'\n' + line;
    if (tip.size() > kTipLength) {
        const qsizetype tail = (kTipLength - 1) / 2;
        tip = tip.left(kTipLength - 1 - tail) + QChar(0x2026) + tip.right(tail);
    }
    return tip;
}

void CKestroView::UpdateTrayTip() {
    KillTimer(IDT_TRAYTIP);
    m_bTipDue = false;
    // A moment after the newest line, as the tip: where the log has read up to in the
    // journal goes into the settings now, if a save in a burst left it for later.
    GetDocument()->FlushServiceCursor();
    NOTIFYICONDATA nid = TrayIconData(NIF_TIP);
    Shell().Shell_NotifyIcon(NIM_MODIFY, &nid);
}

void CKestroView::ShowAlertBubble(QString displayText) {
    SHNOTIFICATIONDATA nd;
    nd.cbStruct = 56;
    nd.dwID = ID_ALERT_BUBBLE;
    nd.npPriority = SHNP_INFORM;
    nd.csDuration = 3;
    nd.hicon = LoadResIcon(IDI_TRAYICON);
    nd.grfFlags = SHNF_CRITICAL;
    nd.clsid = CLSID_KestroAlert;
    nd.hwndSink = this; // its activation brings the window to the front
    nd.pszHTML = kestro::BubbleHtml(displayText);
    nd.pszTitle = QStringLiteral("Kestro Alert");
    nd.lParam = 0;
    Shell().SHNotificationAdd(&nd);
}

BOOL CKestroView::OnChildNotify(const NMHDR& header, LRESULT* pResult) {
    NMHDR copy = header;
    if (header.code == NM_CLICK) {
        OnClick(&copy, pResult);
        return TRUE;
    }
    if (header.code == NM_RETURN) {
        OnReturn(&copy, pResult);
        return TRUE;
    }
    if (header.code == NM_RCLICK) {
        NMITEMACTIVATE item = static_cast<const NMITEMACTIVATE&>(header);
        OnRClick(&item, pResult);
        return TRUE;
    }
    return FALSE;
}

void CKestroView::OnRClick(NMHDR* pNMHDR, LRESULT* pResult) {
    const auto* item = static_cast<NMITEMACTIVATE*>(pNMHDR);
    if (item->iItem >= 0)
        m_listMenu.TrackPopupMenu(item->ptAction);
    *pResult = 0;
}

BOOL CKestroView::OnCmdMsg(UINT nID) {
    static const CommandEntry<CKestroView> table[] = {
        {ID_EDIT_COPY, &CKestroView::OnEditCopy},
        {ID_VIEW_DETAILS, &CKestroView::OnViewDetails},
        {ID_VIEW_SHOWWINDOW, &CKestroView::OnViewShowWindow},
    };
    return DispatchCommand(this, table, nID) || CListView::OnCmdMsg(nID);
}

// The selected row's text as the list shows it.
void CKestroView::OnEditCopy() {
    const CListCtrl& list = GetListCtrl();
    const int row = list.GetNextItem(-1, LVNI_SELECTED);
    if (row >= 0)
        QGuiApplication::clipboard()->setText(list.GetItemText(row, 0));
}

void CKestroView::OnViewDetails() {
    LRESULT result = 0;
    RunDetailsWalk(&result);
}

void CKestroView::OnViewShowWindow() {
    ShowMainWindow();
}

void CKestroView::OnClick(NMHDR*, LRESULT* pResult) {
    RunDetailsWalk(pResult);
    *pResult = 0;
}

void CKestroView::OnReturn(NMHDR*, LRESULT* pResult) {
    RunDetailsWalk(pResult);
    *pResult = 0;
}

// Shows the selected row's details, then older (Previous) or newer (Next) rows, until OK.
// It holds a row index, not an entry: rows logged meanwhile move the entries under it.
void CKestroView::RunDetailsWalk(LRESULT* pResult) {
    CEventDetailsDlg dlg;
    Shell().SHNotificationRemove(&CLSID_KestroAlert, ID_ALERT_BUBBLE);

    CListCtrl& list = GetListCtrl();
    int i = list.GetNextItem(-1, LVNI_SELECTED);
    if (i < 0)
        return;
    for (;;) {
        if (i > list.GetItemCount() - 1)
            return;
        list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        if (const auto level = kestro::Level::OfIconIndex(list.GetItemImage(i)))
            dlg.m_strLevel = level->Word();
        // Only this view puts data into its rows, and only the facts of their processes.
        const auto process =
            std::static_pointer_cast<const kestro::ProcessFacts>(list.GetItemData(i));
        const kestro::EventDetailsText details =
            kestro::DetailsText(list.GetItemText(i, 0), process.get());
        dlg.m_strDateTime = details.dateTime;
        dlg.m_strDescription = details.description;

        const INT_PTR result = dlg.DoModal();
        if (result == IDOK) {
            *pResult = 0;
            return;
        }
        if (result == -1 || result == IDABORT)
            return;
        if (result == CEventDetailsDlg::kPrevious)
            ++i;
        else if (result == CEventDetailsDlg::kNext)
            --i;
        if (i < 0)
            return;
    }
}
