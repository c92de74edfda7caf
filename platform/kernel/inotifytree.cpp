// Watching a tree of folders: every folder is opened relative to its parent and watched
// through its descriptor, and its path is composed in memory, so neither depth nor a path
// longer than PATH_MAX stops the crawl. The work list replaces recursion: a tree thousands
// of levels deep would overflow the stack.
#include "changeevents.h"
#include "errnotext.h"
#include "fsopen.h"
#include "inotifywatcher.h"
#include "pathops.h"
#include "pathtext.h"
#include "watchlimit.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::kernel {

const quint32 InotifyWatcher::kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
    IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

namespace {

// Open folders kept along the crawl's path; deeper than this, the levels above are closed
// and opened again through ".." on the way back, so depth costs no descriptors.
constexpr size_t kOpenLevels = 64;
// Notes on standard error about single folders; past these, the Folder Changed lines of
// their parents still say where the blind spots are.
constexpr int kMaxFolderNotices = 10;

// Gone again, or replaced by something that is not a folder: the parent's watch reports that.
bool Vanished(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

} // namespace

struct InotifyWatcher::Level {
    int fd = -1; // -1 while closed to save descriptors
    QByteArray path;
    std::vector<QByteArray> subfolders;
    size_t next = 0;
    dev_t dev = 0; // known once closed, to check the folder found again through ".."
    ino_t ino = 0;
    int wd = -1;
    bool reported = false; // what it holds was reported, its sub-folders included
};

// Returns 0, or the errno of a failure, reported unless the folder has vanished.
int InotifyWatcher::AddTree(const QByteArray& path, Report report, Changes* out, QSet<int>* seen) {
    const int dirFd = OpenDirNoFollow(path);
    const int failed = dirFd < 0 ? errno : Crawl(dirFd, path, report, out, seen);
    if (failed && !Vanished(failed))
        Unwatchable(ParentPath(path), path, failed, out);
    return failed;
}

// Takes ownership of dirFd. Returns 0, or the errno of watching the top folder itself,
// which the caller reports; failures further down are reported here.
int InotifyWatcher::Crawl(int dirFd, const QByteArray& path, Report report, Changes* out,
                          QSet<int>* seen) {
    std::vector<Level> levels;
    QSet<int> own;
    if (!seen)
        seen = &own;
    const int failed = Enter(dirFd, path, report, seen, &levels, out);
    if (failed)
        return failed;
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.next == top.subfolders.size()) {
            Leave(&levels, out);
            continue;
        }
        const QByteArray parent = top.path;
        const QByteArray child = JoinPath(parent, top.subfolders[top.next++]);
        // Opened where the listing found it, never following a link put there since.
        const int fd = openat(top.fd, child.constData() + child.lastIndexOf('/') + 1,
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = fd < 0 ? errno : Enter(fd, child, report, seen, &levels, out);
        if (error && !Vanished(error))
            Unwatchable(parent, child, error, out);
        if (levels.size() > kOpenLevels) {
            Level& above = levels[levels.size() - 1 - kOpenLevels];
            struct stat st = {};
            if (above.fd >= 0 && fstat(above.fd, &st) == 0) {
                above.dev = st.st_dev;
                above.ino = st.st_ino;
                close(above.fd);
                above.fd = -1;
            }
        }
    }
    return 0;
}

