#pragma once

#include "changemonitor.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestro::kernel::test {

// A temporary folder, removed with everything in it (without following links).
class TempTree {
public:
    explicit TempTree(const char* tag = "kestro-watch");
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Collects what a monitor delivers, optionally only changes whose first item starts with a
// prefix (whole-file-system tests see the rest of the machine too).
class Recorder {
public:
    explicit Recorder(QString prefix = {}) : prefix_(std::move(prefix)) {}
    ChangeBatchFn Sink();
    std::vector<Change> Take();
    std::vector<Change> Snapshot();
    // Waits until pred holds for the changes so far; false after the deadline.
    bool WaitFor(const std::function<bool(const std::vector<Change>&)>& pred,
                 std::chrono::seconds deadline = std::chrono::seconds(15));
    bool WaitForChange(quint32 id, const QString& item1,
                       std::chrono::seconds deadline = std::chrono::seconds(15));
    // Holds the reader thread inside the sink until Release, so that the kernel queue fills.
    void Block();
    void Release();

private:
    QString prefix_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Change> changes_;
    bool blocked_ = false;
};

// A mount made for one test (a small tmpfs, or a bind mount), undone when it goes away.
class ScopedMount {
public:
    ScopedMount() = default;
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool Tmpfs(const std::string& folder);
    bool Bind(const std::string& from, const std::string& folder);

private:
    std::string folder_;
};

// Removes a tree of any depth.
void RemoveTree(const std::string& path);

// Collects what a monitor says on its notice channel as the user reads it on standard error,
// through kestro::Note, which puts the program's name in front; a notice that names the
// program itself fails the test, since the user would see it twice where a handler adds it.
// Takes every note of the process while it lives.
class Notices {
public:
    Notices();
    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;
    NoticeFn Handler();
    QStringList Texts();

private:
    std::mutex mutex_;
    QStringList texts_;
};

// Starts a monitor of one folder with the file-change source alone; null when it cannot.
std::unique_ptr<ChangeMonitor> WatchFolder(const std::string& folder, WatchScope::Method method,
                                           Recorder* rec, Notices* notices = nullptr,
                                           QString* summary = nullptr);
// Creates an empty file relative to a folder descriptor.
bool TouchAt(int dirFd, const char* name);

std::string Describe(const std::vector<Change>& changes);
bool IsRoot();
// Writes a value to a /proc/sys file and puts the old value back when it goes away.
class SysctlOverride {
public:
    SysctlOverride(const char* file, const char* value);
    ~SysctlOverride();
    bool ok() const { return ok_; }

private:
    std::string file_, old_;
    bool ok_ = false;
};

} // namespace kestro::kernel::test
