#pragma once

#include <QDateTime>
#include <QString>

namespace kestro {

// A log line: level letter, colon, "DD.MM.YYYY hh:mm:ss", blank, event text.
// Callers rely on these positions: the display text starts at index 2 and its first
// 19 characters are the time stamp.
constexpr int kLevelPrefixLength = 2;
constexpr int kTimeStampLength = 19;

QString FormatTimeStamp(const QDateTime& localTime);
QString FormatStartLine(const QDateTime& localTime);

// The line without its level letter and colon, as the list shows it.
QString DisplayText(const QString& line);

// List icon of a line: 0 INFORMATION, 1 WARNING, 2 ALERT; anything unknown shows as 0.
int LevelIconIndex(const QString& line);

// "INFORMATION", "WARNING", "ALERT" for icon index 0, 1, 2; empty otherwise.
QString LevelWord(int iconIndex);

} // namespace kestro
