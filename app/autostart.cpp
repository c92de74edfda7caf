#include "app/autostart.h"

#include "errnotext.h"
#include "pathtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro {

namespace {

const QString kEntryName = QStringLiteral("Kestro");
const QString kServiceEntryName = QStringLiteral("Kestro-system");

// Characters for which freedesktop.org's Desktop Entry format asks that an argument be quoted.
bool Reserved(QChar c) {
    return QStringLiteral(" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// A character that an Exec line cannot carry inside an argument: line breaks of any kind and
// the other control characters, which a desktop's parser reads as the end of the line or
// drops.
bool Unquotable(QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

} // namespace

QString AutostartFilePath(bool service) {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + (service ? kServiceEntryName : kEntryName) +
           QStringLiteral(".desktop");
}

bool QuoteExecArgument(const QString& argument, QString* quoted, QString* why) {
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) {
        if (Unquotable(c)) {
            *why = QStringLiteral("%1 holds a line break or another control character, which "
                                  "an autostart entry cannot carry")
                       .arg(PathToText(argument));
            return false;
        }
        needsQuotes = needsQuotes || Reserved(c);
    }
    // Quoting escapes four characters with a backslash; the string value then escapes every
    // backslash once more, and "%" is written twice, as it opens a field code.
    QString text;
    for (const QChar c : argument) {
        if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            text += u'\\';
        text += c;
    }
    if (needsQuotes)
        text = u'"' + text + u'"';
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'%', QStringLiteral("%%"));
    *quoted = text;
    return true;
}

bool AutostartEntry(const QString& program, const QByteArrayList& folders, QString* entry,
                    QString* why, bool service) {
    QString exec;
    if (!QuoteExecArgument(program, &exec, why))
        return false;
    for (const QByteArray& folder : folders) {
        const QString text = QString::fromUtf8(folder);
        if (text.toUtf8() != folder) {
            *why = QStringLiteral("the name of %1 is not valid UTF-8, which an autostart entry "
                                  "cannot carry")
                       .arg(PathToText(folder));
            return false;
        }
        QString quoted;
        if (!QuoteExecArgument(text, &quoted, why))
            return false;
        exec += QStringLiteral(" --watch ") + quoted;
    }
    if (service)
        exec += QStringLiteral(" --service");
    *entry = QStringLiteral("[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=%1\n"
                            "Comment=Logs every change of the file system\n"
                            "Exec=%2\n"
                            "Icon=Kestro\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
                 .arg(kEntryName, exec);
    return true;
}

bool IsStartAtLogin(bool service) {
    struct stat st {};
    return ::lstat(QFile::encodeName(AutostartFilePath(service)).constData(), &st) == 0;
}

bool SetStartAtLogin(bool on, const QString& program, const QByteArrayList& folders, QString* why,
                     bool service) {
    const QString path = AutostartFilePath(service);
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    const bool there = ::lstat(name.constData(), &st) == 0;
    // A folder of that name is nothing this program put there: left alone.
    if (there && S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 is a folder, not an autostart entry.").arg(PathToText(path));
        return false;
    }
    if (!on) {
        if (there && ::unlink(name.constData()) != 0) {
            *why = QStringLiteral("cannot remove %1: %2.").arg(PathToText(path), ErrnoText(errno));
            return false;
        }
        return true;
    }
    QString entry;
    if (!AutostartEntry(program, folders, &entry, why, service)) {
        *why += u'.';
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).path())) {
        *why =
            QStringLiteral("cannot create the folder %1.").arg(PathToText(QFileInfo(path).path()));
        return false;
    }
    // Written beside it and renamed into its place: a link in that place is replaced, not
    // written through, and a failure leaves what was there.
    QTemporaryFile file(QFileInfo(path).path() + QStringLiteral("/.") + kEntryName +
                        QStringLiteral(".desktop.XXXXXX"));
    const QByteArray bytes = entry.toUtf8();
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        *why = QStringLiteral("cannot write into %1: %2.")
                   .arg(PathToText(QFileInfo(path).path()), file.errorString());
        return false;
    }
    if (::rename(QFile::encodeName(file.fileName()).constData(), name.constData()) != 0) {
        *why = QStringLiteral("cannot write %1: %2.").arg(PathToText(path), ErrnoText(errno));
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

} // namespace kestro
