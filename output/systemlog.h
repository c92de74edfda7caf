#pragma once

// What the syslog datagram and the journal's fields share: the facility a record is filed
// under, and the record that tells the receiver of records it did not get.

#include <QDateTime>
#include <QString>

namespace kestro {

constexpr int kFacilityUser = 1;
constexpr int kFacilityDaemon = 3;

// Records of logged lines that Kestro could not send: how many, and the time stamps of the
// first and the last of those lines.
struct DroppedRecords {
    quint64 count = 0;
    QDateTime first;
    QDateTime last;
};

// What the receiver is told of the records it did not get, in a record of its own (identifier
// Kestro, priority warning).
QString DroppedMessage(const DroppedRecords& dropped);
int DroppedSeverity();

} // namespace kestro
