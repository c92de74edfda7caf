#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <chrono>
#include <deque>

namespace kestro::kernel {

// Write sessions: a file's content changed when it is closed after being written, once per
// session however many writes it took. Opened for writing and closed without a write (touch,
// for one) is no change of content. A file is named by whatever key its watcher has for it
// (watch descriptor and name, folder handle and name).
class WriteTracker {
public:
    // Bounds what is remembered: files written through a map never close, and a burst of new
    // folders would otherwise be remembered file by file.
    static constexpr qsizetype kMaxOpenWrites = 65536;
    static constexpr qsizetype kMaxFoundWritten = 4096;
    static constexpr auto kFoundWrittenWindow = std::chrono::seconds(2);

    void Wrote(const QByteArray& key);
    // Whether this close ends a session that wrote something not reported yet.
    bool Closed(const QByteArray& key);
    // Deleted or moved away: its session ends unreported.
    void Forget(const QByteArray& key);

    // A scan found the file written already and reported it: its writer may close it only
    // later, and that close must not count a second time.
    void FoundWritten(const QByteArray& key);
    // Most files a scan found were closed before the watch, and their close never comes:
    // forgets them after a while, and the oldest first past the bound.
    void ExpireFound();

private:
    using Clock = std::chrono::steady_clock;

    QSet<QByteArray> open_;
    QHash<QByteArray, Clock::time_point> found_;
    std::deque<std::pair<QByteArray, Clock::time_point>> foundOrder_;
};

} // namespace kestro::kernel
