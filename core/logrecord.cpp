/*
 * Builds the records for change events and for the program's start, each with its finished line of
 * text. Both factories fill in the fields first and format the line last, because the formatter
 * reads level, time, event and items; a field changed afterwards would not reach the line.
 */
#include "logrecord.h"

#include "eventtable.h"
#include "logline.h"

#include <utility>

namespace kestro {

namespace {

const QString kStarted = QStringLiteral("Kestro started.");

qsizetype MessageSize(const QString& event, std::span<const QString> items) {
    qsizetype size = event.size();
    // Five fits the first separator, ": => "; later ones take four, so two items reserve one
    // character more than they use.
    for (const QString& item : items)
        size += 5 + item.size();
    return size;
}

void AppendMessage(QString* out, const QString& event, std::span<const QString> items) {
    *out += event;
    for (size_t i = 0; i < items.size(); ++i) {
        *out += i == 0 ? QLatin1String(": => ") : QLatin1String(" => ");
        *out += items[i];
    }
}

// Level letter, colon, time stamp, blank, message.
void FormatLine(LogRecord* record) {
    QString& line = record->line;
    line.reserve(kLevelPrefixLength + kTimeStampLength + 1 +
                 MessageSize(record->event, record->Items()));
    line += record->level.Letter();
    line += u':';
    line += FormatTimeStamp(record->time);
    line += u' ';
    // Normally 2 + 19 + 1 = 22, but measured, since a year beyond 9999 makes the stamp longer.
    record->messageAt = line.size();
    AppendMessage(&line, record->event, record->Items());
}

} // namespace

QString EventMessage(const QString& event, std::span<const QString> items) {
    QString message;
    message.reserve(MessageSize(event, items));
    AppendMessage(&message, event, items);
    return message;
}

LogRecord LogRecord::Event(Level level, const QDateTime& time, quint32 eventId,
                           const QString& item1, const QString& item2, ProcessRef process) {
    LogRecord record;
    record.process = std::move(process);
    record.level = level;
    record.time = time;
    record.eventId = eventId;
    record.event = EventName(eventId);
    record.items[0] = item1;
    record.items[1] = item2;
    // An empty second path is not counted, which keeps a bare arrow off the line's end.
    record.itemCount = item2.isEmpty() ? 1 : 2;
    FormatLine(&record);
    return record;
}

QString LogRecord::StartText() {
    return kStarted;
}

LogRecord LogRecord::Start(const QDateTime& time) {
    LogRecord record;
    record.time = time;
    record.event = kStarted;
    FormatLine(&record);
    return record;
}

} // namespace kestro
