// Roots that go away and come back. The folders above each root are watched as well (the
// guards): every one for its own move or deletion, which takes the root's name away; the
// parent also for the root's rename and deletion, so that the rename is logged with its new
// name; and while a root is missing, the nearest folder on its path that exists, for the
// next folder on the way to appear. These watches report only what they guard.
#include "changeevents.h"
#include "errnotext.h"
#include "fsopen.h"
#include "inotifywatcher.h"
#include "pathops.h"
#include "pathtext.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

constexpr quint32 kAboveMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr quint32 kParentMask = kAboveMask | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
constexpr quint32 kWaitMask = kAboveMask | IN_CREATE | IN_MOVED_TO;
// Each round follows a folder that appeared between a look and a watch; a few suffice
// unless something keeps making and removing folders on the way.
constexpr int kMaxSettleRounds = 64;
constexpr auto kUnmountWait = std::chrono::seconds(2);

// "/a/b/c" -> "/", "/a", "/a/b"
std::vector<QByteArray> FoldersAbove(const QByteArray& path) {
    std::vector<QByteArray> above;
    for (qsizetype slash = path.indexOf('/'); slash >= 0 && slash < path.size() - 1;
         slash = path.indexOf('/', slash + 1))
        above.push_back(slash == 0 ? QByteArray("/") : path.left(slash));
    return above;
}

} // namespace

InotifyWatcher::Root* InotifyWatcher::FindRoot(const QByteArray& path, bool present) {
    for (Root& root : roots_) {
        if (root.present == present && root.path == path)
            return &root;
    }
    return nullptr;
}

