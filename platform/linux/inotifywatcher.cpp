#include "platform/linux/inotifywatcher.h"

#include "platform/linux/fsopen.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::watch {

namespace {

constexpr quint32 kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                          IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// A rename arrives as two events; the second is queued within microseconds of the first.
constexpr auto kPairWindow = std::chrono::milliseconds(10);
constexpr int kMaxDepth = 512;
constexpr auto kScannedWriteWindow = std::chrono::seconds(2);
constexpr qsizetype kMaxOpenWrites = 65536;
constexpr qsizetype kMaxScannedWrites = 4096;

QByteArray Join(const QByteArray& dir, const char* name) {
    QByteArray path = dir;
    if (!path.endsWith('/'))
        path += '/';
    path += name;
    return path;
}

QByteArray WriteKey(int wd, const char* name) {
    QByteArray key(reinterpret_cast<const char*>(&wd), sizeof wd);
    key += name;
    return key;
}

} // namespace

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
    roots_ = roots;
    for (const QByteArray& root : roots_) {
        const int dirFd = open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            *error =
                QStringLiteral("cannot watch %1: %2")
                    .arg(QString::fromLocal8Bit(root), QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        AddTreeAt(dirFd, root, false, 0, nullptr);
    }
    return true;
}

void InotifyWatcher::AddTree(const QByteArray& path, bool report, Changes* out) {
    const int dirFd = OpenDirNoFollow(path);
    if (dirFd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) // gone again: its deletion is queued
            ++unreadable_;
        return;
    }
    AddTreeAt(dirFd, path, report, 0, out);
}

