#pragma once

#include "platform/linux/watchsource.h"

#include <QHash>
#include <QSet>
#include <chrono>
#include <deque>

struct inotify_event;

namespace kestro::watch {

// Recursive inotify: one watch per folder, new folders watched as they appear.
class InotifyWatcher final : public WatchSource {
public:
    explicit InotifyWatcher(NoticeFn notice);
    ~InotifyWatcher() override;

    // Watches every root (absolute, canonical) with all folders beneath it.
    bool Start(const std::vector<QByteArray>& roots, QString* error);
    qsizetype FolderCount() const { return folders_.size(); }
    int UnreadableCount() const { return unreadable_; }

    int Fd() const override { return fd_; }
    void OnReady(Changes* out) override;
    int TimeoutMs() const override;
    void OnTimeout(Changes* out) override;

private:
    // What the scan of a brand-new folder already reported, so that the inotify events that
    // raced with the scan are not reported a second time. Dropped once every event that was
    // queued when the scan ended has been read.
    struct ScanMemo {
        QSet<QByteArray> created;
        quint64 expiry = 0;
    };
    struct PendingMove {
        bool active = false;
        quint32 cookie = 0;
        bool isDir = false;
        QByteArray path;
        std::chrono::steady_clock::time_point since;
    };

    void Handle(const inotify_event* ev, Changes* out);
    void AddTree(const QByteArray& path, bool report, Changes* out);
    void AddTreeAt(int dirFd, const QByteArray& path, bool report, int depth, Changes* out);
    void FlushPending(Changes* out);
    void ForgetFolders(const QByteArray& path);
    void MoveFolders(const QByteArray& from, const QByteArray& to);
    void ExpireMemos();

    NoticeFn notice_;
    int fd_ = -1;
    std::vector<QByteArray> roots_;
    QHash<int, QByteArray> folders_; // watch descriptor -> folder path
    QHash<int, ScanMemo> memos_;     // watch descriptor of a freshly scanned folder
    QSet<QByteArray> modified_;      // watch descriptor + name of files written since open
    // Files the scan of a new folder found written already: their writer may close them only
    // later, and that close must not count a second time. Kept for a short while only, since
    // most were closed before the watch and their close never comes.
    QHash<QByteArray, std::chrono::steady_clock::time_point> scannedWritten_;
    std::deque<std::pair<QByteArray, std::chrono::steady_clock::time_point>> scannedOrder_;
    PendingMove pending_;
    quint64 consumed_ = 0;   // bytes of events handled so far
    quint64 bufferLeft_ = 0; // bytes read from the kernel but not yet handled
    int unreadable_ = 0;
    bool limitReported_ = false;
};

} // namespace kestro::watch