// Whether the folder watched as the root still holds its name. Events seen above a root
// come by name, and may be about a folder that had the name before the one watched now.
bool InotifyWatcher::StillThere(const Root& root) {
    struct stat st = {};
    return fstatat(AT_FDCWD, root.path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == root.dev && st.st_ino == root.ino;
}

// Notes which folder is watched under the root's name, and since when.
void InotifyWatcher::Watched(Root* root, int dirFd) {
    struct stat st = {};
    if (fstat(dirFd, &st) == 0) {
        root->dev = st.st_dev;
        root->ino = st.st_ino;
    }
    // The clock file times are taken from: a change after this moment cannot have an older
    // time, even within the same tick.
    timespec now = {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    root->watchedSinceNs = now.tv_sec * 1000000000LL + now.tv_nsec;
}

void InotifyWatcher::HandleRootSelf(const InotifyEvent& ev, Root* root, Changes* out) {
    if (ev.op == FileOp::Attributes) {
        Emit(out, SHCNE_ATTRIBUTES, root->path);
    } else if (ev.op == FileOp::SelfDeleted || (ev.op == FileOp::SelfMoved && !StillThere(*root))) {
        // Moved without its parent seeing it (the parent could not be watched): where to is
        // not known, so for the watcher it is gone, as anything moved out of the scope.
        Emit(out, SHCNE_RMDIR, root->path);
        RootGone(root,
                 ev.op == FileOp::SelfDeleted ? QStringLiteral("was deleted")
                                              : QStringLiteral("was moved away"),
                 true, out);
    }
}

void InotifyWatcher::HandleGuard(const InotifyEvent& ev, const QByteArray& guard, bool pairs,
                                 Changes* out) {
    if (ev.AboutFolder()) {
        if (ev.op == FileOp::SelfMoved || ev.op == FileOp::SelfDeleted)
            GuardGone(guard, out);
        return;
    }
    const QByteArray path = JoinPath(guard, ev.name);
    Root* named = ev.isDir ? FindRoot(path, true) : nullptr;
    if (named && (ev.op == FileOp::MovedFrom || ev.op == FileOp::Deleted) && StillThere(*named))
        named = nullptr;
    const bool onTheWay = (ev.op == FileOp::Created || ev.op == FileOp::MovedTo) &&
                          std::any_of(roots_.begin(), roots_.end(), [&](const Root& r) {
                              return !r.present && PathAtOrWithin(r.path, path);
                          });
    if (!pairs && !named && !onTheWay)
        return; // something else next to or above a root
    if (pending_.active && !pairs)
        FlushPending(out);
    if (pairs) {
        RootRenameDone(path, out);
    } else if (named && named->present && ev.op == FileOp::MovedFrom) {
        HoldMove(ev, path, true);
    } else if (named && named->present && ev.op == FileOp::Deleted) {
        // Usually its own watch said so first; this comes first while someone holds it open.
        Emit(out, SHCNE_RMDIR, path);
        RootGone(named, QStringLiteral("was deleted"), true, out);
    }
    if (onTheWay)
        SettleRoots(out);
}

// A folder above roots was moved or deleted: the roots below are no longer where their
// names say, and where they went is not known.
void InotifyWatcher::GuardGone(const QByteArray& guard, Changes* out) {
    FlushPending(out);
    for (Root& root : roots_) {
        if (root.present && PathWithin(root.path, guard)) {
            Emit(out, SHCNE_RMDIR, root.path);
            RootGone(
                &root,
                QStringLiteral("is gone: %1 above it was moved or deleted").arg(PathToText(guard)),
                true, out);
        }
    }
    SettleRoots(out);
}

// The second half, seen in a folder above the roots, of a rename whose first half is pending.
void InotifyWatcher::RootRenameDone(const QByteArray& to, Changes* out) {
    pending_.active = false;
    if (Root* root = pending_.root ? FindRoot(pending_.path, true) : nullptr) {
        Emit(out, SHCNE_RENAMEFOLDER, root->path, to);
        RootGone(root, QStringLiteral("was moved to %1").arg(PathToText(to)), true, out);
    } else {
        // From the tree to a folder above it: out of the scope.
        pending_.active = true;
        FlushPending(out);
    }
}

void InotifyWatcher::OnIgnored(int wd, Changes* out) {
    const auto folder = folders_.find(wd);
    if (folder != folders_.end()) {
        const QByteArray path = *folder;
        folders_.erase(folder);
        memos_.remove(wd);
        // Neither deleted nor moved, yet its watch ended: its file system is being unmounted
        // (the mount watcher logs that). The unmount may not be through yet, and a watch put
        // on the name now would land on the file system that goes away.
        if (Root* root = FindRoot(path, true)) {
            root->present = false;
            root->announced = false;
            root->unmounting = true;
            root->unmountSeen = std::chrono::steady_clock::now();
            unmountLook_ = root->unmountSeen; // at once, as the unmount may be through already
            notice_(QStringLiteral("%1 is no longer watched, as its file system was "
                                   "unmounted; %1 is watched again as soon as it exists again.")
                        .arg(PathToText(path)));
        }
    }
    if (guards_.remove(wd))
        SettleRoots(out);
}

void InotifyWatcher::RootGone(Root* root, const QString& what, bool forget, Changes* out) {
    root->present = false;
    root->announced = true;
    if (forget)
        ForgetFolders(root->path);
    const QString name = PathToText(root->path);
    notice_(
        QStringLiteral("%1 %2; %1 is watched again as soon as it exists again.").arg(name, what));
    SettleRoots(out);
}

void InotifyWatcher::SettleRoots(Changes* out) {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        for (Root& root : roots_) {
            if (root.present || root.unmounting)
                continue;
            const int dirFd = OpenDirNoFollow(root.path);
            // Back after its going was logged: it was made again (or moved back), and what it
            // holds when the watch takes hold is reported as a new folder's contents.
            if (dirFd >= 0)
                Resume(&root, dirFd, {root.announced}, out);
        }
        if (!SyncGuards())
            return;
    }
}

// The folder under the name of a root whose file system went away is watched once it is no
// longer that file system; at the latest after a while, as the same device may be mounted
// again. Only what changed since the root was watched is new: the mount covered the folder
// all that time, so anything older was there before, hidden.
void InotifyWatcher::LookAtUnmounted(Changes* out) {
    bool settle = false;
    for (Root& root : roots_) {
        if (!root.unmounting)
            continue;
        struct stat st = {};
        const bool exists = stat(root.path.constData(), &st) == 0;
        if (exists && st.st_dev == root.dev &&
            std::chrono::steady_clock::now() - root.unmountSeen < kUnmountWait)
            continue;
        root.unmounting = false;
        settle = true;
        const int dirFd = exists ? OpenDirNoFollow(root.path) : -1;
        if (dirFd >= 0)
            Resume(&root, dirFd, {true, root.watchedSinceNs}, out);
    }
    if (settle)
        SettleRoots(out);
}

void InotifyWatcher::Resume(Root* root, int dirFd, Report report, Changes* out) {
    Watched(root, dirFd);
    root->present = true;
    if (root->announced)
        Emit(out, SHCNE_MKDIR, root->path);
    root->announced = false;
    const int failed = Crawl(dirFd, root->path, report, out);
    if (failed)
        Unwatchable(ParentPath(root->path), root->path, failed, out);
    else if (root->everWatched)
        notice_(
            QStringLiteral("%1 exists again and is watched again.").arg(PathToText(root->path)));
    else
        notice_(QStringLiteral("%1 exists now and is watched.").arg(PathToText(root->path)));
    root->everWatched = true;
}

// Puts the guards where the roots need them now and removes the others. Returns whether a
// missing root's next folder appeared before its watch took hold, so no event will say so.
bool InotifyWatcher::SyncGuards() {
    QHash<QByteArray, quint32> masks;
    QHash<QByteArray, int> fds;
    std::vector<QByteArray> next; // for each missing root, the first folder on its way not found
    for (const Root& root : roots_) {
        const std::vector<QByteArray> above = FoldersAbove(root.path);
        size_t found = 0;
        for (; found < above.size(); ++found) {
            auto fd = fds.constFind(above[found]);
            if (fd == fds.cend())
                fd = fds.insert(above[found], OpenDirNoFollow(above[found]));
            if (*fd < 0)
                break;
            masks[above[found]] |= kAboveMask;
        }
        if (root.present && found == above.size() && found > 0)
            masks[above.back()] |= kParentMask;
        if (!root.present && found > 0) {
            masks[above[found - 1]] |= kWaitMask;
            next.push_back(found < above.size() ? above[found] : root.path);
        }
    }
    QHash<int, QByteArray> placed;
    for (auto it = masks.cbegin(); it != masks.cend(); ++it) {
        if (it.key() == "/" && it.value() == kAboveMask)
            continue; // never moved, never deleted
        const int wd = AddGuard(it.key(), fds.value(it.key()), it.value());
        if (wd >= 0)
            placed.insert(wd, it.key());
    }
    for (auto it = guards_.cbegin(); it != guards_.cend(); ++it) {
        if (!placed.contains(it.key()) && !folders_.contains(it.key()))
            inotify_rm_watch(fd_, it.key());
    }
    guards_ = std::move(placed);
    for (const int fd : std::as_const(fds)) {
        if (fd >= 0)
            close(fd);
    }
    return std::any_of(next.begin(), next.end(), [](const QByteArray& path) {
        const int fd = OpenDirNoFollow(path);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    });
}

// Returns the watch descriptor, or -1 after saying why there is none.
int InotifyWatcher::AddGuard(const QByteArray& folder, int dirFd, quint32 mask) {
    const QByteArray link = FdPath(dirFd);
    const int wd = inotify_add_watch(fd_, link.constData(), mask);
    if (wd < 0) {
        const int error = errno;
        if (error == ENOSPC) {
            ReportLimit();
        } else if (!guardNoticed_.contains(folder)) {
            guardNoticed_.insert(folder);
            notice_(QStringLiteral("cannot watch %1 (%2), so a watched folder below "
                                   "it that is moved away or made again may go unnoticed.")
                        .arg(PathToText(folder), ErrnoText(error)));
        }
        return -1;
    }
    if (folders_.contains(wd)) // also a folder of a tree: it keeps every event
        inotify_add_watch(fd_, link.constData(), kFolderMask);
    return wd;
}

} // namespace kestro::kernel
