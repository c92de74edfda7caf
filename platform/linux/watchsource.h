#pragma once

#include "change.h"

namespace kestro::kernel {

// Event ids of the shell's change notifications, as the view names them.
enum EventId : quint32 {
    kRenameItem = 0x1,
    kCreate = 0x2,
    kDelete = 0x4,
    kMkdir = 0x8,
    kRmdir = 0x10,
    kMediaInserted = 0x20,
    kMediaRemoved = 0x40,
    kDriveRemoved = 0x80,
    kDriveAdd = 0x100,
    kNetShare = 0x200,
    kNetUnshare = 0x400,
    kAttributes = 0x800,
    kUpdateDir = 0x1000,
    kUpdateItem = 0x2000,
    kServerDisconnect = 0x4000,
    kRenameFolder = 0x20000,
};

// One kernel mechanism. The monitor's reader thread polls Fd() and calls OnReady when it is
// ready; each source does only its own reading and leaves threads and delivery to the monitor.
class WatchSource {
public:
    virtual ~WatchSource() = default;
    virtual int Fd() const = 0;
    virtual short PollEvents() const { return 0x001; } // POLLIN
    // Reads a bounded amount of what is queued, so that one busy source cannot starve the
    // others or grow a batch without limit; the monitor polls again for the rest.
    virtual void OnReady(Changes* out) = 0;
    // Milliseconds until OnTimeout must run (something is held back), or -1.
    virtual int TimeoutMs() const { return -1; }
    virtual void OnTimeout(Changes*) {}
};

} // namespace kestro::kernel
