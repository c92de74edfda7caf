#pragma once

// A private desktop for one test: Xvfb, a window manager (openbox), a tray (trayer), a
// private session bus, optionally the fake notification server, and the built program with a
// temporary HOME watching a temporary folder. Everything started here is ended here, by its
// own process.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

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
    // The program, with these extension rules and bus address (empty: the private bus).
    bool StartKestro(const QString& rules, const QString& busAddress = {});
    void StopKestro();
    QByteArray KestroStderr() const;

    // A command with the desktop's environment; its standard output, trimmed.
    QString Run(const QString& program, const QStringList& args, int timeoutMs = 10000);

    QString WatchedFolder() const { return m_home.path() + QStringLiteral("/watched"); }
    QString LogFile() const { return m_home.path() + QStringLiteral("/Documents/Kestro.txt"); }
    QByteArray ReadLog() const;
    // The notification server's calls, one list of fields per call.
    std::vector<QStringList> ServerCalls() const;

    // X windows, as decimal ids; empty when not (yet) there.
    QString MainWindow();
    QString TrayIconWindow();
    QString WindowState(const QString& window); // "Normal", "Iconic" or empty
    QString ActiveWindow();
    QString TopWindow(); // the top of the window manager's stacking order

    bool Screenshot(const QString& path);

    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

private:
    QProcess* Spawn(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const QString& stderrFile = {});
    static void End(QProcess* process);
    // Starts a helper of the desktop and waits until ready() holds; seen is what the check
    // last saw, for the report when it never does.
    bool StartHelper(const QString& program, const QStringList& args,
                     const std::function<bool()>& ready, const QString* seen);

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_processes; // in start order
    QProcess* m_kestro = nullptr;
    QString m_why;
    bool m_xvfbMissing = false;
};
