#include "syslogformat.h"

#include "logline.h"

#include <algorithm>

namespace kestro {

namespace {

constexpr int kSeverityWarning = 4;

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
    if (!record.hasItems)
        return Shortened(SyslogMessage(record.line), room).toUtf8();
    const bool two = !record.item2.isEmpty();
    const QString lead = record.event + QLatin1String(": => ");
    const qsizetype paths = std::max<qsizetype>(0, room - Utf8Size(lead) - (two ? 4 : 0)); // " => "
    const qsizetype size1 = Utf8Size(record.item1);
    const qsizetype size2 = Utf8Size(record.item2);
    qsizetype budget1 = paths;
    if (two) {
        budget1 = size2 <= paths / 2 ? paths - size2 : std::min(size1, paths - paths / 2);
    }
    QString message = lead + Shortened(record.item1, budget1);
    if (two)
        message +=
            QLatin1String(" => ") + Shortened(record.item2, paths - std::min(size1, budget1));
    QByteArray bytes = message.toUtf8();
    if (bytes.size() > room) // only an event name longer than the room itself
        bytes = Shortened(message, room).toUtf8();
    return bytes;
}

} // namespace

int SyslogSeverity(QChar level) {
    if (level == u'A')
        return 1;
    if (level == u'W')
        return kSeverityWarning;
    return 6;
}

QString SyslogMessage(const QString& line) {
    return line.mid(kLevelPrefixLength + kTimeStampLength + 1);
}

QByteArray SyslogDatagram(const LogRecord& record, int facility, qint64 pid) {
    QByteArray message =
        QStringView(record.line).mid(kLevelPrefixLength + kTimeStampLength + 1).toUtf8();
    QByteArray out;
    out.reserve(40 + message.size());
    AppendHeader(out, facility * 8 + SyslogSeverity(record.level), record.time, pid);
    if (out.size() + message.size() > kMaxDatagram)
        message = ShortMessage(record, kMaxDatagram - out.size());
    out += message;
    return out;
}

QByteArrayList JournalFields(const LogRecord& record, int facility) {
    QByteArrayList fields;
    fields.reserve(8);
    fields << "MESSAGE=" + SyslogMessage(record.line).toUtf8()
           << "PRIORITY=" + QByteArray::number(SyslogSeverity(record.level))
           << "SYSLOG_FACILITY=" + QByteArray::number(facility)
           << QByteArrayLiteral("SYSLOG_IDENTIFIER=Kestro")
           << "KESTRO_LEVEL=" + LevelWord(LevelIconIndex(QString(record.level))).toLatin1()
           << "KESTRO_EVENT=" + record.event.toUtf8();
    if (record.hasItems) {
        fields << "KESTRO_PATH=" + record.item1.toUtf8();
        if (!record.item2.isEmpty())
            fields << "KESTRO_PATH2=" + record.item2.toUtf8();
    }
    return fields;
}

QString DroppedMessage(const DroppedRecords& dropped) {
    return QStringLiteral("%1 records of the lines logged from %2 to %3 are missing here, as "
                          "Kestro could not send them.")
        .arg(QString::number(dropped.count), FormatTimeStamp(dropped.first),
             FormatTimeStamp(dropped.last));
}

QByteArray SyslogDroppedDatagram(const DroppedRecords& dropped, int facility, qint64 pid,
                                 const QDateTime& now) {
    QByteArray out;
    AppendHeader(out, facility * 8 + kSeverityWarning, now, pid);
    out += DroppedMessage(dropped).toUtf8();
    return out;
}

QByteArrayList JournalDroppedFields(const DroppedRecords& dropped, int facility) {
    return {"MESSAGE=" + DroppedMessage(dropped).toUtf8(),
            "PRIORITY=" + QByteArray::number(kSeverityWarning),
            "SYSLOG_FACILITY=" + QByteArray::number(facility),
            QByteArrayLiteral("SYSLOG_IDENTIFIER=Kestro"),
            "KESTRO_DROPPED=" + QByteArray::number(dropped.count)};
}

} // namespace kestro
