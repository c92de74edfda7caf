#include "app/options.h"

#include "outstream.h"
#include "pathtext.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void Describe(QCommandLineParser* parser) {
    parser->setApplicationDescription(
        QStringLiteral("Logs every change of the file system, one timestamped line each, to "
                       "~/Documents/Kestro.txt."));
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

// A folder left out need not exist (yet): a service's unit names it for every machine.
QString ExcludedPath(const QString& given) {
    const QFileInfo info(given);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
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
