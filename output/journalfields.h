#pragma once

// Logged lines as records of the journal's native protocol: "NAME=value" fields.

#include "logrecord.h"
#include "systemlog.h"

#include <QByteArrayList>

namespace kestro {

// MESSAGE (the line without its level and time stamp), PRIORITY, SYSLOG_FACILITY,
// SYSLOG_IDENTIFIER, then the record's parts (KESTRO_LEVEL, KESTRO_EVENT, KESTRO_PATH and
// KESTRO_PATH2, and what is known of the process: KESTRO_PID, KESTRO_COMM, ..., or
// KESTRO_PROCESS=ended or outside). The journal takes records of any length, so nothing is
// shortened.
QByteArrayList JournalFields(const LogRecord& record, int facility);

// The record about dropped ones, with the count as KESTRO_DROPPED.
QByteArrayList JournalDroppedFields(const DroppedRecords& dropped, int facility);

} // namespace kestro
