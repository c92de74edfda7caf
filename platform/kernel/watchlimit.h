#pragma once

#include <QByteArray>

namespace kestro::kernel {

// The inotify watch limit that applies to this process and the file that sets it. A user
// namespace (a container, a sandbox) may set a lower limit of its own than the system's;
// the lower one is the one reached first, and raising the other would change nothing.
struct WatchLimit {
    QByteArray file;
    qint64 value = -1; // -1: the file could not be read
};

inline constexpr char kSystemWatchLimitFile[] = "/proc/sys/fs/inotify/max_user_watches";
inline constexpr char kNamespaceWatchLimitFile[] = "/proc/sys/user/max_inotify_watches";

// Picks between the system's and the namespace's limit (either -1 when unknown).
WatchLimit PickWatchLimit(qint64 system, qint64 ownNamespace);
// Reads both files and picks.
WatchLimit CurrentWatchLimit();

// The events an inotify queue holds before it overflows, set when the queue is made.
inline constexpr char kQueueLimitFile[] = "/proc/sys/fs/inotify/max_queued_events";
// -1 when the file cannot be read.
qint64 CurrentQueueLimit();

} // namespace kestro::kernel
