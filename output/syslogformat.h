#pragma once

// Logged lines as records of the system log: the datagram that glibc's syslog() writes to
// /dev/log.

#include "logrecord.h"
#include "systemlog.h"

#include <QByteArray>

namespace kestro {

// The longest syslog datagram Kestro sends. rsyslog keeps only the first 8,096 bytes of one by
// default, which would cut off the end of a long path, where the file's own name is.
constexpr qsizetype kMaxDatagram = 8000;
// What stands where the middle of a path was left out to keep a datagram within that length.
// Names never give a backslash other than in "\x" escapes, so no name can imitate it.
inline constexpr char kLeftOut[] = "\\[...]";

// "<PRI>Mmm dd hh:mm:ss Kestro[PID]: MESSAGE", the form rsyslog's imuxsock parses by
// default. No host name: with one, rsyslog takes the host for the program's name. At most
// kMaxDatagram bytes: a longer message keeps the event's name and the start and end of each
// path, with kLeftOut in the middle of each.
QByteArray SyslogDatagram(const LogRecord& record, int facility, qint64 pid);

// The record about dropped ones, sent at `now`.
QByteArray SyslogDroppedDatagram(const DroppedRecords& dropped, int facility, qint64 pid,
                                 const QDateTime& now);

} // namespace kestro
