#include "inotifywatcher.h"

#include "changeevents.h"
#include "errnotext.h"
#include "fsopen.h"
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

namespace {

// A rename arrives as two events; the second is queued within microseconds of the first.
constexpr auto kPairWindow = std::chrono::milliseconds(10);
constexpr auto kUnmountLook = std::chrono::milliseconds(10);
// In a long flood the queue may overflow again and again; each time is logged, but the note
// on standard error comes at most this often.
constexpr auto kOverflowNoteGap = std::chrono::seconds(10);

// Nothing at all has the name (the path is not an existing file that is not a folder).
bool Missing(const QByteArray& path, int error) {
    struct stat st = {};
    if (error == ENOENT)
        return true;
    return error == ENOTDIR && fstatat(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

// Whole milliseconds until a moment, rounded up, so that a wait this long reaches it; 0 once
// it has come.
int MsUntil(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now) {
    return std::max(0, int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
}

} // namespace

QByteArray InotifyWatcher::WriteKey(int wd, const char* name) {
    QByteArray key(reinterpret_cast<const char*>(&wd), sizeof wd);
    key += name;
    return key;
}

InotifyWatcher::InotifyWatcher(NoticeFn notice) : notice_(std::move(notice)) {
}

InotifyWatcher::~InotifyWatcher() {
    if (fd_ >= 0)
        close(fd_);
}

bool InotifyWatcher::Start(const std::vector<QByteArray>& roots, QString* error) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        *error = QStringLiteral("inotify cannot start: %1").arg(ErrnoText(errno));
        return false;
    }
    queueLimit_ = CurrentQueueLimit(); // the queue took the limit of this moment
    // A root inside another is watched as part of it; as a root of its own it would share
    // its watches and take part in the other's moves twice.
    for (const QByteArray& root : roots) {
        const bool covered = std::any_of(roots.begin(), roots.end(),
                                         [&](const QByteArray& r) { return PathWithin(root, r); });
        const bool repeated = std::any_of(roots_.begin(), roots_.end(),
                                          [&](const Root& r) { return r.path == root; });
        if (!covered && !repeated)
            roots_.emplace_back().path = root;
    }
    for (Root& root : roots_) {
        const int dirFd = OpenDirNoFollow(root.path);
        if (dirFd < 0 && Missing(root.path, errno)) {
            // Made later (a removable disk, a folder of a later step): it is logged as made,
            // with what it holds, as a root made again is.
            root.present = false;
            root.announced = true;
            root.everWatched = false;
            notice_(QStringLiteral("%1 does not exist yet; it is watched as soon as it "
                                   "exists.")
                        .arg(PathToText(root.path)));
            continue;
        }
        if (dirFd >= 0)
            Watched(&root, dirFd);
        const int failed = dirFd < 0 ? errno : Crawl(dirFd, root.path, {}, &held_);
        if (failed) {
            *error =
                QStringLiteral("cannot watch %1: %2").arg(PathToText(root.path), ErrnoText(failed));
            return false;
        }
    }
    SettleRoots(&held_); // a missing root may have appeared meanwhile
    return true;
}

void InotifyWatcher::OnReady(Changes* out) {
    alignas(inotify_event) char buf[65536];
    drained_ = false;
    for (int round = 0; round < 8 && !drained_; ++round) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        drained_ = n <= 0;
        ssize_t pos = 0;
        while (pos < n) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + pos);
            const ssize_t size = ssize_t(sizeof(inotify_event)) + ev->len;
            pos += size;
            consumed_ += quint64(size);
            ++eventsRead_;
            bufferLeft_ = quint64(n - pos);
            Handle(DecodeInotify(*ev), out);
        }
        bufferLeft_ = 0;
        if (n > 0)
            ExpireMemos();
    }
}

// The queue's length in events is estimated from its size in bytes (all the kernel tells)
// and the events' mean size so far. Asked only when the last read left something behind, as
// the kernel walks the whole queue to answer.
bool InotifyWatcher::Backlogged() const {
    if (drained_)
        return false;
    int bytes = 0;
    if (ioctl(fd_, FIONREAD, &bytes) != 0 || bytes <= 0)
        return false;
    const quint64 meanSize = eventsRead_ > 0 ? consumed_ / eventsRead_ : sizeof(inotify_event);
    const qint64 limit = queueLimit_ > 0 ? queueLimit_ : 16384; // the kernel's default
    return quint64(bytes) / std::max<quint64>(meanSize, 1) > quint64(limit) / 2;
}

