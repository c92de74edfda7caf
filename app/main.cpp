// The program's entry: reads the options, picks the display (offscreen when there is none),
// sets up the Linux shell and hands over to the application object.

#include "app/kestroapp.h"
#include "app/options.h"
#include "linuxshell.h"
#include "log/instance.h"
#include "outstream.h"
#include "servicejournal.h"
#include "version.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

CKestroApp theApp;

namespace {

// A program started with standard input, output or error closed would hand out descriptors
// 0, 1 and 2 to the first files it opens, and then echo its lines into one of them (an
// eventfd, the log file). Each closed one is given /dev/null before anything else is opened.
void OpenClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself: those below it are open by now.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

int g_signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a flood of signals fills the socket, and one byte waiting is enough.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &byte, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP (the terminal or session went away) end the program as Exit does,
// on the user-interface thread.
void WatchTerminationSignals(QObject* context) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        kestro::Note(QStringLiteral("cannot watch for signals, so a signal ends Kestro without "
                                    "saving"),
                     errno);
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[1], &byte, 1);
        if (CWinApp* app = AfxGetApp())
            app->ExitWithoutQuestions();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int ending : {SIGTERM, SIGINT, SIGHUP})
        sigaction(ending, &action, nullptr);
    // A reader of the echoed lines that goes away (| head) must not end the program: the
    // log file is what counts, and the echo stops with a note instead.
    ::signal(SIGPIPE, SIG_IGN);
}

bool g_platformStarting = false;

// The offscreen platform says at every window operation that it cannot do it; that is the
// point of running without a display, not news for the user.
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support")) ||
        message.contains(QLatin1String("XDG_RUNTIME_DIR not set")))
        return;
    kestro::NoteRaw(qFormatLogMessage(type, context, message).toLocal8Bit());
    // A display that cannot be reached is a failed start like any other (status 1), not a
    // crash: Qt would abort after this message.
    if (type == QtFatalMsg && g_platformStarting) {
        kestro::FlushStandardStreams();
        std::_Exit(1);
    }
}

bool NoDisplay() {
    return std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
           std::getenv("WAYLAND_DISPLAY") == nullptr;
}

// The window for the system service is no use to a user who may not read the system journal:
// that is said plainly before any window opens. Returns the status to end with, or -1.
int CheckServiceJournal(const Options& options) {
    if (!options.scope.service.on)
        return -1;
    kestro::kernel::ServiceJournal journal;
    kestro::kernel::ServiceJournal::Opened opened{};
    QString error;
    if (!journal.Open(&opened, &error)) {
        kestro::Note(error);
        return 1;
    }
    if (opened == kestro::kernel::ServiceJournal::Opened::Denied) {
        kestro::Note(kestro::kernel::ServiceJournalDenied());
        return 1;
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    OpenClosedStandardDescriptors();
    qInstallMessageHandler(QuietOffscreenNotes);
    QApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
    QApplication::setApplicationVersion(QStringLiteral(KESTRO_VERSION));
    // The desktop entry that is installed with the program (share/applications/Kestro.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("Kestro"));
    // Before the display: --help, --version and a usage error need none (over ssh DISPLAY may
    // name one that is not there).
    Options options;
    if (const int status = ParseOptions(argc, argv, &options); status >= 0)
        return status;
    if (const int status = CheckServiceJournal(options); status >= 0)
        return status;

    if (NoDisplay())
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_platformStarting = true;
    // The program's name alone: what follows it is Kestro's, even a FILE that looks like one of
    // Qt's own options (after "--"), and the environment chooses the display.
    int qtArgc = 1;
    QApplication qapp(qtArgc, argv);
    g_platformStarting = false;
    QApplication::setQuitOnLastWindowClosed(false);
    const QString platform = QGuiApplication::platformName();
    AfxSetHeadless(platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"));

    kestro::LineOutput output(options.output, AfxIsHeadless());
    kestro::SetLineOutput(&output);
    CLinuxShell shell(options.scope);
    AfxSetShell(&shell);
    WatchTerminationSignals(&qapp);
    const int result = AfxWinMain(options.files);
    AfxSetShell(nullptr);
    kestro::SetLineOutput(nullptr);
    // Another program writes this log: the start ended beside it, handed over or refused.
    if (const int status = kestro::StartEndedBesideRunning(); status >= 0)
        return status;
    return result;
}
