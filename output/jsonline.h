#pragma once

#include "logrecord.h"

#include <QByteArray>
#include <QString>

namespace kestro {

// One JSON object on one line (no line feed) for a logged line, with exactly the record's
// parts as members, in its order ("time", "level", "event", "paths", "line"); valid UTF-8
// whatever the strings hold.
QByteArray JsonLine(const LogRecord& record);

// A JSON string literal, quotes included: quote, backslash and every control character
// escaped, so that no text can end the string or the line early.
void AppendJsonString(QByteArray* out, const QString& text);

// ISO 8601 local time with its offset from UTC, to the second: 2026-12-16T20:51:00+01:00.
QByteArray IsoLocalTime(const QDateTime& time);

} // namespace kestro
