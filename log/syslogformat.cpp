#include "log/syslogformat.h"

#include "log/logline.h"

#include <cstdio>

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

QByteArray SyslogDatagram(const LogRecord& record, int facility, qint64 pid) {
    // The month's name in English whatever the locale, as syslog readers expect it.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = record.time.date();
    const QTime t = record.time.time();
    char head[64];
    const int n = std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d Kestro[%lld]: ",
                                facility * 8 + SyslogSeverity(record.level),
                                months[qBound(1, d.month(), 12) - 1], d.day(), t.hour(), t.minute(),
                                t.second(), static_cast<long long>(pid));
    QByteArray datagram;
    datagram.reserve(n + 3 * record.line.size());
    datagram.append(head, n);
    datagram.append(QStringView(record.line).mid(kLevelPrefixLength + kTimeStampLength + 1).toUtf8());
    return datagram;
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
