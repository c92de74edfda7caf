/*
 * Supplies the wording and severity of the notice about unsent records.
 */
#include "systemlog.h"

#include "level.h"
#include "logline.h"

namespace kestro {

QString DroppedMessage(const DroppedRecords& dropped) {
    // One arg() call fills all three places, so inserted text is never searched for markers.
    return QStringLiteral("%1 records of the lines logged from %2 to %3 are missing here, as "
                          "Kestro could not send them.")
        .arg(QString::number(dropped.count), FormatTimeStamp(dropped.first),
             FormatTimeStamp(dropped.last));
}

int DroppedSeverity() {
    return Level(Level::Warning).Severity();
}

} // namespace kestro
