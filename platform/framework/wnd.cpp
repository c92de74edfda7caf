// Windows: the window procedure, sent and posted messages, showing and placing.

#include "afxwin.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace {
// Asks a window's port to deliver its queued messages.
const QEvent::Type kDeliverEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The window objects that exist, all on the user-interface thread.
std::set<const CWnd*>& LiveWindows() {
    static std::set<const CWnd*> windows;
    return windows;
}
} // namespace

BOOL CCmdTarget::OnCmdMsg(UINT) {
    return FALSE;
}

BOOL CCmdTarget::OnUpdateCmdUI(CCmdUI*) {
    return FALSE;
}

// Receives the window's posted messages in the event loop. It lives exactly as long as the
// window object, so a message never reaches a window that is gone; messages still queued then
// are released.
//
// The messages wait in a queue of the port's own, and one event asks for their delivery: a
// burst of thousands of messages a second costs one wake-up of the event loop, not one each.
// Before a message is handled, a further request is posted while more are waiting, so that a
// modal loop opened by the handler goes on delivering them in order.
class CWnd::Port : public QObject {
public:
    explicit Port(CWnd* owner) : m_owner(owner) {}
    ~Port() override {
        for (Message& m : m_queue)
            if (m.release)
                m.release(m.lParam);
    }

    void Post(UINT message, WPARAM wParam, LPARAM lParam, std::function<void(LPARAM)> release) {
        bool ask = false;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back({message, wParam, lParam, std::move(release)});
            ask = !std::exchange(m_asked, true);
        }
        if (ask)
            QCoreApplication::postEvent(this, new QEvent(kDeliverEvent));
    }

    bool event(QEvent* e) override {
        if (e->type() != kDeliverEvent)
            return QObject::event(e);
        {
            std::lock_guard lock(m_mutex);
            m_asked = false;
        }
        const QPointer<Port> alive(this);
        // A bounded round, then the rest in the next one: timers, the bus and signals get
        // their turn during a long burst.
        for (int round = 0; round < 512; ++round) {
            Message m;
            bool ask = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    return true;
                m = std::move(m_queue.front());
                m_queue.pop_front();
                ask = !m_queue.empty() && !std::exchange(m_asked, true);
            }
            if (ask)
                QCoreApplication::postEvent(this, new QEvent(kDeliverEvent));
            // The settings are looked at once while one message is handled.
            CWinThread* thread = AfxGetThread();
            if (thread)
                thread->BeginMessage();
            m_owner->WindowProc(m.message, m.wParam, m.lParam);
            if (thread && thread == AfxGetThread())
                thread->EndMessage();
            if (!alive)
                return true; // the message closed the window
        }
        return true;
    }

private:
    struct Message {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        std::function<void(LPARAM)> release;
    };
    CWnd* m_owner;
    std::mutex m_mutex;
    std::deque<Message> m_queue;
    bool m_asked = false; // a delivery event is on its way

public:
    std::map<UINT, QTimer*> m_timers; // children of the port: they go with the window
};

CWnd::CWnd() : m_port(std::make_unique<Port>(this)) {
    LiveWindows().insert(this);
}

CWnd::~CWnd() {
    LiveWindows().erase(this);
    delete m_widget.data();
}

BOOL AfxIsWindow(HWND hWnd) {
    return hWnd && LiveWindows().count(hWnd) > 0;
}

BOOL AfxUpdateCmdUI(CCmdUI* pCmdUI) {
    CWnd* main = AfxGetMainWnd();
    return main && main->OnUpdateCmdUI(pCmdUI);
}

void CWnd::SetTimer(UINT nIDEvent, UINT nElapse) {
    QTimer*& timer = m_port->m_timers[nIDEvent];
    if (!timer) {
        timer = new QTimer(m_port.get());
        QObject::connect(timer, &QTimer::timeout, m_port.get(),
                         [this, nIDEvent] { SendMessage(WM_TIMER, nIDEvent); });
    }
    timer->start(static_cast<int>(nElapse));
}

BOOL CWnd::KillTimer(UINT nIDEvent) {
    const auto it = m_port->m_timers.find(nIDEvent);
    if (it == m_port->m_timers.end())
        return FALSE;
    delete it->second;
    m_port->m_timers.erase(it);
    return TRUE;
}

void CWnd::Attach(QWidget* widget) {
    m_widget = widget;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return OnCreate(reinterpret_cast<void*>(lParam));
    case WM_COMMAND:
        return OnCommand(wParam, lParam);
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    default:
        return 0;
    }
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam,
                       std::function<void(LPARAM)> release) {
    m_port->Post(message, wParam, lParam, std::move(release));
    return TRUE;
}

int CWnd::OnCreate(void*) {
    return 0;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    // Commands from anywhere in the main window take the one route the main window knows (the
    // frame's: view, document, frame, application).
    if (CWnd* main = AfxGetMainWnd())
        return main->OnCmdMsg(static_cast<UINT>(wParam & 0xFFFF));
    return OnCmdMsg(static_cast<UINT>(wParam & 0xFFFF));
}

