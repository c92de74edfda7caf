/*
 * Builds a private desktop out of child processes in a temporary home: an X server, a message bus,
 * a window manager, a tray if wanted, and then the program under test. StartDesktop has to succeed
 * first, because it fills m_env, the environment that the later processes and command-line tools
 * get, with the display and the bus address. The program is then driven and watched from outside,
 * through the output of X tools and through files in the temporary home. Since nothing signals a
 * change, waiting means asking again until a deadline, and StartDesktop leaves the reason for a
 * failure in m_why.
 */
#include "desktopsession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

// The daemon makes its own socket in the given folder, so the real address is known only from what
// it prints. EXTERNAL admits clients by their user credentials, ANONYMOUS also those that present
// none. The open policy lets a notification server claim its name and others call it.
QString PrivateBusConfig(const QString& folder, bool anonymous) {
    return QStringLiteral(
               R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  %2
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
        .arg(folder, anonymous ? QStringLiteral("<auth>ANONYMOUS</auth>\n  <allow_anonymous/>")
                               : QStringLiteral("<auth>EXTERNAL</auth>"));
}

// Returns only a complete line, so a half-written address is never used. Empty means the time ran
// out or the process ended without a line, and callers treat it as a failed start. A line buffered
// before the process ended is still returned.
QString FirstLine(QProcess* process, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!process->canReadLine()) {
        if (deadline.hasExpired() || process->state() == QProcess::NotRunning)
            return {};
        // Besides waiting for output, this lets QProcess notice an exit although no event loop is
        // running.
        process->waitForReadyRead(50);
    }
    return QString::fromLocal8Bit(process->readLine()).trimmed();
}

DesktopSession::~DesktopSession() {
    // Last started, first ended: the program before its tray, bus and display.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it)
        End(it->get());
}

void DesktopSession::End(QProcess* process) {
    // Processes ended earlier by StartHelper or StopKestro stay in m_processes, so the destructor
    // comes by here with them again.
    if (process->state() == QProcess::NotRunning)
        return;
    // The process gets 3 s to shut down in order before it is killed; the second wait collects it.
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

// The returned pointer is borrowed: m_processes owns the process until the session is destroyed,
// so callers must not delete it. A program that could not be started is not reported here; callers
// find out from its state or its missing output.
QProcess* DesktopSession::Spawn(const QString& program, const QStringList& args,
                                const QProcessEnvironment& env, const QString& stderrFile) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // Errors sent to a file can be read at any time by name. Without one they stay in the
    // QProcess, where the start-up code fetches them for its failure message.
    if (!stderrFile.isEmpty())
        process->setStandardErrorFile(stderrFile);
    process->start(program, args);
    process->waitForStarted(10000);
    QProcess* raw = process.get();
    m_processes.push_back(std::move(process));
    return raw;
}

