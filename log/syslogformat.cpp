#include "log/syslogformat.h"

#include "log/logline.h"

namespace kestro {

int SyslogSeverity(QChar level) {
    if (level == u'A')
        return 1;
    if (level == u'W')
        return 4;
    return 6;
}

QString SyslogMessage(const QString& line) {
    return line.mid(kLevelPrefixLength + kTimeStampLength + 1);
}

// Written digit by digit, as the log line's own time stamp is: in a burst this runs for every
// line, and a printf costs more than the rest of the record.
QByteArray SyslogDatagram(const LogRecord& record, int facility, qint64 pid) {
    // The month's name in English whatever the locale, as syslog readers expect it.
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const QDate d = record.time.date();
    const QTime t = record.time.time();
    const QByteArray message =
        QStringView(record.line).mid(kLevelPrefixLength + kTimeStampLength + 1).toUtf8();
    QByteArray out;
    out.reserve(40 + message.size());
    auto two = [&out](int v, char lead) {
        out += v >= 10 ? char('0' + v / 10) : lead;
        out += char('0' + v % 10);
    };
    out += '<';
    out += QByteArray::number(facility * 8 + SyslogSeverity(record.level));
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

} // namespace kestro
