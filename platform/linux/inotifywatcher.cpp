#include "inotifywatcher.h"

#include "changeevents.h"
#include "fsopen.h"
#include "pathtext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

// A rename arrives as two events; the second is queued within microseconds of the first.
constexpr auto kPairWindow = std::chrono::milliseconds(10);
constexpr auto kScannedWriteWindow = std::chrono::seconds(2);
constexpr qsizetype kMaxOpenWrites = 65536;
constexpr qsizetype kMaxScannedWrites = 4096;
constexpr int kUnmountLookMs = 10;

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
        *error =
            QStringLiteral("inotify cannot start: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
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
        if (dirFd >= 0)
            Watched(&root, dirFd);
        const int failed = dirFd < 0 ? errno : Crawl(dirFd, root.path, {}, &held_);
        if (failed) {
            *error = QStringLiteral("cannot watch %1: %2")
                         .arg(QString::fromLocal8Bit(root.path),
                              QString::fromLocal8Bit(strerror(failed)));
            return false;
        }
    }
    SyncGuards();
    return true;
}

void InotifyWatcher::OnReady(Changes* out) {
    alignas(inotify_event) char buf[65536];
    for (int round = 0; round < 8; ++round) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        ssize_t pos = 0;
        while (pos < n) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + pos);
            const ssize_t size = ssize_t(sizeof(inotify_event)) + ev->len;
            pos += size;
            consumed_ += quint64(size);
            bufferLeft_ = quint64(n - pos);
            Handle(ev, out);
        }
        bufferLeft_ = 0;
        ExpireMemos();
    }
}

