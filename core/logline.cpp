/*
 * Writes the time stamp of a log line and reads the display text and level back from a line by
 * position.
 */
#include "logline.h"

namespace kestro {

// Written digit by digit: every logged line has one, and a burst logs thousands a second.
QString FormatTimeStamp(const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    // The digit writer below handles only 0 to 99, so a year that does not split into two such
    // pairs is formatted here, where the stamp can exceed 19 characters.
    if (d.year() < 0 || d.year() > 9999)
        return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", d.day(), d.month(), d.year(),
                                 h.hour(), h.minute(), h.second());
    char16_t text[19];
    char16_t* p = text;
    auto two = [&p](int v) {
        *p++ = char16_t(u'0' + v / 10);
        *p++ = char16_t(u'0' + v % 10);
    };
    two(d.day());
    *p++ = u'.';
    two(d.month());
    *p++ = u'.';
    // 2024 is written as 20 and 24, and 987 as 09 and 87.
    two(d.year() / 100);
    two(d.year() % 100);
    *p++ = u' ';
    two(h.hour());
    *p++ = u':';
    two(h.minute());
    *p++ = u':';
    two(h.second());
    return QString(reinterpret_cast<const QChar*>(text), 19);
}

QString DisplayText(const QString& line) {
    return line.mid(kLevelPrefixLength);
}

Level LineLevel(const QString& line) {
    const std::optional<Level> level = line.isEmpty() ? std::nullopt : Level::OfLetter(line[0]);
    return level.value_or(Level::Information);
}

} // namespace kestro