// The condition is asked before the deadline, so it runs at least once even with a timeout of 0. A
// slow condition can overrun the timeout, as the clock is read only between calls. Callers also
// use the condition to store what it found, such as a window id.
bool DesktopSession::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The order is fixed by what each step adds to m_env: the bus needs the finished base environment,
// and the window manager and tray need the display.
bool DesktopSession::StartDesktop(bool withTray) {
    if (!m_home.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return false;
    }
    const QString home = m_home.path();
    // StartKestro writes the settings below .config, the bus puts its socket in bus, and run
    // becomes the runtime folder.
    for (const char* sub : {"watched", "Documents", ".config/Tobrek/KESTRO", "run", "bus"})
        QDir(home).mkpath(QString::fromLatin1(sub));
    // The XDG rules want a runtime folder that only its owner can use; Qt complains about a wider
    // one on the error output, which the tests read.
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The caller's environment is kept for things like PATH, but its desktop is cut off: no
    // Wayland, no platform theme, and the X11 plugin by force. Home and configuration point into
    // the temporary folder, so the settings of whoever runs the tests are left alone.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("HOME"), home);
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));

    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        // This flag is kept apart from other failures because the DesktopTest fixture skips on it
        // and fails on the rest.
        m_xvfbMissing = true;
        m_why = QStringLiteral("Xvfb is not installed (Debian package xvfb)");
        return false;
    }
    // Xvfb picks a free display and names it on the given descriptor, here its output.
    QProcess* xvfb =
        Spawn(QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
               QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
               QStringLiteral("tcp")},
              m_env);
    // The server writes the number once it accepts connections, so the line is also the sign that
    // it is ready. An answer of 99 becomes the display :99.
    const QString display = FirstLine(xvfb, 30000);
    if (display.isEmpty()) {
        m_xvfbMissing = true;
        m_why = QStringLiteral("Xvfb did not start: ") +
                QString::fromLocal8Bit(xvfb->readAllStandardError()).trimmed();
        return false;
    }
    m_env.insert(QStringLiteral("DISPLAY"), u':' + display);

    QFile config(home + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) {
        m_why = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.write(PrivateBusConfig(home + QStringLiteral("/bus")).toUtf8());
    // The daemon reads the file at its start, so the text has to be on disk before the spawn.
    config.close();
    // Without forking the daemon stays our own child, which End can stop.
    QProcess* bus = Spawn(QStringLiteral("dbus-daemon"),
                          {QStringLiteral("--config-file=") + config.fileName(),
                           QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                          m_env);
    const QString address = FirstLine(bus, 30000);
    if (address.isEmpty()) {
        m_why = QStringLiteral("dbus-daemon did not start (Debian package dbus): ") +
                QString::fromLocal8Bit(bus->readAllStandardError());
        return false;
    }
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

    // Looking for the tools beforehand names the missing one at once; otherwise it would show only
    // as a wait that runs out.
    for (const char* tool : {"openbox", "trayer", "xdotool", "xprop", "xwininfo"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_why = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            return false;
        }
    }
    // Whether the window manager has taken the screen: it names its check window on the root.
    QString seen;
    const auto managed = [&] {
        seen = Run(QStringLiteral("xprop"),
                   {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return seen.contains(QStringLiteral("window id"));
    };
    // The check overwrites seen at every poll and StartHelper holds its address, so a failure
    // message can quote the last answer.
    if (!StartHelper(QStringLiteral("openbox"), OpenboxArguments(home), managed, &seen))
        return false;
    return !withTray || StartTray();
}

// The system's configuration (its mouse bindings: a double click on the title maximizes)
// without the animation of iconifying: while it runs, the window manager moves and sizes the
// frame step by step, and a window shown again is not yet where it will stay.
QStringList DesktopSession::OpenboxArguments(const QString& home) {
    QStringList args{QStringLiteral("--sm-disable")};
    QFile system(QStringLiteral("/etc/xdg/openbox/rc.xml"));
    // With no system file to copy, openbox starts with whatever configuration it finds by itself.
    if (!system.open(QIODevice::ReadOnly))
        return args;
    QByteArray config = system.readAll();
    config.replace("<animateIconify>yes</animateIconify>", "<animateIconify>no</animateIconify>");
    QFile own(home + QStringLiteral("/openbox-rc.xml"));
    // The copy is used only if every byte was accepted. It is flushed and closed when this
    // function returns, which is before openbox is spawned.
    if (own.open(QIODevice::WriteOnly) && own.write(config) == config.size())
        args << QStringLiteral("--config-file") << own.fileName();
    return args;
}

// The tray counts as up when a window titled exactly "panel" exists. TrayIconWindow and TopWindow
// find it by the same title. May be called later than StartDesktop, for a tray that comes after
// the program.
bool DesktopSession::StartTray() {
    QString seen;
    const auto docked = [&] {
        seen = Run(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")});
        return !seen.isEmpty();
    };
    // The dock type keeps the panel out of the ordinary window stacking, and the strut reserves
    // its 24 pixels at the bottom edge.
    return StartHelper(
        QStringLiteral("trayer"),
        {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
         QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
         QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
         QStringLiteral("true"), QStringLiteral("--SetPartialStrut"), QStringLiteral("true")},
        docked, &seen);
}

// On a busy machine (a parallel test run, a sanitizer build beside it) a window manager or a
// tray can take many seconds to come up, and now and then one dies at start. So: a generous
// wait on the condition itself, one more start if the first never got there, and when both
// fail, what was seen, for the test's failure.
bool DesktopSession::StartHelper(const QString& program, const QStringList& args,
                                 const std::function<bool()>& ready, const QString* seen) {
    QString tries;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // A failed first process stays in m_processes next to the second one, already ended.
        QProcess* process = Spawn(program, args, m_env);
        // Waiting on the process itself also notices at once that it died.
        QDeadlineTimer deadline(30000);
        bool exited = false;
        while (!deadline.hasExpired() && !exited) {
            if (ready())
                return true;
            // The wait of 50 ms is also the pause between polls. The state is asked as well
            // because waitForFinished returns false for a process that never started or was
            // already over.
            exited = process->waitForFinished(50) || process->state() == QProcess::NotRunning;
        }
        // Ended before the next try, so that two window managers or trays never compete for the
        // screen, and before its errors are read, so that they are complete.
        End(process);
        tries +=
            QStringLiteral("\n  try %1: %2; its errors: \"%3\"; the check saw: \"%4\"")
                .arg(attempt)
                .arg(exited ? QStringLiteral("it exited with status %1").arg(process->exitCode())
                            : QStringLiteral("still not ready after 30 s"))
                .arg(QString::fromLocal8Bit(process->readAllStandardError()).trimmed(),
                     seen->left(200));
    }
    m_why = QStringLiteral("%1 did not start:%2").arg(program, tries);
    return false;
}

// Waiting for the word "ready" means that a program started afterwards finds the server in place.
// Calls are logged to the file that ServerCalls reads by default, and each answer is held back by
// the given delay.
bool DesktopSession::StartNotificationServer(int replyDelayMs) {
    QProcess* server = Spawn(QStringLiteral(FAKE_NOTIFYD),
                             {QStringLiteral("--log"), m_home.path() + QStringLiteral("/calls.tsv"),
                              QStringLiteral("--reply-delay"), QString::number(replyDelayMs)},
                             m_env);
    return FirstLine(server, 10000) == QLatin1String("ready");
}

bool DesktopSession::StartKestro(const QString& rules, const QString& busAddress,
                                 const QStringList& environment) {
    // Only the rules change: what the program kept there (its window's placement) stays.
    {
        // The settings object lives only in this block, so it is finished with the file before the
        // program reads it. The explicit sync makes a failed write visible in status().
        QSettings settings(m_home.path() + QStringLiteral("/.config/Tobrek/KESTRO/Kestro.conf"),
                           QSettings::IniFormat);
        // Rules such as "!.warn,@.alert" contain a comma; saved as one string, QSettings quotes
        // them, and they read back as one value instead of a list.
        settings.setValue(QStringLiteral("Setup/SpecialFileExtensions"), rules);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    // A copy, so that another bus address reaches only the program, while the tools keep the
    // working one in m_env.
    QProcessEnvironment env = m_env;
    if (!busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // Split at the first equals sign only: "A=b=c" sets A to "b=c". These come last and so win
    // over the values set before.
    for (const QString& variable : environment)
        env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    // The error file is emptied at each start, so KestroStderr shows the latest run only.
    m_kestro = Spawn(QStringLiteral(KESTRO_PROGRAM), {QStringLiteral("--watch"), WatchedFolder()},
                     env, m_home.path() + QStringLiteral("/kestro.err"));
    // Up means all three: the process runs, its log file exists and the window manager keeps a
    // state for its window. A test may therefore use the window and the log right after this
    // returns true.
    const bool up = WaitFor(
        [&] {
            return m_kestro->state() == QProcess::Running && QFile::exists(LogFile()) &&
                   !MainWindow().isEmpty();
        },
        30000);
    if (!up)
        m_why = QStringLiteral("the program did not come up (log file %1, window %2): %3")
                    .arg(QFile::exists(LogFile()) ? "saved" : "missing",
                         MainWindow().isEmpty() ? "missing" : "there",
                         QString::fromLocal8Bit(KestroStderr()));
    return up;
}

// The pointer stays valid after the end because m_processes still owns the process, and a second
// call does nothing.
void DesktopSession::StopKestro() {
    if (m_kestro)
        End(m_kestro);
}

// Gives the exit code, 128 when the program crashed or was killed by a signal, and -1 when none
// was started or it did not end in time. After a timeout it is left running for the destructor to
// end. The time taken is also stored on a timeout, but not when there was no process.
int DesktopSession::TerminateKestro(int timeoutMs, qint64* tookMs) {
    if (!m_kestro)
        return -1;
    QElapsedTimer clock;
    clock.start();
    m_kestro->terminate();
    const bool ended = m_kestro->waitForFinished(timeoutMs);
    if (tookMs)
        *tookMs = clock.elapsed();
    if (!ended)
        return -1;
    return m_kestro->exitStatus() == QProcess::NormalExit ? m_kestro->exitCode() : 128;
}

// The action is sent by a separate client on the private bus. Only an exit with code 0 within 10 s
// counts as success.
bool DesktopSession::InvokeNotificationAction(const QString& id, const QString& action) {
    QProcess client;
    client.setProcessEnvironment(m_env);
    client.start(QStringLiteral(FAKE_NOTIFYD), {QStringLiteral("--invoke"), id, action});
    return client.waitForFinished(10000) && client.exitCode() == 0;
}

// Opens the file anew at each call, so it can be polled while the program is still writing; no
// file yet reads as empty.
QByteArray DesktopSession::KestroStderr() const {
    QFile file(m_home.path() + QStringLiteral("/kestro.err"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the trimmed standard output only. A program that cannot start, one that times out and one
// that prints nothing all give an empty string, which is why callers read empty as "not there yet"
// and poll.
QString DesktopSession::Run(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QByteArray DesktopSession::ReadLog() const {
    QFile file(LogFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<QStringList> DesktopSession::ServerCalls(const QString& log) const {
    std::vector<QStringList> calls;
    QFile file(log.isEmpty() ? m_home.path() + QStringLiteral("/calls.tsv") : log);
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    // Each line is one call with its fields between tabs. Line breaks inside a field are written
    // as a backslash and n and restored only after splitting, so a notification body of three
    // lines remains one field. The empty piece after the final line break is skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList fields = QString::fromUtf8(line).split(u'\t');
        for (QString& f : fields)
            f.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        calls.push_back(fields);
    }
    return calls;
}

QString DesktopSession::MainWindow() {
    // The program's top-level window is the one the window manager keeps a state for.
    const QStringList ids =
        Run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Kestro$")})
            .split(u'\n', Qt::SkipEmptyParts);
    // The title alone is not enough, as the icon in the tray carries it too. A minimized window
    // still has a state, so it is found as well.
    for (const QString& id : ids)
        if (!WindowState(id).isEmpty())
            return id;
    return {};
}

QString DesktopSession::TrayIconWindow() {
    const QString panel =
        Run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")})
            .section(u'\n', 0, 0);
    if (panel.isEmpty())
        return {};
    const QString tree =
        Run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panel});
    for (const QString& line : tree.split(u'\n')) {
        // The quotes are part of the search, so only a window titled exactly Kestro matches, not a
        // longer title containing it.
        if (line.contains(QStringLiteral("\"Kestro\""))) {
            bool ok = false;
            // The line starts with the id in hexadecimal. It is returned in decimal, the form
            // xdotool prints, because ids are compared as text: 0x1400003 becomes 20971523.
            const qulonglong id = line.trimmed().section(u' ', 0, 0).toULongLong(&ok, 16);
            if (ok)
                return QString::number(id);
        }
    }
    return {};
}

QString DesktopSession::WindowState(const QString& window) {
    const QString out =
        Run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_STATE")});
    // The searched text is 14 characters long, so the word after it starts at + 14 and ends at the
    // next white space: "window state: Iconic" gives "Iconic". Without the property the result is
    // empty, which MainWindow uses to pass over a window.
    const qsizetype at = out.indexOf(QStringLiteral("window state: "));
    return at < 0 ? QString()
                  : out.mid(at + 14).section(QRegularExpression(QStringLiteral("\\s")), 0, 0);
}

namespace {
// The window ids of an xprop WINDOW property, as decimals.
QStringList WindowIds(const QString& xpropOutput) {
    // The ids keep the order of the property, which TopWindow depends on, and are turned into
    // decimals to compare equal to those from xdotool.
    QStringList ids;
    const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(xpropOutput); it.hasNext();)
        ids << QString::number(it.next().captured().toULongLong(nullptr, 16));
    return ids;
}
} // namespace

QString DesktopSession::ActiveWindow() {
    const QStringList ids = WindowIds(Run(
        QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}));
    // When no window is active the property holds 0x0, which gives "0" and equals no real window.
    return ids.isEmpty() ? QString() : ids.first();
}

QString DesktopSession::TopWindow() {
    // The tray's panel is a dock, kept above every window; the front is the top of the rest.
    const QString panel =
        Run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")});
    QStringList ids =
        WindowIds(Run(QStringLiteral("xprop"),
                      {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}));
    for (const QString& dock : panel.split(u'\n', Qt::SkipEmptyParts))
        ids.removeAll(dock);
    // The stacking list runs from bottom to top, so the last id left is the front window.
    return ids.isEmpty() ? QString() : ids.last();
}

QString DesktopSession::VisibleWindow(const QString& title) {
    return VisibleWindows(title).value(0);
}

QStringList DesktopSession::VisibleWindows(const QString& title) {
    // The title is escaped and tied to both ends, so it matches as plain text and as a whole.
    QString pattern = QRegularExpression::escape(title);
    return Run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                u'^' + pattern + u'$'})
        .split(u'\n', Qt::SkipEmptyParts);
}

QRect DesktopSession::WorkArea() {
    // "_NET_WORKAREA(CARDINAL) = 0, 0, 1280, 776": the first desktop's.
    const QStringList values =
        Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
            .section(u'=', 1)
            .split(u',', Qt::SkipEmptyParts);
    // Too few values mean that the property is not set or the tool failed; the caller gets a null
    // rectangle.
    if (values.size() < 4)
        return {};
    // The values in the example make a work area 776 high, which is the screen's 800 less the
    // tray's 24.
    return QRect(values[0].trimmed().toInt(), values[1].trimmed().toInt(),
                 values[2].trimmed().toInt(), values[3].trimmed().toInt());
}

QRect DesktopSession::ClientGeometry(const QString& window) {
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    // A field that is not in the output reads as 0, so an unknown window gives an empty rectangle
    // at 0, 0. The sign is accepted for windows partly off the screen to the left or top.
    const auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

QRect DesktopSession::FrameGeometry(const QString& window) {
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    const QString extents = Run(QStringLiteral("xprop"), {QStringLiteral("-id"), window,
                                                          QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList parts = extents.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    const QRect client = ClientGeometry(window);
    // Without frame extents the client area itself is taken as the frame.
    if (parts.size() != 4)
        return client;
    // The property goes left, right, top, bottom, but adjusted wants left, top, right, bottom,
    // hence the indexes 0, 2, 1, 3. With extents 1, 1, 20, 5 a client of 400 x 300 at 100, 120 has
    // a frame of 402 x 325 at 99, 100.
    return client.adjusted(-parts[0].trimmed().toInt(), -parts[2].trimmed().toInt(),
                           parts[1].trimmed().toInt(), parts[3].trimmed().toInt());
}

// Only the vertical state is looked at, so a window maximized in width alone gives false.
bool DesktopSession::Maximized(const QString& window) {
    return Run(QStringLiteral("xprop"),
               {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")})
        .contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT"));
}

QImage DesktopSession::Grab() {
    const QString path = m_home.path() + QStringLiteral("/grab.png");
    return Screenshot(path) ? QImage(path) : QImage();
}

bool DesktopSession::Screenshot(const QString& path) {
    // An older picture is removed first, since a non-empty file is the only sign of success: Run
    // does not pass on an exit code.
    QFile::remove(path);
    Run(QStringLiteral(FAKE_NOTIFYD), {QStringLiteral("--screenshot"), path}, 20000);
    return QFile(path).size() > 0;
}

// True means that the icon docked and the click was sent, not that the program has reacted. The
// point 8, 8 is counted from the icon's own corner, so the place of the tray does not matter.
bool DesktopSession::ClickTrayIcon(int button) {
    QString icon;
    if (!WaitFor([&] { return !(icon = TrayIconWindow()).isEmpty(); }, 30000))
        return false;
    Run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("8"),
         QStringLiteral("8"), QStringLiteral("click"), QString::number(button)});
    return true;
}

// The click alone proves nothing, so this waits until the window is both active and no longer
// minimized.
bool DesktopSession::ShowMainWindow() {
    const QString main = MainWindow();
    return !main.isEmpty() && ClickTrayIcon() &&
           WaitFor([&] { return ActiveWindow() == main && WindowState(main) == "Normal"; }, 30000);
}

QString DesktopSession::WaitForPopup(int timeoutMs) {
    // A popup menu is an override-redirect window of the program's, with no frame.
    QString popup;
    WaitFor(
        [&] {
            const QStringList ids = Run(QStringLiteral("xdotool"),
                                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--class"), QStringLiteral("Kestro")})
                                        .split(u'\n', Qt::SkipEmptyParts);
            for (const QString& id : ids) {
                // The window manager does not manage such windows, so they have no state to be
                // found by. The height test asks for at least 41 pixels, so a low window of the
                // same class is not taken for a menu.
                if (Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
                        .contains(QStringLiteral("Override Redirect State: yes")) &&
                    ClientGeometry(id).height() > 40) {
                    popup = id;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return popup;
}

// The keys are sent in order to whichever window has the focus, so the right one must be active
// first.
void DesktopSession::Keys(const QStringList& keys) {
    Run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
}

void DesktopSession::Type(const QString& text) {
    Run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text});
}

QString DesktopSession::Clipboard() {
    // Run trims the output, so white space at either end of the copied text is lost.
    return Run(QStringLiteral(FAKE_NOTIFYD), {QStringLiteral("--clipboard")});
}

void DesktopSession::Touch(const QString& name) {
    QFile file(WatchedFolder() + u'/' + name);
    // A failed assertion leaves only this function; the test is marked as failed but its caller
    // goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    file.write("x");
}

// Needs the main window to be active, as the keys select the top row and open it. The dialog must
// be active too, not just visible, so that keys sent next reach it.
bool DesktopSession::OpenNewestDetails() {
    Keys({QStringLiteral("Home"), QStringLiteral("Return")});
    return WaitFor(
        [&] {
            const QString details = VisibleWindow(QStringLiteral("Event Details"));
            return !details.isEmpty() && ActiveWindow() == details;
        },
        30000);
}

QString DesktopSession::CopyDetails() {
    QString copied;
    WaitFor(
        [&] {
            // Sent again at every poll, because the dialog may not take the keys or fill the
            // clipboard at the first try. The arrow tells the details from other clipboard text;
            // if it never shows up, the last text read is returned after 15 s.
            Keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
            copied = Clipboard();
            return copied.contains(QStringLiteral("=> "));
        },
        15000);
    return copied;
}
