#pragma once

// A small framework layer over Qt: windows that take messages through a window procedure,
// an application object with profile settings, commands routed by id. It holds its Qt
// widgets and hands them out; it offers only what the program calls.

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Window messages.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;

// Show states.
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;

// Message boxes.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_DEFBUTTON2 = 0x100; // the second button (No) is the default
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class CObject {
public:
    virtual ~CObject() = default;
};

// Creating an object from its class, as the document template does.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    CObject* CreateObject() const { return m_pfnCreateObject(); }
};
#define DECLARE_DYNCREATE(T)                                                                       \
public:                                                                                            \
    static const CRuntimeClass class##T;                                                           \
    static CObject* CreateObject();
#define IMPLEMENT_DYNCREATE(T)                                                                     \
    const CRuntimeClass T::class##T { #T, &T::CreateObject };                                      \
    CObject* T::CreateObject() {                                                                   \
        return new T;                                                                              \
    }
#define RUNTIME_CLASS(T) (&T::class##T)

// A command table entry: command id to handler.
template <class T> struct CommandEntry {
    UINT id;
    void (T::*handler)();
};

template <class T, std::size_t N>
bool DispatchCommand(T* target, const CommandEntry<T> (&table)[N], UINT id) {
    for (const CommandEntry<T>& entry : table) {
        if (entry.id == id) {
            (target->*entry.handler)();
            return true;
        }
    }
    return false;
}

// What a command's update handler says of the menu item that sends it, asked just before
// the menu shows: whether it is enabled, and whether it carries a check mark.
class CCmdUI {
public:
    explicit CCmdUI(UINT nID) : m_nID(nID) {}
    void Enable(BOOL bOn = TRUE) { m_bEnabled = bOn != FALSE; }
    void SetCheck(int nCheck = 1) { m_nCheck = nCheck; }

    UINT m_nID;
    bool m_bEnabled = true;
    int m_nCheck = -1; // -1: the item is not one that is checked
};

// An update handler entry: command id to the handler that sets its item's state.
template <class T> struct UpdateEntry {
    UINT id;
    void (T::*handler)(CCmdUI*);
};

template <class T, std::size_t N>
bool DispatchUpdate(T* target, const UpdateEntry<T> (&table)[N], CCmdUI* pCmdUI) {
    for (const UpdateEntry<T>& entry : table) {
        if (entry.id == pCmdUI->m_nID) {
            (target->*entry.handler)(pCmdUI);
            return true;
        }
    }
    return false;
}

class CCmdTarget : public CObject {
public:
    // Looks the command up in this object's table, then in its base classes'. TRUE when
    // some handler took it.
    virtual BOOL OnCmdMsg(UINT nID);
    // The same route for the update of a command's menu item. TRUE when some handler took it.
    virtual BOOL OnUpdateCmdUI(CCmdUI* pCmdUI);
};

class CWnd;
using HWND = CWnd*;

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    QWidget* GetWidget() const { return m_widget; }

    // Every message to the window passes here; the base handles WM_CREATE, WM_COMMAND,
    // WM_CLOSE and WM_DESTROY.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Synchronous: the window procedure has run when it returns.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queued in the event loop; it reaches WindowProc later, also inside a modal loop.
    // release runs instead when the message is never delivered (the window went first),
    // so a record handed over with the message is not lost.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                     std::function<void(LPARAM)> release = {});

    // SW_SHOWNORMAL brings a minimized window back as it was before (maximized, if it was),
    // and a shown one to its normal size.
    BOOL ShowWindow(int nCmdShow);
    void UpdateWindow();
    BOOL SetForegroundWindow();
    // Centres the window, with its frame, over its owner's window (or the screen) and keeps
    // it on the screen; its layout is made first, so that its size is the one it shows with.
    void CenterWindow();
    virtual BOOL DestroyWindow();

    // A timer that sends WM_TIMER with the id every nElapse milliseconds until killed; one
    // set again with the same id starts anew.
    void SetTimer(UINT nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT nIDEvent);

protected:
    void Attach(QWidget* widget);
    virtual int OnCreate(void* lpCreateStruct);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnClose();
    virtual void OnDestroy() {}

private:
    class Port;
    QPointer<QWidget> m_widget;
    std::unique_ptr<Port> m_port;
};

struct CREATESTRUCT {
    DWORD style = 0;
    QString lpszName;
};
using LPCREATESTRUCT = CREATESTRUCT*;

// The user-interface thread: its main window and its message loop. The application object
// (afxapp.h) is the one there is.
class CWinThread : public CCmdTarget {
public:
    CWinThread();
    ~CWinThread() override;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Runs the message loop until AfxEndMessageLoop; the status it was ended with.
    int Run();

    // Around the handling of each posted message, so that what a handler reads many times
    // (the settings) can be looked at once per message.
    virtual void BeginMessage() {}
    virtual void EndMessage() {}

    // The main window's size, place and maximized state, kept between runs (QWidget's
    // saveGeometry); empty when none is kept. Storing is quiet: it is no command of the user's.
    virtual QByteArray LoadWindowPlacement() { return {}; }
    virtual void StoreWindowPlacement(const QByteArray&) {}

    CWnd* m_pMainWnd = nullptr;
    QString m_pszAppName; // window titles of message boxes, the settings file's name
};

// The current time, in local time; tests may set the clock.
class CTime {
public:
    static QDateTime GetCurrentTime();
    static void SetClockForTesting(std::function<QDateTime()> clock);
};

CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
// Whether the window object still exists, for messages to a window kept from earlier.
BOOL AfxIsWindow(HWND hWnd);
// Asks the main window's route (view, document, frame, application) for a command's state.
BOOL AfxUpdateCmdUI(CCmdUI* pCmdUI);
// Ends the thread's message loop, if it runs; Run then returns exitCode (the first one that
// is not 0, if the loop is ended more than once).
void AfxEndMessageLoop(int exitCode = 0);

// The program is ending without asking anyone (a signal): no dialog, file dialog or
// message box opens any more, as there is nobody left to answer it.
void AfxSetEnding();
bool AfxIsEnding();

// Headless: no display. Message boxes print to standard error and answer at once.
bool AfxIsHeadless();
void AfxSetHeadless(bool headless);

// Message boxes, with a seam for tests that answer them.
using MessageBoxHook = std::function<int(const QString& text, UINT nType)>;
int AfxMessageBox(const QString& text, UINT nType = MB_OK);
void AfxSetMessageBoxHook(MessageBoxHook hook);
// Closes the message box that is open, as Cancel; false when none is.
bool AfxEndActiveMessageBox();

// The framework's file dialogs, with a seam for tests. Empty when cancelled. filter is the
// filter's name as a document string gives it ("LogFiles (*.txt)"), extension the one the
// dialog adds to a name chosen to save under that has none (".txt"). A name to save under that
// holds a file is asked about, as the name written, suffix and all.
using FileDialogHook = std::function<QString(bool open, const QString& suggested)>;
QString AfxGetFileName(bool open, const QString& suggested, const QString& filter = QString(),
                       const QString& extension = QString());
void AfxSetFileDialogHook(FileDialogHook hook);
// Closes the file dialog that is open, as Cancel; false when none is.
bool AfxEndActiveFileDialog();

// A tooltip that shows the text as it is: Qt takes a tooltip that looks like markup for
// rich text, and a file name must never become markup. Long lines may wrap after a "/".
QString AfxPlainTextToolTip(const QString& text);