// Three timers: the changes found while starting (due at once), the look at roots whose file
// system is being unmounted, and a rename's first half waiting for its second.
int InotifyWatcher::TimeoutMs() const {
    if (!held_.empty())
        return 0;
    const bool unmounting = Unmounting();
    if (!unmounting && !pending_.active)
        return -1;
    const auto now = std::chrono::steady_clock::now();
    const int look = unmounting ? MsUntil(unmountLook_, now) : -1;
    if (!pending_.active)
        return look;
    const int pair = MsUntil(pending_.since + kPairWindow, now);
    return look < 0 ? pair : std::min(look, pair);
}

void InotifyWatcher::OnTimeout(Changes* out) {
    const auto now = std::chrono::steady_clock::now();
    if (Unmounting() && now >= unmountLook_) {
        unmountLook_ = now + kUnmountLook;
        LookAtUnmounted(out);
    }
    if (!held_.empty()) {
        out->insert(out->begin(), std::make_move_iterator(held_.begin()),
                    std::make_move_iterator(held_.end()));
        held_.clear();
    }
    if (pending_.active && now - pending_.since >= kPairWindow)
        FlushPending(out);
}

bool InotifyWatcher::Unmounting() const {
    return std::any_of(roots_.begin(), roots_.end(), [](const Root& r) { return r.unmounting; });
}

void InotifyWatcher::Handle(const InotifyEvent& ev, Changes* out) {
    if (ev.op == FileOp::Overflow) {
        Overflowed(out);
        return;
    }
    if (ev.op == FileOp::Ignored) {
        OnIgnored(ev.wd, out);
        return;
    }
    const bool pairs = pending_.active && ev.op == FileOp::MovedTo && ev.cookie == pending_.cookie;
    auto folder = folders_.constFind(ev.wd);
    if (folder == folders_.cend()) {
        const auto guard = guards_.constFind(ev.wd);
        if (guard != guards_.cend())
            HandleGuard(ev, QByteArray(*guard), pairs, out);
        return;
    }
    // First, since a folder moved out takes its watches along.
    if (pending_.active && !pairs) {
        FlushPending(out);
        folder = folders_.constFind(ev.wd);
        if (folder == folders_.cend())
            return;
    }
    if (!ev.AboutFolder()) {
        HandleEntry(ev, *folder, pairs, out);
    } else if (Root* root = FindRoot(*folder, true)) {
        // An event on a watched folder itself also reaches its parent's watch, with a name,
        // except for a root, whose parent is not watched that way.
        HandleRootSelf(ev, root, out);
    }
}

// The folder's path is a copy, as what follows may add watches and move the one it came
// from. The entry's path is put together only where a change names it, not for every write.
void InotifyWatcher::HandleEntry(const InotifyEvent& ev, QByteArray folder, bool pairs,
                                 Changes* out) {
    switch (ev.op) {
    case FileOp::MovedFrom:
        HoldMove(ev, JoinPath(folder, ev.name), false);
        break;
    case FileOp::MovedTo:
        if (pairs)
            RenameDone(JoinPath(folder, ev.name), ev.isDir, out);
        else
            Arrived(JoinPath(folder, ev.name), ev.isDir, {}, out); // what it holds is not new
        break;
    case FileOp::Created: {
        const auto memo = memos_.find(ev.wd);
        if (memo == memos_.end() || !memo->created.remove(QByteArray(ev.name)))
            Arrived(JoinPath(folder, ev.name), ev.isDir, {true}, out);
        break;
    }
    case FileOp::Deleted:
        Emit(out, EventIdOf(ev.op, ev.isDir), JoinPath(folder, ev.name));
        writes_.Forget(WriteKey(ev.wd, ev.name));
        break;
    case FileOp::Written:
        writes_.Wrote(WriteKey(ev.wd, ev.name));
        break;
    case FileOp::WriteClosed:
        if (writes_.Closed(WriteKey(ev.wd, ev.name)))
            Emit(out, EventIdOf(ev.op, ev.isDir), JoinPath(folder, ev.name));
        break;
    case FileOp::Attributes:
        Emit(out, EventIdOf(ev.op, ev.isDir), JoinPath(folder, ev.name));
        break;
    default:
        break;
    }
}

// Made in a watched folder, or moved in from outside: a folder is watched with everything
// in it, which is reported as the report says.
void InotifyWatcher::Arrived(const QByteArray& path, bool isDir, Report report, Changes* out) {
    Emit(out, EventIdOf(FileOp::Created, isDir), path);
    if (isDir)
        AddTree(path, report, out);
}

