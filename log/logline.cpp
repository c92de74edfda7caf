/*
 * Builds the text of log lines and reads a line's level back from its first letter, which
 * LevelIconIndex turns into an index and LevelWord into a word.
 */
#include "log/logline.h"

namespace kestro {

QString FormatTimeStamp(const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    // Zero-padded: 5 March 2024, 7:08:09 gives "05.03.2024 07:08:09".
    return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", d.day(), d.month(), d.year(),
                             h.hour(), h.minute(), h.second());
}

QString FormatStartLine(const QDateTime& localTime) {
    return QStringLiteral("I:") + FormatTimeStamp(localTime) + QStringLiteral(" Kestro started.");
}

QString DisplayText(const QString& line) {
    return line.mid(kLevelPrefixLength);
}

int LevelIconIndex(const QString& line) {
    if (line.startsWith(u'W'))
        return 1;
    if (line.startsWith(u'A'))
        return 2;
    // "I:" lines end here, as does an empty line or another first letter.
    return 0;
}

QString LevelWord(int iconIndex) {
    switch (iconIndex) {
    case 0:
        return QStringLiteral("INFORMATION");
    case 1:
        return QStringLiteral("WARNING");
    case 2:
        return QStringLiteral("ALERT");
    default:
        return {};
    }
}

} // namespace kestro
