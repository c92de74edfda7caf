#pragma once

#include "mounttable.h"
#include "watchsource.h"

#include <functional>

namespace kestro::kernel {

// The mount table: the kernel flags /proc/self/mountinfo with POLLPRI whenever it changes.
class MountWatcher final : public WatchSource {
public:
    using TableFn = std::function<void(const std::vector<MountEntry>&)>;

    MountWatcher() = default;
    ~MountWatcher() override;

    bool Start(QString* error);
    const std::vector<MountEntry>& Table() const { return table_; }
    // Told each new table after the changes are reported (fanotify marks new file systems).
    void SetTableListener(TableFn listener) { listener_ = std::move(listener); }

    int Fd() const override { return fd_; }
    short PollEvents() const override { return 0x002 | 0x008; } // POLLPRI | POLLERR
    void OnReady(Changes* out) override;

private:
    int fd_ = -1;
    std::vector<MountEntry> table_;
    TableFn listener_;
};

} // namespace kestro::kernel
