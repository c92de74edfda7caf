#pragma once

// Logged lines as records of the system log: the datagram that glibc's syslog() writes to
// /dev/log, and the fields of the journal's native protocol.

#include "log/logrecord.h"

#include <QByteArray>
#include <QByteArrayList>

namespace kestro {

constexpr int kFacilityUser = 1;
constexpr int kFacilityDaemon = 3;

// The severity of a level: INFORMATION info (6), WARNING warning (4), ALERT alert (1).
int SyslogSeverity(QChar level);

// What the system log shows of a line: the line without its level and time stamp, since the
// record has a level and a time of its own ("File Created: => /srv/a.txt").
QString SyslogMessage(const QString& line);

// "<PRI>Mmm dd hh:mm:ss Kestro[PID]: MESSAGE", the form rsyslog's imuxsock parses by
// default. No host name: with one, rsyslog takes the host for the program's name.
QByteArray SyslogDatagram(const LogRecord& record, int facility, qint64 pid);

// The journal's fields, "NAME=value" each: MESSAGE, PRIORITY, SYSLOG_FACILITY,
// SYSLOG_IDENTIFIER, and KESTRO_LEVEL, KESTRO_EVENT, KESTRO_PATH and KESTRO_PATH2 from the
// record's parts.
QByteArrayList JournalFields(const LogRecord& record, int facility);

} // namespace kestro
