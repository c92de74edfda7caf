#pragma once

// Logged lines as records of the system log: the datagram that glibc's syslog() writes to
// /dev/log, and the fields of the journal's native protocol.

#include "logrecord.h"

#include <QByteArray>
#include <QByteArrayList>

namespace kestro {

constexpr int kFacilityUser = 1;
constexpr int kFacilityDaemon = 3;

// The longest syslog datagram Kestro sends. rsyslog keeps only the first 8,096 bytes of one by
// default, which would cut off the end of a long path, where the file's own name is.
constexpr qsizetype kMaxDatagram = 8000;
// What stands where the middle of a path was left out to keep a datagram within that length.
// Names never give a backslash other than in "\x" escapes, so no name can imitate it.
inline constexpr char kLeftOut[] = "\\[...]";

// Records of logged lines that Kestro could not send: how many, and the time stamps of the
// first and the last of those lines.
struct DroppedRecords {
    quint64 count = 0;
    QDateTime first;
    QDateTime last;
};

// The severity of a level: INFORMATION info (6), WARNING warning (4), ALERT alert (1).
int SyslogSeverity(QChar level);

// What the system log shows of a line: the line without its level and time stamp, since the
// record has a level and a time of its own ("File Created: => /srv/a.txt").
QString SyslogMessage(const QString& line);

// "<PRI>Mmm dd hh:mm:ss Kestro[PID]: MESSAGE", the form rsyslog's imuxsock parses by
// default. No host name: with one, rsyslog takes the host for the program's name. At most
// kMaxDatagram bytes: a longer message keeps the event's name and the start and end of each
// path, with kLeftOut in the middle of each.
QByteArray SyslogDatagram(const LogRecord& record, int facility, qint64 pid);

// The journal's fields, "NAME=value" each: MESSAGE, PRIORITY, SYSLOG_FACILITY,
// SYSLOG_IDENTIFIER, and KESTRO_LEVEL, KESTRO_EVENT, KESTRO_PATH and KESTRO_PATH2 from the
// record's parts. The journal takes records of any length, so nothing is shortened.
QByteArrayList JournalFields(const LogRecord& record, int facility);

// What the receiver is told of the records it did not get, in a record of its own (identifier
// Kestro, priority warning), sent at `now`; in the journal with the count as KESTRO_DROPPED.
QString DroppedMessage(const DroppedRecords& dropped);
QByteArray SyslogDroppedDatagram(const DroppedRecords& dropped, int facility, qint64 pid,
                                 const QDateTime& now);
QByteArrayList JournalDroppedFields(const DroppedRecords& dropped, int facility);

} // namespace kestro
