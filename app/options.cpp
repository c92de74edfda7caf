#include "app/options.h"

#include "eventtable.h"
#include "logrecord.h"
#include "outstream.h"
#include "pathtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files as this user's start would use them. The settings follow the settings root the
// application sets, under the program file's name.
void Describe(QCommandLineParser* parser) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString settings =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/Tobrek/KESTRO/%1.conf").arg(QCoreApplication::applicationName());
    parser->setApplicationDescription(
        QStringLiteral(
            "Logs every change of the file system, one timestamped line each, into a log file.\n"
            "\n"
            "Files:\n"
            "  %1/Kestro.txt\n"
            "      the log (in the home folder where the Documents folder cannot be used); the\n"
            "      log before it is kept as Kestro.1.txt, older ones up to Kestro.5.txt\n"
            "  %1/Kestro-system.txt\n"
            "      the log of the window for the system service (--service), kept likewise\n"
            "  %2\n"
            "      the settings, section [Setup]: MaximumEvents, SpecialFileExtensions; they\n"
            "      apply to a FILE as to a new log. With --service, the program writes the\n"
            "      section [Service] itself: where in the journal its log has read up to\n"
            "\n"
            "The process behind each change is known in the whole-file-system mode (fanotify)\n"
            "only; with --watch or without root rights (inotify) it is not.\n"
            "\n"
            "Exit status: 0 at a normal end, or when a second start showed the running one's\n"
            "window; 1 on a failure; 2 on a usage error (a --watch path that is there and is\n"
            "not a folder). See Kestro(1).")
            .arg(kestro::PathToText(documents), kestro::PathToText(settings)));
    parser->addPositionalArgument(QStringLiteral("FILE"),
                                  QStringLiteral("Log file to use instead of a new log."),
                                  QStringLiteral("[FILE]"));
}

// Options for unattended use: the system log, JSON on standard output, folders left out.
QList<QCommandLineOption> ServiceOptions() {
    return {
        {QStringLiteral("syslog"),
         QStringLiteral("Send every logged line to the system log too (the journal where it "
                        "runs, else /dev/log), with its level as the priority; the journal also "
                        "gets the change's process (KESTRO_PID, KESTRO_COMM, KESTRO_EXE, "
                        "KESTRO_UID, KESTRO_USER, KESTRO_LOGINUID, KESTRO_LOGIN, KESTRO_UNIT, or "
                        "KESTRO_PROCESS=ended or outside).")},
        {QStringLiteral("syslog-socket"),
         QStringLiteral("Send the lines to the syslog datagram socket PATH instead (implies "
                        "--syslog)."),
         QStringLiteral("PATH")},
        {QStringLiteral("exclude"),
         QStringLiteral("Do not log changes at or below PATH (repeatable)."),
         QStringLiteral("PATH")},
        {QStringLiteral("json"),
         QStringLiteral("Print one JSON object per logged line on standard output instead of "
                        "the line; its member \"process\" is the change's process (pid, name, "
                        "exe, uid, user, loginuid, login, unit; {\"pid\":N,\"ended\":true} "
                        "when it ended before it was read, {\"outside\":true} outside this pid "
                        "namespace), or null where the mode cannot tell.")},
    };
}

// The window for the system service reads its lines instead of watching anything itself; the
// service's own options (what to watch, the system log) belong to the service.
int ReadService(const QCommandLineParser& parser, Options* options) {
    if (!parser.isSet(QStringLiteral("service")))
        return -1;
    for (const char* own : {"watch", "exclude", "syslog", "syslog-socket"}) {
        if (parser.isSet(QString::fromLatin1(own))) {
            kestro::Note(QStringLiteral("--service shows the lines of the system service, which "
                                        "watches and sends them itself: it cannot be combined "
                                        "with --%1.")
                             .arg(QString::fromLatin1(own)));
            return 2;
        }
    }
    kestro::kernel::WatchScope::Service& service = options->scope.service;
    service.on = true;
    service.eventIdOf = [](const QString& name) -> std::optional<quint32> {
        if (name == kestro::LogRecord::StartText())
            return 0; // the service's own start line
        return kestro::EventIdOfName(name);
    };
    return -1;
}

// The parser sees each byte as the character of the same code, so that what it hands back
// gives the bytes exactly (the options' own names are plain ASCII).
QStringList ByteArguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    return arguments;
}

QByteArray Bytes(const QString& argument) {
    return argument.toLatin1();
}

QByteArrayList Bytes(const QStringList& arguments) {
    QByteArrayList bytes;
    for (const QString& argument : arguments)
        bytes << Bytes(argument);
    return bytes;
}

// Made absolute against the current folder, with empty and "." components dropped. ".." stays:
// where it leads depends on the symbolic links before it, which the kernel layer resolves.
bool AbsolutePath(const QByteArray& given, QByteArray* absolute) {
    QByteArray path = given;
    if (!path.startsWith('/')) {
        char* current = ::getcwd(nullptr, 0);
        if (!current) {
            const int error = errno;
            kestro::Note(QStringLiteral("cannot make %1 absolute, as the current folder cannot be "
                                        "told")
                             .arg(kestro::PathToText(given)),
                         error);
            return false;
        }
        path = QByteArray(current) + '/' + path;
        std::free(current);
    }
    absolute->clear();
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            *absolute += '/' + part;
    }
    if (absolute->isEmpty())
        *absolute = "/";
    return true;
}