// Takes ownership of dirFd. Sub-folders are opened relative to their parent without following
// symlinks, and the watch is placed on the folder that was opened, not on a path looked up
// again, so a name swapped for a link in between cannot redirect the crawl.
void InotifyWatcher::AddTreeAt(int dirFd, const QByteArray& path, bool report, int depth,
                               Changes* out) {
    const QByteArray handle = "/proc/self/fd/" + QByteArray::number(dirFd);
    const int wd = inotify_add_watch(fd_, handle.constData(), kMask);
    if (wd < 0) {
        if (errno == ENOSPC && !limitReported_) {
            limitReported_ = true;
            QByteArray limit = "?";
            if (FILE* f = fopen("/proc/sys/fs/inotify/max_user_watches", "re")) {
                char buf[32] = {};
                if (fgets(buf, sizeof buf, f))
                    limit = QByteArray(buf).trimmed();
                fclose(f);
            }
            notice_(QStringLiteral(
                        "Kestro: out of inotify watches at %1 folders; folders beyond them are "
                        "not watched. Raise the limit in /proc/sys/fs/inotify/max_user_watches "
                        "(now %2).")
                        .arg(folders_.size())
                        .arg(QString::fromLatin1(limit)));
        } else if (errno != ENOSPC) {
            ++unreadable_;
        }
        close(dirFd);
        return;
    }
    folders_.insert(wd, path);

    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    std::vector<QByteArray> subfolders;
    ScanMemo* memo = report ? &memos_[wd] : nullptr;
    while (const dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        bool isDir = e->d_type == DT_DIR;
        struct stat st = {};
        const bool needStat = e->d_type == DT_UNKNOWN || (report && e->d_type == DT_REG);
        if (needStat && fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            isDir = S_ISDIR(st.st_mode);
        if (isDir)
            subfolders.emplace_back(e->d_name);
        if (!memo)
            continue;
        // Created before the watch took hold: no event will come for it.
        const QByteArray child = Join(path, e->d_name);
        Emit(out, isDir ? kMkdir : kCreate, child);
        memo->created.insert(e->d_name);
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            Emit(out, kUpdateItem, child);
            const QByteArray key = WriteKey(wd, e->d_name);
            const auto now = std::chrono::steady_clock::now();
            scannedWritten_.insert(key, now);
            scannedOrder_.emplace_back(key, now);
        }
    }
    if (depth < kMaxDepth) {
        for (const QByteArray& name : subfolders) {
            const int subFd = openat(dirfd(dir), name.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subFd >= 0)
                AddTreeAt(subFd, Join(path, name.constData()), report, depth + 1, out);
            else if (errno != ENOENT)
                ++unreadable_;
        }
    }
    closedir(dir);
    if (memo) {
        int queued = 0;
        ioctl(fd_, FIONREAD, &queued);
        memos_[wd].expiry = consumed_ + bufferLeft_ + quint64(queued);
    }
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
    if (!pending_.active)
        return -1;
    const auto left = kPairWindow - (std::chrono::steady_clock::now() - pending_.since);
    return std::max(0, int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

void InotifyWatcher::OnTimeout(Changes* out) {
    if (pending_.active && std::chrono::steady_clock::now() - pending_.since >= kPairWindow)
        FlushPending(out);
}

void InotifyWatcher::Handle(const inotify_event* ev, Changes* out) {
    if (ev->mask & IN_Q_OVERFLOW) {
        FlushPending(out);
        for (const QByteArray& root : roots_)
            Emit(out, kUpdateDir, root);
        // Folders created while events were lost have no watch yet; the crawl adds them
        // (a folder already watched keeps its watch descriptor).
        for (const QByteArray& root : roots_)
            AddTree(root, false, out);
        return;
    }
    if (ev->mask & IN_IGNORED) {
        folders_.remove(ev->wd);
        memos_.remove(ev->wd);
        return;
    }
    const bool isDir = ev->mask & IN_ISDIR;
    const bool pairs = pending_.active && (ev->mask & IN_MOVED_TO) && ev->cookie == pending_.cookie;
    // First, since a folder moved out takes its watches along.
    if (pending_.active && !pairs)
        FlushPending(out);
    const auto folder = folders_.constFind(ev->wd);
    if (folder == folders_.cend())
        return;

    if (ev->len == 0) {
        // An event on a watched folder itself also reaches its parent's watch, with a name,
        // except for a root, whose parent is not watched.
        const bool isRoot = std::find(roots_.begin(), roots_.end(), *folder) != roots_.end();
        if (isRoot && (ev->mask & IN_ATTRIB))
            Emit(out, kAttributes, *folder);
        else if (isRoot && (ev->mask & IN_DELETE_SELF))
            Emit(out, kRmdir, *folder);
        return;
    }
    const char* name = ev->name;
    const QByteArray path = Join(*folder, name);

    if (ev->mask & IN_MOVED_FROM) {
        pending_ = {true, ev->cookie, isDir, path, std::chrono::steady_clock::now()};
    } else if (ev->mask & IN_MOVED_TO) {
        if (pairs) {
            pending_.active = false;
            Emit(out, isDir ? kRenameFolder : kRenameItem, pending_.path, path);
            if (isDir)
                MoveFolders(pending_.path, path);
        } else {
            Emit(out, isDir ? kMkdir : kCreate, path);
            if (isDir)
                AddTree(path, false, out); // its contents came with it; they are not new
        }
    } else if (ev->mask & IN_CREATE) {
        const auto memo = memos_.find(ev->wd);
        if (memo != memos_.end() && memo->created.remove(QByteArray(name)))
            return;
        Emit(out, isDir ? kMkdir : kCreate, path);
        if (isDir)
            AddTree(path, true, out);
    } else if (ev->mask & IN_DELETE) {
        Emit(out, isDir ? kRmdir : kDelete, path);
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
        Emit(out, kUpdateItem, path);
    } else if (ev->mask & IN_ATTRIB) {
        Emit(out, kAttributes, path);
    }
}

void InotifyWatcher::FlushPending(Changes* out) {
    if (!pending_.active)
        return;
    pending_.active = false;
    // Moved out of the scope: for the watcher it is gone.
    Emit(out, pending_.isDir ? kRmdir : kDelete, pending_.path);
    if (pending_.isDir)
        ForgetFolders(pending_.path);
}

void InotifyWatcher::ForgetFolders(const QByteArray& path) {
    const QByteArray prefix = path + '/';
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (*it == path || it->startsWith(prefix)) {
            inotify_rm_watch(fd_, it.key());
            memos_.remove(it.key());
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatcher::MoveFolders(const QByteArray& from, const QByteArray& to) {
    const QByteArray prefix = from + '/';
    for (QByteArray& path : folders_) {
        if (path == from || path.startsWith(prefix))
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

} // namespace kestro::watch