// A rename's first half waits a moment for its second; alone, it was a move out of the scope.
void InotifyWatcher::HoldMove(const InotifyEvent& ev, QByteArray path, bool root) {
    pending_ = {true, ev.cookie, ev.isDir, root, std::move(path), std::chrono::steady_clock::now()};
}

// The second half of a rename whose first half is pending.
void InotifyWatcher::RenameDone(const QByteArray& to, bool isDir, Changes* out) {
    pending_.active = false;
    Emit(out, EventIdOf(FileOp::Renamed, isDir), pending_.path, to);
    if (isDir)
        RebaseAll(&folders_, pending_.path, to);
    // A root moved into another root's tree: its watches go on there, and its own name
    // waits for a folder of that name.
    if (Root* root = pending_.root ? FindRoot(pending_.path, true) : nullptr)
        RootGone(root, QStringLiteral("was moved to %1").arg(PathToText(to)), false, out);
}

void InotifyWatcher::FlushPending(Changes* out) {
    if (!pending_.active)
        return;
    pending_.active = false;
    // Moved out of the scope: for the watcher it is gone.
    Emit(out, EventIdOf(FileOp::Deleted, pending_.isDir), pending_.path);
    if (Root* root = pending_.root ? FindRoot(pending_.path, true) : nullptr)
        RootGone(root, QStringLiteral("was moved away"), true, out);
    else if (pending_.isDir)
        ForgetFolders(pending_.path);
}

// Events were lost: each root is logged as changed, and every folder without a watch (made
// meanwhile) is watched and logged as new with what it holds; a folder already watched keeps
// its watch descriptor, and its path is set anew. A watch not met again in a tree read whole
// is of a folder moved away or deleted meanwhile: kept, it would log changes under a path
// they do not have.
void InotifyWatcher::Overflowed(Changes* out) {
    FlushPending(out);
    for (const Root& root : roots_) {
        if (root.present)
            Emit(out, SHCNE_UPDATEDIR, root.path);
    }
    for (Root& root : roots_) {
        QSet<int> seen;
        const int failed = root.present ? AddTree(root.path, {true, 0, true}, out, &seen) : 0;
        if (failed == ENOENT || failed == ENOTDIR) { // a root may be gone too
            Emit(out, SHCNE_RMDIR, root.path);
            RootGone(&root, QStringLiteral("is gone"), true, out);
        } else if (root.present && !failed) {
            ForgetUnseen(root.path, seen);
        }
    }
    SettleRoots(out);
    NoteOverflow();
}

void InotifyWatcher::NoteOverflow() {
    ++overflowsUnnoted_;
    const auto now = std::chrono::steady_clock::now();
    const bool again = overflowNoted_ != std::chrono::steady_clock::time_point{};
    if (again && now - overflowNoted_ < kOverflowNoteGap)
        return;
    QString when;
    if (again)
        when = overflowsUnnoted_ > 1
                   ? QStringLiteral(" again (%1 times since the last note)").arg(overflowsUnnoted_)
                   : QStringLiteral(" again");
    const qint64 limit = CurrentQueueLimit();
    notice_(QStringLiteral("the kernel's inotify queue overflowed%1 and changes were "
                           "lost; the watched folders were read again, and folders made meanwhile "
                           "are watched now and logged with what they hold. The queue's limit is "
                           "set in %2 (now %3).")
                .arg(when, QString::fromLatin1(kQueueLimitFile),
                     limit < 0 ? QStringLiteral("unknown") : QString::number(limit)));
    overflowsUnnoted_ = 0;
    overflowNoted_ = now;
}

void InotifyWatcher::ForgetUnseen(const QByteArray& root, const QSet<int>& seen) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (seen.contains(it.key()) || !PathAtOrWithin(*it, root)) {
            ++it;
            continue;
        }
        if (!guards_.contains(it.key()))
            inotify_rm_watch(fd_, it.key());
        memos_.remove(it.key());
        it = folders_.erase(it);
    }
}

void InotifyWatcher::ForgetFolders(const QByteArray& path) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (PathAtOrWithin(*it, path)) {
            if (!guards_.contains(it.key()))
                inotify_rm_watch(fd_, it.key());
            memos_.remove(it.key());
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatcher::ExpireMemos() {
    for (auto it = memos_.begin(); it != memos_.end();) {
        if (it->expiry <= consumed_)
            it = memos_.erase(it);
        else
            ++it;
    }
    writes_.ExpireFound();
}

} // namespace kestro::kernel
