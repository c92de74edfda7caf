/*
 * Counts a close only when its key was written and not already reported by a scan, and drops the
 * key from both memories either way.
 */
#include "writetracker.h"

namespace kestro::kernel {

void WriteTracker::Wrote(const QByteArray& key) {
    if (open_.size() >= kMaxOpenWrites)
        open_.clear();
    open_.insert(key);
}

bool WriteTracker::Closed(const QByteArray& key) {
    const bool wrote = open_.remove(key);
    const bool found = found_.remove(key);
    return wrote && !found;
}

void WriteTracker::Forget(const QByteArray& key) {
    open_.remove(key);
    found_.remove(key);
}

void WriteTracker::FoundWritten(const QByteArray& key) {
    const Clock::time_point now = Clock::now();
    found_.insert(key, now);
    // The same time goes into both, so that ExpireFound can tell this finding from a later one of
    // the same key.
    foundOrder_.emplace_back(key, now);
}

void WriteTracker::ExpireFound() {
    if (foundOrder_.empty())
        return;
    const Clock::time_point now = Clock::now();
    while (!foundOrder_.empty() && (foundOrder_.size() > size_t(kMaxFoundWritten) ||
                                    now - foundOrder_.front().second >= kFoundWrittenWindow)) {
        const auto& [key, since] = foundOrder_.front();
        // Found again since: that later finding expires in its own turn.
        const auto it = found_.constFind(key);
        if (it != found_.cend() && it.value() == since)
            found_.erase(it);
        // Popped last, since key and since refer into this entry.
        foundOrder_.pop_front();
    }
}

} // namespace kestro::kernel
