/*
 * Gives the kernel tests scratch folders, temporary mounts and settings, and a way to see what a
 * ChangeMonitor reports. WatchFolder hands the monitor a sink that stores each batch in a Recorder
 * under its mutex and signals a condition variable, on which the test waits. Notices go another
 * way: the handler passes them to Note, and a hook set for the whole process brings the line back
 * into the Notices object. The sink keeps a bare pointer to its Recorder, so the Recorder must
 * outlive the monitor.
 */
#include "kerneltestutil.h"

#include "outstream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::kernel::test {

TempTree::TempTree(const char* tag) {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Without it the tag kestro-watch gives
    // /tmp/kestro-watch-XXXXXX; mkdtemp replaces the six X characters in place, so it needs the
    // string's own buffer.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    char real[4096];
    path_ = realpath(templ.c_str(), real) ? real : templ;
}

TempTree::~TempTree() {
    RemoveTree(path_);
}

// Walks down through descriptors, since a deep tree's paths are longer than PATH_MAX; does
// not follow links nor cross into other file systems.
void RemoveTree(const std::string& path) {
    struct Level {
        int fd;
        std::string name; // in the parent
    };
    std::vector<Level> levels;
    const int top = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat rootStat = {};
    if (top < 0 || fstat(top, &rootStat) != 0)
        return;
    levels.push_back({top, {}});
    // Each pass lists the deepest open folder, deletes what it can and goes down into at most one
    // subfolder. For a/b/c with a file in c, it opens a, b and c in turn, deletes the file, then
    // removes c and b on the way up, listing each parent again before leaving it.
    while (!levels.empty()) {
        const int fd = levels.back().fd;
        std::string sub;
        // closedir closes the descriptor it owns, so it gets a duplicate and fd stays open for the
        // calls below.
        if (DIR* dir = fdopendir(dup(fd))) {
            rewinddir(dir); // the duplicate shares the position of the last listing
            while (const dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                struct stat st = {};
                if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                // An empty folder goes at once; one that cannot be removed becomes the next to
                // enter, and a later one in the same listing replaces it.
                if (!S_ISDIR(st.st_mode))
                    unlinkat(fd, name.c_str(), 0);
                else if (st.st_dev == rootStat.st_dev && unlinkat(fd, name.c_str(), AT_REMOVEDIR))
                    sub = name; // not empty: go down
            }
            closedir(dir);
        }
        const int subFd =
            sub.empty() ? -1
                        : openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (subFd >= 0) {
            levels.push_back({subFd, sub});
            continue;
        }
        // Copied first, since pop_back destroys the level that holds the name.
        const std::string name = levels.back().name;
        close(fd);
        levels.pop_back();
        if (levels.empty())
            rmdir(path.c_str());
        else
            unlinkat(levels.back().fd, name.c_str(), AT_REMOVEDIR);
    }
}

bool ScopedMount::Tmpfs(const std::string& folder) {
    if (mount("kestro-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0)
        return false;
    // Set only once the mount exists, so that a failed call leaves the destructor nothing to undo.
    // There is room for one folder: use one object per mount.
    folder_ = folder;
    return true;
}

bool ScopedMount::Bind(const std::string& from, const std::string& folder) {
    if (mount(from.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    folder_ = folder;
    return true;
}

ScopedMount::~ScopedMount() {
    // MNT_DETACH takes the mount out of the tree even while something in it is still open.
    if (!folder_.empty())
        umount2(folder_.c_str(), MNT_DETACH);
}

Notices::Notices() {
    SetNoteHookForTesting([this](const QByteArray& line) {
        std::lock_guard lock(mutex_);
        texts_ << QString::fromUtf8(line);
    });
}

Notices::~Notices() {
    // This clears the hook and does not restore an earlier one, so two Notices must not overlap.
    SetNoteHookForTesting({});
}

NoticeFn Notices::Handler() {
    return [](const QString& text) {
        EXPECT_FALSE(text.startsWith(QLatin1String("Kestro"))) << text.toStdString();
        Note(text);
    };
}

QStringList Notices::Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
}

ChangeBatchFn Recorder::Sink() {
    return [this](std::vector<Change>&& batch) {
        std::unique_lock lock(mutex_);
        for (Change& c : batch) {
            // A change whose second item alone lies under the prefix is kept too.
            if (prefix_.isEmpty() || c.item1.startsWith(prefix_) || c.item2.startsWith(prefix_))
                changes_.push_back(std::move(c));
        }
        // Signal before waiting, or a test could not see the change that shows the reader is held.
        // The wait gives up the mutex, so Take, WaitFor and Release still work meanwhile.
        changed_.notify_all();
        changed_.wait(lock, [this] { return !blocked_; });
    };
}

std::vector<Change> Recorder::Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, {});
}

std::vector<Change> Recorder::Snapshot() {
    std::lock_guard lock(mutex_);
    return changes_;
}

bool Recorder::WaitFor(const std::function<bool(const std::vector<Change>&)>& pred,
                       std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    // pred runs with mutex_ held, so it must not call this Recorder. It is tried before the first
    // wait, so changes that came earlier count, unless Take has removed them.
    return changed_.wait_for(lock, deadline, [&] { return pred(changes_); });
}

bool Recorder::WaitForChange(quint32 id, const QString& item1, std::chrono::seconds deadline) {
    return WaitFor(
        [&](const std::vector<Change>& all) {
            for (const Change& c : all) {
                if (c.eventId == id && c.item1 == item1)
                    return true;
            }
            return false;
        },
        deadline);
}

void Recorder::Block() {
    std::lock_guard lock(mutex_);
    blocked_ = true;
}

void Recorder::Release() {
    std::lock_guard lock(mutex_);
    blocked_ = false;
    changed_.notify_all();
}

std::unique_ptr<ChangeMonitor> WatchFolder(const std::string& folder, WatchScope::Method method,
                                           Recorder* rec, Notices* notices, QString* summary) {
    WatchScope scope;
    scope.folders << QByteArray::fromStdString(folder);
    scope.method = method;
    scope.systemSources = false;
    auto monitor = std::make_unique<ChangeMonitor>(rec->Sink());
    if (notices)
        monitor->SetNoticeHandler(notices->Handler());
    QString text, error;
    if (!monitor->Start(scope, &text, &error)) {
        fprintf(stderr, "cannot start the monitor: %s\n", error.toLocal8Bit().constData());
        return nullptr;
    }
    if (summary)
        *summary = text;
    return monitor;
}

bool TouchAt(int dirFd, const char* name) {
    // Without O_EXCL or O_TRUNC, a file that exists keeps its content and still gives true.
    const int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

std::string Describe(const std::vector<Change>& changes) {
    std::ostringstream out;
    for (const Change& c : changes) {
        out << "\n  0x" << std::hex << c.eventId << std::dec << " " << c.item1.toStdString();
        if (!c.item2.isEmpty())
            out << " => " << c.item2.toStdString();
    }
    return out.str();
}

bool IsRoot() {
    return geteuid() == 0;
}

SysctlOverride::SysctlOverride(const char* file, const char* value) : file_(file) {
    std::ifstream in(file_);
    // If nothing can be read, old_ stays empty, nothing is written and the destructor leaves the
    // file alone.
    if (!(in >> old_))
        return;
    std::ofstream out(file_);
    ok_ = bool(out << value << "\n");
}

SysctlOverride::~SysctlOverride() {
    if (!old_.empty()) {
        std::ofstream out(file_);
        out << old_ << "\n";
    }
}

} // namespace kestro::kernel::test
