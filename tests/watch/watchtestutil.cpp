/*
 * Gives watcher tests a temporary folder, a recorder for the changes delivered to them, and a
 * system setting changed for a while. The recorder's sink and the test may be on different
 * threads: one mutex guards the list and the blocked flag, and one condition variable wakes both a
 * waiting test and a held sink.
 */
#include "watchtestutil.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kestro::test {

TempTree::TempTree(const char* tag) {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    char real[4096];
    // Symbolic links in the base folder are resolved; if that fails, the path stays as made.
    path_ = realpath(templ.c_str(), real) ? real : templ;
}

TempTree::~TempTree() {
    // Contents go before their folder, which must be empty to be removed; links are not followed,
    // and other file systems are not entered.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

ChangeBatchFn Recorder::Sink() {
    return [this](std::vector<Change>&& batch) {
        std::unique_lock lock(mutex_);
        for (Change& c : batch) {
            // Either path may match, so a move into or out of the prefix is kept.
            if (prefix_.isEmpty() || c.item1.startsWith(prefix_) || c.item2.startsWith(prefix_))
                changes_.push_back(std::move(c));
        }
        changed_.notify_all();
        // While blocked, this holds the delivering thread after its batch is recorded; the wait
        // gives up the mutex, so Snapshot and Take still work.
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
    // Changes already recorded count too, unless Take has removed them.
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
    // If nothing can be read, old_ stays empty, and the destructor writes nothing back.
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

} // namespace kestro::test
