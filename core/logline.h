#pragma once

#include "level.h"

#include <QDateTime>
#include <QString>

namespace kestro {

// A log line: level letter, colon, "DD.MM.YYYY hh:mm:ss", blank, event text.
// Callers rely on these positions: the display text starts at index 2 and its first
// 19 characters are the time stamp.
constexpr int kLevelPrefixLength = 2;
constexpr int kTimeStampLength = 19;

QString FormatTimeStamp(const QDateTime& localTime);

// The line without its level letter and colon, as the list shows it.
QString DisplayText(const QString& line);

// The level of a line by its first letter; anything unknown is INFORMATION.
Level LineLevel(const QString& line);

} // namespace kestro
