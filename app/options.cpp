#include "app/options.h"

#include "outstream.h"
#include "pathtext.h"

#include <QCommandLineParser>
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
    return -1;
}
