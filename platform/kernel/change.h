#pragma once

// What every kernel source hands on, and what the monitor hands to its user. Includes no
// source and no monitor, so that each of them can include it.

#include "processfacts.h"
#include "servicestamp.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace kestro::kernel {

// One change as the shell hands it to the view: the event id (changeevents.h) and the two
// item texts, already escaped by PathToText. item2 is empty unless the change has a second
// path.
struct Change {
    quint32 eventId = 0;
    QString item1;
    QString item2;
    // The paths as the kernel gave them, for the monitor's exclusions, which compare bytes;
    // nothing past the monitor reads them.
    QByteArray path1 = {};
    QByteArray path2 = {};
    // The process that made the change, where the source can tell (fanotify); null where it
    // cannot (inotify), and for what no process does (mounts, disks, shares).
    ProcessRef process = {};
    // The system service's instant, level and journal cursor, for a change read back from
    // the journal (--service); null for the kernel's own.
    ServiceStampRef stamp = {};
};

using Changes = std::vector<Change>;

// Appends one change with its paths turned into escaped text.
void Emit(Changes* out, quint32 id, const QByteArray& path1, const QByteArray& path2 = {});

// Called on a reader thread with changes in the order they happened. Must not block long.
using ChangeBatchFn = std::function<void(Changes&&)>;

// Called on the reader thread with a problem that does not stop watching, in plain words:
// the inotify watch limit (once), a folder that cannot be watched (the first few), a watched
// folder that went away and when it is watched again. The text does not name the program;
// kestro::Note puts the name in front, once.
using NoticeFn = std::function<void(const QString&)>;

} // namespace kestro::kernel
