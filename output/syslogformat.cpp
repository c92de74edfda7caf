#include "syslogformat.h"

#include <algorithm>

namespace kestro {

namespace {

// Written digit by digit, as the log line's own time stamp is: in a burst this runs for every
// line, and a printf costs more than the rest of the record.
void AppendHeader(QByteArray& out, int priority, const QDateTime& time, qint64 pid) {
    // The month's name in English whatever the locale, as syslog readers expect it.
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const QDate d = time.date();
    const QTime t = time.time();
    auto two = [&out](int v, char lead) {
        out += v >= 10 ? char('0' + v / 10) : lead;
        out += char('0' + v % 10);
    };
    out += '<';
    out += QByteArray::number(priority);
    out += '>';
    out.append(months + 3 * (qBound(1, d.month(), 12) - 1), 3);
    out += ' ';
    two(d.day(), ' ');
    out += ' ';
    two(t.hour(), '0');
    out += ':';
    two(t.minute(), '0');
    out += ':';
    two(t.second(), '0');
    out += " Kestro[";
    out += QByteArray::number(pid);
    out += "]: ";
}

// The smallest piece of escaped text that may stand alone: an escape ("\x" and two digits),
// a surrogate pair or one character; its length in characters and in UTF-8 bytes.
struct Piece {
    qsizetype chars;
    qsizetype bytes;
};

qsizetype Utf8Bytes(QChar c) {
    return c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3; // a lone surrogate gives U+FFFD
}

Piece PieceAt(QStringView s, qsizetype i) {
    if (s[i] == u'\\' && i + 3 < s.size() && s[i + 1] == u'x')
        return {4, 4};
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return {2, 4};
    return {1, Utf8Bytes(s[i])};
}

Piece PieceBefore(QStringView s, qsizetype end) {
    if (end >= 4 && s[end - 4] == u'\\' && s[end - 3] == u'x')
        return {4, 4};
    if (end >= 2 && s[end - 1].isLowSurrogate() && s[end - 2].isHighSurrogate())
        return {2, 4};
    return {1, Utf8Bytes(s[end - 1])};
}

qsizetype Utf8Size(QStringView s) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < s.size();) {
        const Piece p = PieceAt(s, i);
        bytes += p.bytes;
        i += p.chars;
    }
    return bytes;
}

// The text whole if its UTF-8 form has at most `budget` bytes; otherwise a quarter of it from
// the start and the rest from the end, where a path has the file's own name, around kLeftOut.
QString Shortened(QStringView text, qsizetype budget) {
    if (Utf8Size(text) <= budget)
        return text.toString();
    const qsizetype room = std::max<qsizetype>(0, budget - qsizetype(sizeof kLeftOut - 1));
    qsizetype head = 0;
    qsizetype used = 0;
    while (head < text.size()) {
        const Piece p = PieceAt(text, head);
        if (used + p.bytes > room / 4)
            break;
        used += p.bytes;
        head += p.chars;
    }
    qsizetype tail = text.size();
    while (tail > head) {
        const Piece p = PieceBefore(text, tail);
        if (used + p.bytes > room)
            break;
        used += p.bytes;
        tail -= p.chars;
    }
    QString out;
    out.reserve(head + qsizetype(sizeof kLeftOut) + text.size() - tail);
    out += text.left(head);
    out += QLatin1String(kLeftOut);
    out += text.mid(tail);
    return out;
}

// The message within `room` bytes: the event's name whole, the room left shared by the paths,
// a short path leaving what it does not need to the other.
QByteArray ShortMessage(const LogRecord& record, qsizetype room) {
    if (!record.HasItems())
        return Shortened(record.Message(), room).toUtf8();
    const std::span<const QString> items = record.Items();
    const bool two = items.size() == 2;
    const QString none[2];
    const qsizetype around = Utf8Size(EventMessage(record.event, {none, items.size()}));
    const qsizetype paths = std::max<qsizetype>(0, room - around);
    const qsizetype size1 = Utf8Size(items[0]);
    const qsizetype size2 = two ? Utf8Size(items[1]) : 0;
    qsizetype budget1 = paths;
    if (two) {
        budget1 = size2 <= paths / 2 ? paths - size2 : std::min(size1, paths - paths / 2);
    }
    QString shortened[2] = {Shortened(items[0], budget1), QString()};
    if (two)
        shortened[1] = Shortened(items[1], paths - std::min(size1, budget1));
    const QString message = EventMessage(record.event, {shortened, items.size()});
    QByteArray bytes = message.toUtf8();
    if (bytes.size() > room) // only an event name longer than the room itself
        bytes = Shortened(message, room).toUtf8();
    return bytes;
}

} // namespace

QByteArray SyslogDatagram(const LogRecord& record, int facility, qint64 pid) {
    QByteArray message = record.Message().toUtf8();
    QByteArray out;
    out.reserve(40 + message.size());
    AppendHeader(out, facility * 8 + record.level.Severity(), record.time, pid);
    if (out.size() + message.size() > kMaxDatagram)
        message = ShortMessage(record, kMaxDatagram - out.size());
    out += message;
    return out;
}

QByteArray SyslogDroppedDatagram(const DroppedRecords& dropped, int facility, qint64 pid,
                                 const QDateTime& now) {
    QByteArray out;
    AppendHeader(out, facility * 8 + DroppedSeverity(), now, pid);
    out += DroppedMessage(dropped).toUtf8();
    return out;
}

} // namespace kestro
