#include "logrecord.h"

#include "logline.h"

namespace kestro {

LogRecord StartRecord(const QString& line, const QDateTime& time) {
    LogRecord record;
    record.line = line;
    record.time = time;
    record.level = line.isEmpty() ? QChar(u'I') : line.front();
    record.event = line.mid(kLevelPrefixLength + kTimeStampLength + 1);
    record.hasItems = false;
    return record;
}

} // namespace kestro
