#pragma once

#include <QDateTime>
#include <QString>

namespace kestro {

// A logged line together with the parts it was made of, for the outputs that carry the parts
// apart (the journal's fields, JSON). Nothing is ever recovered by taking the line apart: a
// file name may hold ": " or " => " itself.
struct LogRecord {
    QString line;         // exactly as in the log file
    QDateTime time;       // the line's own instant, in local time
    QChar level;          // 'I', 'W' or 'A'
    QString event;        // the event's name; "Kestro started." for the start line
    QString item1;        // escaped as in the line
    QString item2;        // empty unless the event has a second item
    bool hasItems = true; // false for the start line, which names no item
};

// The start line's record, made from the line the log begins with.
LogRecord StartRecord(const QString& line, const QDateTime& time);

} // namespace kestro
