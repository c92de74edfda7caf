#pragma once

#include "inotifyevent.h"
#include "watchsource.h"
#include "writetracker.h"

#include <QHash>
#include <QSet>
#include <chrono>
#include <sys/types.h>

namespace kestro::kernel {

// Recursive inotify: one watch per folder, new folders watched as they appear. A watched
// folder (a root) that goes away, or is missing at the start, is watched once it exists.
class InotifyWatcher final : public WatchSource {
public:
    explicit InotifyWatcher(NoticeFn notice);
    ~InotifyWatcher() override;

    // Watches every root (absolute, canonical) with all folders beneath it; a root that does
    // not exist yet is waited for.
    bool Start(const std::vector<QByteArray>& roots, QString* error);
    qsizetype FolderCount() const { return folders_.size(); }
    int UnreadableCount() const { return unreadable_; }

    int Fd() const override { return fd_; }
    void OnReady(Changes* out) override;
    int TimeoutMs() const override;
    void OnTimeout(Changes* out) override;
    bool Backlogged() const override;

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
        bool root = false; // a root moved out of its name, seen in its parent
        QByteArray path;
        std::chrono::steady_clock::time_point since;
    };
    struct Root {
        QByteArray path;
        bool present = true;
        bool announced = false;  // its going was logged, so its return is logged too
        bool everWatched = true; // false while missing since the start
        dev_t dev = 0;           // the folder watched under the name
        ino_t ino = 0;
        qint64 watchedSinceNs = 0; // CLOCK_REALTIME_COARSE, as file times
        // Its file system is being unmounted: until the name leads elsewhere, it is looked at
        // again on a timer, as no event says when.
        bool unmounting = false;
        std::chrono::steady_clock::time_point unmountSeen;
    };
    // What a crawl reports of the entries it finds: none (there before the watch, or moved
    // in whole), all (in a new folder, where no event will come for them), or those changed
    // since a moment (in a folder an unmount uncovered, where the others are not new).
    struct Report {
        bool on = false;
        qint64 sinceNs = 0; // entries whose ctime is this or later (ns); 0: every entry
        // After lost events: only folders that had no watch are new, with all they hold.
        bool unwatchedOnly = false;
    };
    struct Level; // one folder of a crawl whose sub-folders are still to be opened

    // inotifywatcher.cpp: the events of the folders of the trees
    void Handle(const InotifyEvent& ev, Changes* out);
    void HandleEntry(const InotifyEvent& ev, QByteArray folder, bool pairs, Changes* out);
    void Arrived(const QByteArray& path, bool isDir, Report report, Changes* out);
    void HoldMove(const InotifyEvent& ev, QByteArray path, bool root);
    void RenameDone(const QByteArray& to, bool isDir, Changes* out);
    void FlushPending(Changes* out);
    void Overflowed(Changes* out);
    void NoteOverflow();
    void ForgetUnseen(const QByteArray& root, const QSet<int>& seen);
    void ForgetFolders(const QByteArray& path);
    void ExpireMemos();

    // inotifytree.cpp: watching a tree, without recursion and at any depth
    // seen: the watch descriptors met so far, where several crawls make one pass
    int AddTree(const QByteArray& path, Report report, Changes* out, QSet<int>* seen = nullptr);
    int Crawl(int dirFd, const QByteArray& path, Report report, Changes* out,
              QSet<int>* seen = nullptr);
    int Enter(int dirFd, const QByteArray& path, Report report, QSet<int>* seen,
              std::vector<Level>* levels, Changes* out);
    void Leave(std::vector<Level>* levels, Changes* out);
    void Unwatchable(const QByteArray& parent, const QByteArray& path, int error, Changes* out);
    void ReportLimit();
    // Byte count of the events read or queued so far: a memo made now lasts until then.
    quint64 QueuedUpTo() const;

    // inotifyroots.cpp: roots that go away and come back
    void HandleGuard(const InotifyEvent& ev, const QByteArray& guard, bool pairs, Changes* out);
    void GuardGone(const QByteArray& guard, Changes* out);
    void RootRenameDone(const QByteArray& to, Changes* out);
    void HandleRootSelf(const InotifyEvent& ev, Root* root, Changes* out);
    void OnIgnored(int wd, Changes* out);
    Root* FindRoot(const QByteArray& path, bool present);
    static bool StillThere(const Root& root);
    static void Watched(Root* root, int dirFd);
    void RootGone(Root* root, const QString& what, bool forget, Changes* out);
    void SettleRoots(Changes* out);
    bool SyncGuards();
    int AddGuard(const QByteArray& folder, int dirFd, quint32 mask);
    void Resume(Root* root, int dirFd, Report report, Changes* out);
    bool Unmounting() const;
    void LookAtUnmounted(Changes* out);

    static const quint32 kFolderMask;
    // Watch descriptor + name: a file of a watched folder.
    static QByteArray WriteKey(int wd, const char* name);

    NoticeFn notice_;
    int fd_ = -1;
    std::vector<Root> roots_;
    QHash<int, QByteArray> folders_; // watch descriptor -> folder path
    QHash<int, QByteArray> guards_;  // watch descriptor -> a folder above a root
    QSet<QByteArray> guardNoticed_;  // folders above a root that could not be watched
    QHash<int, ScanMemo> memos_;     // watch descriptor of a freshly scanned folder
    WriteTracker writes_;            // keyed by watch descriptor + name
    PendingMove pending_;
    // The roots whose file system is being unmounted are looked at again from then on.
    std::chrono::steady_clock::time_point unmountLook_;
    Changes held_;           // found while starting, before anyone reads: the first batch
    quint64 consumed_ = 0;   // bytes of events handled so far
    quint64 eventsRead_ = 0; // and their number
    quint64 bufferLeft_ = 0; // bytes read from the kernel but not yet handled
    bool drained_ = true;    // the last read found the kernel's queue empty
    qint64 queueLimit_ = 0;  // events the kernel's queue holds
    int overflowsUnnoted_ = 0;
    std::chrono::steady_clock::time_point overflowNoted_;
    int unreadable_ = 0;
    int folderNotices_ = 0;
    bool limitReported_ = false;
};

} // namespace kestro::kernel
