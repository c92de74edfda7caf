#pragma once

// A private desktop for one test: Xvfb, a window manager (openbox), a tray (trayer), a
// private session bus, optionally the fake notification server, and the built program with a
// temporary HOME watching a temporary folder. Everything started here is ended here, by its
// own process.

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

// A bus of the test's own, listening in folder: no service activation, so nothing but what the
// test starts can answer on it, and anyone on it may own and call anything. Its clients are
// anonymous where asked (a client whose user has no account: the bus looks up a known client's
// groups, and drops one the lookup fails for after its Hello).
QString PrivateBusConfig(const QString& folder, bool anonymous = false);

// The first line a process prints, within the deadline; empty where there is none.
QString FirstLine(QProcess* process, int timeoutMs);

class DesktopSession {
public:
    ~DesktopSession();

    // Xvfb, window manager, bus and (unless told otherwise) the tray. False with Why() when
    // something did not start.
    bool StartDesktop(bool withTray = true);
    bool StartTray();
    // Another program, Xvfb not counted, failed: the reason, for the test's failure.
    QString Why() const { return m_why; }
    bool XvfbMissing() const { return m_xvfbMissing; }

    bool StartNotificationServer(int replyDelayMs = 0);
    // The program, with these extension rules and bus address (empty: the private bus), and
    // variables added to its environment ("NAME=value").
    bool StartKestro(const QString& rules, const QString& busAddress = {},
                     const QStringList& environment = {});
    void StopKestro();
    // SIGTERM to the program; its exit status, or -1 when it has not ended within timeoutMs.
    int TerminateKestro(int timeoutMs, qint64* tookMs = nullptr);
    QByteArray KestroStderr() const;
    // Has the notification server say that its user invoked the action of notification id.
    bool InvokeNotificationAction(const QString& id, const QString& action);

    // A command with the desktop's environment; its standard output, trimmed.
    QString Run(const QString& program, const QStringList& args, int timeoutMs = 10000);

    QString Home() const { return m_home.path(); }
    QString WatchedFolder() const { return m_home.path() + QStringLiteral("/watched"); }
    QString LogFile() const { return m_home.path() + QStringLiteral("/Documents/Kestro.txt"); }
    QByteArray ReadLog() const;
    // The notification server's calls, one list of fields per call; those it logged to log,
    // where another user's server was started elsewhere.
    std::vector<QStringList> ServerCalls(const QString& log = {}) const;
    // The desktop's environment (display, bus, the temporary HOME), for programs started
    // otherwise.
    QProcessEnvironment Environment() const { return m_env; }

    // X windows, as decimal ids; empty when not (yet) there.
    QString MainWindow();
    QString TrayIconWindow();
    QString WindowState(const QString& window); // "Normal", "Iconic" or empty
    QString ActiveWindow();
    QString TopWindow(); // the top of the window manager's stacking order
    // A shown top-level window with exactly this title; empty when there is none (yet).
    QString VisibleWindow(const QString& title);
    QStringList VisibleWindows(const QString& title); // all of them
    // The screen's area that windows may take (_NET_WORKAREA: without the tray's panel).
    QRect WorkArea();
    // The window's area on the screen with the frame the window manager adds.
    QRect FrameGeometry(const QString& window);
    QRect ClientGeometry(const QString& window);
    // Whether the window manager keeps the window maximized.
    bool Maximized(const QString& window);

    bool Screenshot(const QString& path);
    QImage Grab(); // the whole screen, now

    // Clicks the program's tray icon (button 1, 3 for its menu) once it has docked.
    bool ClickTrayIcon(int button = 1);
    // Brings the main window up through the tray icon; true once it is the active window.
    bool ShowMainWindow();
    // The program's popup menu that is open, once it is (its window id).
    QString WaitForPopup(int timeoutMs = 30000);
    // Keys as xdotool names them, to the window that has the focus.
    void Keys(const QStringList& keys);
    void Type(const QString& text);  // typed, key by key, to the window that has the focus
    QString Clipboard();             // the clipboard's text, as another program reads it
    void Touch(const QString& name); // a file in the watched folder, made or written to

    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
    // Opens Event Details on the newest row; true once it is the active window.
    bool OpenNewestDetails();
    // The open details' description, copied from it (which selects all of it).
    QString CopyDetails();
    // Both: the newest row's description; empty where the details did not open.
    QString NewestDetails() { return OpenNewestDetails() ? CopyDetails() : QString(); }

private:
    QProcess* Spawn(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const QString& stderrFile = {});
    static void End(QProcess* process);
    // Starts a helper of the desktop and waits until ready() holds; seen is what the check
    // last saw, for the report when it never does.
    bool StartHelper(const QString& program, const QStringList& args,
                     const std::function<bool()>& ready, const QString* seen);
    static QStringList OpenboxArguments(const QString& home);

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_processes; // in start order
    QProcess* m_kestro = nullptr;
    QString m_why;
    bool m_xvfbMissing = false;
};