void CWnd::OnClose() {
    DestroyWindow();
}

namespace {
const char* const kPendingMinimize = "kestroPendingMinimize";
const char* const kWasMaximized = "kestroWasMaximized";

// Keeps whether the window was maximized when it was last not minimized: minimized by the
// window manager, a window may no longer say so itself.
class StateMemory : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            auto* widget = static_cast<QWidget*>(watched);
            if (!widget->isMinimized())
                widget->setProperty(kWasMaximized, widget->isMaximized());
        }
        return false;
    }
};

void RememberState(QWidget* widget) {
    const char* const installed = "kestroStateMemory";
    if (widget->property(installed).toBool())
        return;
    widget->setProperty(installed, true);
    widget->installEventFilter(new StateMemory(widget));
    widget->setProperty(kWasMaximized, widget->isMaximized());
}

// An X window manager ignores a request to iconify a window it has not mapped yet, as with the
// main window shown and minimized at once at start-up: the request waits until it is mapped.
bool DeferMinimizeUntilMapped(QWidget* widget) {
    QWindow* window = widget->windowHandle();
    if (!window || window->isExposed() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    widget->setProperty(kPendingMinimize, true);
    auto* wait = new QTimer(widget);
    wait->setInterval(20);
    int tries = 0;
    // While it maps the window, the window manager may report it unmaximized for a moment:
    // the state asked for now is the one it is minimized from.
    const Qt::WindowStates asked = widget->windowState();
    QObject::connect(wait, &QTimer::timeout, widget,
                     [wait, widget, window, tries, asked]() mutable {
                         if (!widget->property(kPendingMinimize).toBool() || ++tries > 250) {
                             wait->deleteLater();
                         } else if (window->isExposed()) {
                             widget->setProperty(kPendingMinimize, false);
                             widget->setWindowState(asked | Qt::WindowMinimized);
                             widget->show();
                             wait->deleteLater();
                         }
                     });
    wait->start();
    return true;
}
} // namespace

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (!m_widget)
        return FALSE;
    const bool wasVisible = m_widget->isVisible();
    RememberState(m_widget);
    m_widget->setProperty(kPendingMinimize, false); // the newest request wins
    switch (nCmdShow) {
    case SW_MINIMIZE:
        if (!DeferMinimizeUntilMapped(m_widget))
            m_widget->showMinimized();
        break;
    case SW_SHOWNORMAL:
        // Brought back from the tray or the window list, a window minimized while maximized
        // comes back maximized, as the window system would restore it.
        if (m_widget->isMinimized() && ((m_widget->windowState() & Qt::WindowMaximized) ||
                                        m_widget->property(kWasMaximized).toBool()))
            m_widget->showMaximized();
        else
            m_widget->showNormal();
        break;
    default:
        m_widget->show();
        break;
    }
    return wasVisible;
}

void CWnd::UpdateWindow() {
    if (m_widget)
        m_widget->update();
}

BOOL CWnd::SetForegroundWindow() {
    if (!m_widget)
        return FALSE;
    m_widget->raise();
    m_widget->activateWindow();
    return TRUE;
}

void CWnd::CenterWindow() {
    if (!m_widget)
        return;
    QWidget* widget = m_widget;
    // Before it is shown a window has the size of no layout yet; centred with that size it
    // would stand off to the lower right.
    if (QLayout* layout = widget->layout())
        layout->activate();
    if (!widget->testAttribute(Qt::WA_Resized))
        widget->adjustSize();

    QWidget* owner = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
    const bool overOwner = owner && owner->isVisible() && !owner->isMinimized();
    QScreen* screen = overOwner ? owner->screen() : widget->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QRect area = overOwner ? owner->frameGeometry() : available;
    if (!area.isValid())
        return;
    // The frame the window manager adds is not known before the window is shown; the
    // owner's is the best guess, as both are framed alike.
    QSize frame = widget->frameGeometry().size();
    if (!widget->isVisible() && owner)
        frame = widget->size() + (owner->frameGeometry().size() - owner->size());
    QRect placed(QPoint(), frame);
    placed.moveCenter(area.center());
    if (available.isValid()) {
        placed.moveLeft(std::max(available.left(),
                                 std::min(placed.left(), available.right() + 1 - frame.width())));
        placed.moveTop(std::max(available.top(),
                                std::min(placed.top(), available.bottom() + 1 - frame.height())));
    }
    widget->move(placed.topLeft());
}

BOOL CWnd::DestroyWindow() {
    if (!m_widget)
        return FALSE;
    SendMessage(WM_DESTROY);
    delete m_widget.data();
    return TRUE;
}

QString AfxPlainTextToolTip(const QString& text) {
    // Escaped, as rich text of its own: a rich-text tooltip also wraps a long line (after a
    // "/", where Qt's line breaking allows it) instead of running off the screen.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}