// A folder that is not there yet is watched once it is (a start at login must not end
// because a folder is missing); a path that is there and is not a folder cannot be watched.
// Returns the status to end with, or -1.
int AddWatchFolder(const QByteArray& given, Options* options) {
    QByteArray path;
    if (!AbsolutePath(given, &path))
        return 1;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (const int error = errno; error != ENOENT) {
            kestro::Note(QStringLiteral("cannot watch %1").arg(kestro::PathToText(given)), error);
            return 2;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        kestro::Note(
            QStringLiteral("cannot watch %1: it is not a folder.").arg(kestro::PathToText(given)));
        return 2;
    }
    options->scope.folders.append(path);
    return -1;
}

// Returns the status to end with, or -1.
int ReadPaths(const QCommandLineParser& parser, const QCommandLineOption& watch, Options* options) {
    const QString socket = QStringLiteral("syslog-socket");
    const QByteArrayList folders = Bytes(parser.values(watch));
    const QByteArrayList excluded = Bytes(parser.values(QStringLiteral("exclude")));
    options->output.syslogSocket = Bytes(parser.value(socket));
    if (folders.contains(QByteArray()) || excluded.contains(QByteArray()) ||
        (parser.isSet(socket) && options->output.syslogSocket.isEmpty())) {
        kestro::Note(QStringLiteral("--watch, --exclude and --syslog-socket need a path."));
        return 2;
    }
    for (const QByteArray& folder : folders) {
        if (const int status = AddWatchFolder(folder, options); status >= 0)
            return status;
    }
    // A folder left out need not exist (yet): a service's unit names it for every machine.
    for (const QByteArray& path : excluded) {
        QByteArray absolute;
        if (!AbsolutePath(path, &absolute))
            return 1;
        options->scope.excluded.append(absolute);
    }
    return -1;
}

// The log file's name goes on as text: one that is not valid UTF-8 would name another file.
int ReadFile(const QCommandLineParser& parser, Options* options) {
    const QByteArrayList files = Bytes(parser.positionalArguments());
    if (files.size() > 1) {
        kestro::Note(QStringLiteral("only one log file may be named."));
        return 2;
    }
    if (files.contains(QByteArray())) {
        kestro::Note(QStringLiteral("the log file needs a name."));
        return 2;
    }
    for (const QByteArray& file : files) {
        const QString name = QFile::decodeName(file);
        if (QFile::encodeName(name) != file) {
            kestro::Note(QStringLiteral("cannot use %1 as the log file: its name is not valid "
                                        "UTF-8.")
                             .arg(kestro::PathToText(file)));
            return 1;
        }
        options->files << name;
    }
    return -1;
}

} // namespace

int ParseOptions(int argc, char* argv[], Options* options) {
    QCommandLineParser parser;
    Describe(&parser);
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options."));
    // Qt's own options are not taken (the display is chosen by the environment), so this is
    // the same help.
    QCommandLineOption helpAllOption(QStringLiteral("help-all"));
    helpAllOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption watchOption(
        QStringLiteral("watch"),
        QStringLiteral("Watch DIR and everything below it (repeatable); a DIR that does not "
                       "exist yet is watched once it does."),
        QStringLiteral("DIR"));
    parser.addOptions({helpOption, helpAllOption});
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addOption(watchOption);
    parser.addOption({QStringLiteral("service"),
                      QStringLiteral("Show the lines of the system service (Kestro run as root by "
                                     "its unit, watching the whole machine) from the system "
                                     "journal, live and since the last start, instead of "
                                     "watching anything; needs the right to read the system "
                                     "journal (the group systemd-journal or adm).")});
    parser.addOptions(ServiceOptions());
    // A usage error ends with status 2, as other failures end with 1.
    if (!parser.parse(ByteArguments(argc, argv))) {
        kestro::Note(kestro::PathToText(Bytes(parser.errorText())));
        return 2;
    }
    if (parser.isSet(helpOption) || parser.isSet(helpAllOption)) {
        // The usage line names the program as started, which the parser takes from the
        // application object; this one needs no display.
        QCoreApplication application(argc, argv);
        parser.showHelp(0);
    }
    if (parser.isSet(versionOption))
        parser.showVersion();
    options->output.json = parser.isSet(QStringLiteral("json"));
    options->output.syslog =
        parser.isSet(QStringLiteral("syslog")) || parser.isSet(QStringLiteral("syslog-socket"));
    if (const int status = ReadFile(parser, options); status >= 0)
        return status;
    if (const int status = ReadService(parser, options); status >= 0)
        return status;
    // For the tests alone: the --watch folders read through fanotify (as root), which names the
    // process behind each change, as the whole file system is read, but sees only the tests'
    // own folders.
    if (const char* method = std::getenv("KESTRO_TEST_WATCH_METHOD");
        method && std::strcmp(method, "fanotify") == 0)
        options->scope.method = kestro::kernel::WatchScope::Method::Fanotify;
    // For the tests and the benchmark alone: processes pinned by the pidfd in each of
    // fanotify's records, or by start time (the default), or not named at all (what naming
    // costs).
    if (const char* naming = std::getenv("KESTRO_TEST_PROCESSES")) {
        using kestro::kernel::ProcessNaming;
        if (std::strcmp(naming, "pidfds") == 0)
            options->scope.processNaming = ProcessNaming::Pidfds;
        else if (std::strcmp(naming, "start-time") == 0)
            options->scope.processNaming = ProcessNaming::StartTime;
        else if (std::strcmp(naming, "off") == 0)
            options->scope.processNaming = ProcessNaming::Off;
    }
    return ReadPaths(parser, watchOption, options);
}
