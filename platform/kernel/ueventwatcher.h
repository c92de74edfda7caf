#pragma once

#include "watchsource.h"

namespace kestro::kernel {

// Disk block devices as the kernel announces them on its uevent netlink socket; no udev
// daemon is involved, so this works in minimal systems too.
class UeventWatcher final : public WatchSource {
public:
    UeventWatcher() = default;
    ~UeventWatcher() override;

    bool Start(QString* error);
    int Fd() const override { return fd_; }
    void OnReady(Changes* out) override;

    // One kernel message (NUL-separated "ACTION@DEVPATH" and KEY=VALUE fields).
    static void Parse(const QByteArray& message, Changes* out);

private:
    int fd_ = -1;
};

} // namespace kestro::kernel
