#include "app/options.h"

#include "outstream.h"
#include "pathtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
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
