#include "app/options.h"

#include "outstream.h"
#include "pathtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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
            "  %2\n"
            "      the settings, section [Setup]: MaximumEvents, SpecialFileExtensions\n"
            "\n"
            "Exit status: 0 at a normal end, or when a second start showed the running one's\n"
            "window; 1 on a failure; 2 on a usage error. See Kestro(1).")
            .arg(kestro::PathToText(QFile::encodeName(documents)),
                 kestro::PathToText(QFile::encodeName(settings))));
    parser->addPositionalArgument(QStringLiteral("FILE"),
                                  QStringLiteral("Log file to use instead of a new log."),
                                  QStringLiteral("[FILE]"));
}

// Options for unattended use: the system log, JSON on standard output, folders left out.
QList<QCommandLineOption> ServiceOptions() {
    return {
        {QStringLiteral("syslog"),
         QStringLiteral("Send every logged line to the system log too (the journal where it "
                        "runs, else /dev/log), with its level as the priority.")},
        {QStringLiteral("syslog-socket"),
         QStringLiteral("Send the lines to the syslog datagram socket PATH instead (implies "
                        "--syslog)."),
         QStringLiteral("PATH")},
        {QStringLiteral("exclude"),
         QStringLiteral("Do not log changes at or below PATH (repeatable)."),
         QStringLiteral("PATH")},
        {QStringLiteral("json"),
         QStringLiteral("Print one JSON object per logged line on standard output instead of "
                        "the line.")},
    };
}

// Made absolute only: the change monitor resolves it, as far as it exists, at the start.
QString ExcludedPath(const QString& given) {
    return QDir::current().absoluteFilePath(given);
}

// Returns false on a usage error, which it has said.
bool ReadServiceOptions(const QCommandLineParser& parser, Options* options) {
    const QString socket = QStringLiteral("syslog-socket");
    options->output.json = parser.isSet(QStringLiteral("json"));
    options->output.syslog = parser.isSet(QStringLiteral("syslog")) || parser.isSet(socket);
    options->output.syslogSocket = QFile::encodeName(parser.value(socket));
    const QStringList excluded = parser.values(QStringLiteral("exclude"));
    if ((parser.isSet(socket) && options->output.syslogSocket.isEmpty()) ||
        excluded.contains(QString())) {
        kestro::Note(QStringLiteral("--syslog-socket and --exclude need a path."));
        return false;
    }
    for (const QString& path : excluded)
        options->scope.excluded.append(ExcludedPath(path));
    return true;
}

} // namespace

int ParseOptions(const QStringList& arguments, Options* options) {
    QCommandLineParser parser;
    Describe(&parser);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption watchOption(
        QStringLiteral("watch"), QStringLiteral("Watch DIR and everything below it (repeatable)."),
        QStringLiteral("DIR"));
    parser.addOption(watchOption);
    parser.addOptions(ServiceOptions());
    // A usage error ends with status 2, as other failures end with 1.
    if (!parser.parse(arguments)) {
        kestro::Note(parser.errorText());
        return 2;
    }
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    options->files = parser.positionalArguments();
    if (options->files.size() > 1) {
        kestro::Note(QStringLiteral("only one log file may be named."));
        return 2;
    }
    for (const QString& dir : parser.values(watchOption)) {
        const QFileInfo info(dir);
        if (!info.isDir()) {
            kestro::Note(QStringLiteral("cannot watch %1: it is not a folder.")
                             .arg(kestro::PathToText(QFile::encodeName(dir))));
            return 2;
        }
        options->scope.folders.append(info.absoluteFilePath());
    }
    return ReadServiceOptions(parser, options) ? -1 : 2;
}