int InotifyWatcher::TimeoutMs() const {
    if (!held_.empty())
        return 0;
    int timeout = -1;
    if (std::any_of(roots_.begin(), roots_.end(), [](const Root& r) { return r.unmounting; }))
        timeout = kUnmountLookMs;
    if (!pending_.active)
        return timeout;
    const auto left = kPairWindow - (std::chrono::steady_clock::now() - pending_.since);
    const int pair = std::max(0, int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    return timeout < 0 ? pair : std::min(timeout, pair);
}

void InotifyWatcher::OnTimeout(Changes* out) {
    LookAtUnmounted(out);
    if (!held_.empty()) {
        out->insert(out->begin(), std::make_move_iterator(held_.begin()),
                    std::make_move_iterator(held_.end()));
        held_.clear();
    }
    if (pending_.active && std::chrono::steady_clock::now() - pending_.since >= kPairWindow)
        FlushPending(out);
}

void InotifyWatcher::Handle(const inotify_event* ev, Changes* out) {
    if (ev->mask & IN_Q_OVERFLOW) {
        FlushPending(out);
        for (const Root& root : roots_) {
            if (root.present)
                Emit(out, SHCNE_UPDATEDIR, root.path);
        }
        // Folders created while events were lost have no watch yet; the crawl adds them
        // (a folder already watched keeps its watch descriptor). A root may be gone too.
        for (Root& root : roots_) {
            const int failed = root.present ? AddTree(root.path, {}, out) : 0;
            if (failed == ENOENT || failed == ENOTDIR) {
                Emit(out, SHCNE_RMDIR, root.path);
                RootGone(&root, QStringLiteral("is gone"), true, out);
            }
        }
        SettleRoots(out);
        return;
    }
    if (ev->mask & IN_IGNORED) {
        OnIgnored(ev->wd, out);
        return;
    }
    const bool pairs = pending_.active && (ev->mask & IN_MOVED_TO) && ev->cookie == pending_.cookie;
    auto folder = folders_.constFind(ev->wd);
    if (folder == folders_.cend()) {
        const auto guard = guards_.constFind(ev->wd);
        if (guard != guards_.cend())
            HandleGuard(ev, QByteArray(*guard), pairs, out);
        return;
    }
    // First, since a folder moved out takes its watches along.
    if (pending_.active && !pairs) {
        FlushPending(out);
        folder = folders_.constFind(ev->wd);
        if (folder == folders_.cend())
            return;
    }
    if (ev->len == 0) {
        // An event on a watched folder itself also reaches its parent's watch, with a name,
        // except for a root, whose parent is not watched that way.
        if (Root* root = FindRoot(*folder, true))
            HandleRootSelf(ev, root, out);
        return;
    }
    HandleName(ev, *folder, pairs, out);
}

void InotifyWatcher::HandleName(const inotify_event* ev, const QByteArray& folder, bool pairs,
                                Changes* out) {
    // First and only use of folder: what follows may add watches and move it.
    const QByteArray path = JoinPath(folder, ev->name);
    const bool isDir = ev->mask & IN_ISDIR;
    const char* name = ev->name;

    if (ev->mask & IN_MOVED_FROM) {
        pending_ = {true, ev->cookie, isDir, false, path, std::chrono::steady_clock::now()};
    } else if (ev->mask & IN_MOVED_TO) {
        if (pairs) {
            pending_.active = false;
            Emit(out, isDir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, pending_.path, path);
            if (isDir)
                MoveFolders(pending_.path, path);
            // A root moved into another root's tree: its watches go on there, and its own
            // name waits for a folder of that name.
            if (Root* root = pending_.root ? FindRoot(pending_.path, true) : nullptr)
                RootGone(root, QStringLiteral("was moved to %1").arg(PathToText(path)), false, out);
        } else {
            Emit(out, isDir ? SHCNE_MKDIR : SHCNE_CREATE, path);
            if (isDir)
                AddTree(path, {}, out); // its contents came with it; they are not new
        }
    } else if (ev->mask & IN_CREATE) {
        const auto memo = memos_.find(ev->wd);
        if (memo != memos_.end() && memo->created.remove(QByteArray(name)))
            return;
        Emit(out, isDir ? SHCNE_MKDIR : SHCNE_CREATE, path);
        if (isDir)
            AddTree(path, {true}, out);
    } else if (ev->mask & IN_DELETE) {
        Emit(out, isDir ? SHCNE_RMDIR : SHCNE_DELETE, path);
        modified_.remove(WriteKey(ev->wd, name));
        scannedWritten_.remove(WriteKey(ev->wd, name));
    } else if (ev->mask & IN_MODIFY) {
        if (modified_.size() >= kMaxOpenWrites) // files written through a map never close
            modified_.clear();
        modified_.insert(WriteKey(ev->wd, name));
    } else if (ev->mask & IN_CLOSE_WRITE) {
        // Opened for writing but nothing written (touch, for one) is no change of content.
        const QByteArray key = WriteKey(ev->wd, name);
        const bool wrote = modified_.remove(key);
        if (scannedWritten_.remove(key) || !wrote)
            return;
        Emit(out, SHCNE_UPDATEITEM, path);
    } else if (ev->mask & IN_ATTRIB) {
        Emit(out, SHCNE_ATTRIBUTES, path);
    }
}

void InotifyWatcher::FlushPending(Changes* out) {
    if (!pending_.active)
        return;
    pending_.active = false;
    // Moved out of the scope: for the watcher it is gone.
    Emit(out, pending_.isDir ? SHCNE_RMDIR : SHCNE_DELETE, pending_.path);
    if (Root* root = pending_.root ? FindRoot(pending_.path, true) : nullptr)
        RootGone(root, QStringLiteral("was moved away"), true, out);
    else if (pending_.isDir)
        ForgetFolders(pending_.path);
}

void InotifyWatcher::ForgetFolders(const QByteArray& path) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (*it == path || PathWithin(*it, path)) {
            if (!guards_.contains(it.key()))
                inotify_rm_watch(fd_, it.key());
            memos_.remove(it.key());
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatcher::MoveFolders(const QByteArray& from, const QByteArray& to) {
    for (QByteArray& path : folders_) {
        if (path == from || PathWithin(path, from))
            path = to + path.mid(from.size());
    }
}

void InotifyWatcher::ExpireMemos() {
    for (auto it = memos_.begin(); it != memos_.end();) {
        if (it->expiry <= consumed_)
            it = memos_.erase(it);
        else
            ++it;
    }
    // A file the scan found written was mostly closed before the watch, and its close never
    // comes: it is forgotten after a while, and the oldest first past a bound, or a burst of
    // new folders would be remembered file by file.
    const auto now = std::chrono::steady_clock::now();
    while (!scannedOrder_.empty() && (scannedOrder_.size() > size_t(kMaxScannedWrites) ||
                                      now - scannedOrder_.front().second >= kScannedWriteWindow)) {
        const auto& [key, since] = scannedOrder_.front();
        const auto it = scannedWritten_.constFind(key);
        if (it != scannedWritten_.cend() && it.value() == since)
            scannedWritten_.erase(it);
        scannedOrder_.pop_front();
    }
}

} // namespace kestro::kernel