// Watches one folder (taking dirFd) and lists it; its sub-folders wait in a new level.
int InotifyWatcher::Enter(int dirFd, const QByteArray& path, Report report, QSet<int>* seen,
                          std::vector<Level>* levels, Changes* out) {
    // inotify has no *at call; the descriptor's /proc link reaches the folder at any depth.
    const int wd = inotify_add_watch(fd_, FdPath(dirFd).constData(), kFolderMask);
    if (wd < 0 || seen->contains(wd)) {
        // A folder met a second time in one crawl (its watch is the same however it is
        // reached) is bind mounted, perhaps below itself: it keeps the path it was first
        // reached by, and what is below it is not crawled twice.
        const int error = wd < 0 ? errno : 0;
        close(dirFd);
        return error;
    }
    seen->insert(wd);
    const bool fresh = !folders_.contains(wd);
    folders_.insert(wd, path);
    if (report.unwatchedOnly) {
        report.on = fresh;
        Level* parent = levels->empty() ? nullptr : &levels->back();
        if (fresh && parent && !parent->reported) {
            // Its creation was among the events lost; should the event come yet, it is
            // not reported twice.
            Emit(out, EventIdOf(FileOp::Created, true), path);
            ScanMemo& memo = memos_[parent->wd];
            memo.created.insert(BaseName(path));
            memo.expiry = std::max(memo.expiry, QueuedUpTo());
        }
    }
    Level level{dirFd, path, {}, 0, 0, 0, wd, report.on};
    ScanMemo* memo = report.on ? &memos_[wd] : nullptr;
    const bool listed = ForEachEntry(dirFd, [&](const char* name, unsigned char type, ino_t) {
        bool isDir = type == DT_DIR;
        struct stat st = {};
        const bool needStat =
            type == DT_UNKNOWN || (report.on && (type == DT_REG || report.sinceNs > 0));
        if (needStat && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            isDir = S_ISDIR(st.st_mode);
        if (isDir)
            level.subfolders.emplace_back(name);
        if (!memo || st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec < report.sinceNs)
            return;
        // Created before the watch took hold: no event will come for it.
        const QByteArray child = JoinPath(path, name);
        Emit(out, EventIdOf(FileOp::Created, isDir), child);
        memo->created.insert(name);
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            Emit(out, SHCNE_UPDATEITEM, child);
            writes_.FoundWritten(WriteKey(wd, name));
        }
    });
    if (!listed) // watched, but what is inside it is not known: nothing below is watched
        Unwatchable(path, path, errno, out);
    if (memo)
        memo->expiry = QueuedUpTo();
    levels->push_back(std::move(level));
    return 0;
}

// Closes the finished level; a closed parent is opened again through the child's "..",
// which is the same folder unless something moved meanwhile.
void InotifyWatcher::Leave(std::vector<Level>* levels, Changes* out) {
    Level done = std::move(levels->back());
    levels->pop_back();
    if (!levels->empty() && levels->back().fd < 0) {
        Level& parent = levels->back();
        const auto same = [&](int fd) {
            struct stat st = {};
            const bool ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == parent.dev &&
                            st.st_ino == parent.ino;
            if (!ok && fd >= 0)
                close(fd);
            return ok;
        };
        int fd = openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!same(fd)) {
            fd = OpenDirNoFollow(parent.path);
            if (!same(fd))
                fd = -1;
        }
        parent.fd = fd;
        if (fd < 0) {
            // Moved while being read: its own events place it anew, but the sub-folders not
            // yet reached are not watched.
            if (parent.next < parent.subfolders.size())
                Unwatchable(parent.path, JoinPath(parent.path, parent.subfolders[parent.next]), 0,
                            out);
            parent.next = parent.subfolders.size();
        }
    }
    if (done.fd >= 0)
        close(done.fd);
}

// A folder that cannot be watched is never skipped quietly: its parent is logged as changed,
// and the reason goes to standard error.
void InotifyWatcher::Unwatchable(const QByteArray& parent, const QByteArray& path, int error,
                                 Changes* out) {
    ++unreadable_;
    // A root has no parent in the scope; the line names the root itself.
    const QByteArray& changed = FindRoot(path, true) ? path : parent;
    if (out && (out->empty() || out->back().eventId != SHCNE_UPDATEDIR ||
                out->back().item1 != PathToText(changed)))
        Emit(out, SHCNE_UPDATEDIR, changed);
    if (error == ENOSPC) {
        ReportLimit();
        return;
    }
    if (folderNotices_ > kMaxFolderNotices)
        return;
    if (folderNotices_++ == kMaxFolderNotices) {
        notice_(QStringLiteral("more folders cannot be watched; each is logged as a "
                               "change of the folder that holds it."));
        return;
    }
    const QString why =
        error ? ErrnoText(error) : QStringLiteral("its folder was moved while it was being read");
    notice_(QStringLiteral("cannot watch %1 (%2); changes inside it are not logged.")
                .arg(PathToText(path), why));
}

quint64 InotifyWatcher::QueuedUpTo() const {
    int queued = 0;
    ioctl(fd_, FIONREAD, &queued);
    return consumed_ + bufferLeft_ + quint64(std::max(queued, 0));
}

void InotifyWatcher::ReportLimit() {
    if (limitReported_)
        return;
    limitReported_ = true;
    const WatchLimit limit = CurrentWatchLimit();
    notice_(QStringLiteral("out of inotify watches at %1 folders; folders beyond them are "
                           "not watched. Raise the limit in %2 (now %3).")
                .arg(folders_.size() + guards_.size())
                .arg(QString::fromLatin1(limit.file),
                     limit.value < 0 ? QStringLiteral("unknown") : QString::number(limit.value)));
}

} // namespace kestro::kernel
