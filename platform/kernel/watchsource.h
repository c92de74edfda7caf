#pragma once

#include "change.h"

namespace kestro::kernel {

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
    // Milliseconds from now until something the source holds back is due (a change waiting
    // for its pair, a folder to look at again), 0 once it is due, or -1 when nothing is held.
    // The reader waits no longer than the least of the sources' answers, asks again after each
    // round's reads, and calls OnTimeout only on a source that answers 0. A source with several
    // timers does there those that are due and leaves the others for their time.
    virtual int TimeoutMs() const { return -1; }
    virtual void OnTimeout(Changes*) {}
    // Whether the kernel's queue is filling up (more than half full) after a read, so that the
    // reader must read on at once rather than pause and let it overflow.
    virtual bool Backlogged() const { return false; }
};

} // namespace kestro::kernel
