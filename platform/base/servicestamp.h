#pragma once

// What the system service said of a line it logged, handed on with the change that a window
// for the service (--service) makes of its record: the line keeps the service's instant and
// level, and the window remembers where in the journal it has read up to.

#include <QByteArray>
#include <QDateTime>
#include <memory>

namespace kestro {

struct ServiceStamp {
    QDateTime time;    // the line's own instant, as the service logged it
    QByteArray level;  // the service's level word as sent ("INFORMATION", "WARNING", "ALERT")
    QByteArray cursor; // where the record is in the journal
};

using ServiceStampRef = std::shared_ptr<const ServiceStamp>;

} // namespace kestro
