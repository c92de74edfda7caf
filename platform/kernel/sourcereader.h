#pragma once

#include "change.h"
#include "exclusions.h"
#include "watchsource.h"

#include <QString>
#include <memory>
#include <thread>
#include <vector>

namespace kestro::kernel {

// The sources in the order each round reads them, which is the order their changes of one
// round are handed on in.
using Sources = std::vector<std::unique_ptr<WatchSource>>;

// Reads a list of sources on a thread of its own. Each round polls them all with the stop
// signal, reads those that are ready, runs the timers that are due, drops what the
// exclusions leave out and hands the rest to the sink as one batch.
class SourceReader {
public:
    SourceReader(Sources sources, Exclusions excluded, ChangeBatchFn sink, NoticeFn notice);
    ~SourceReader(); // stops and joins the thread
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Starts the thread; on failure *error says why, and nothing runs.
    bool Start(QString* error);
    // Everything handed over has been dealt with: the pause after a round ends. Any thread.
    void ConsumerIdle();

private:
    void Run();
    int NextTimeout() const;
    bool Gather();

    Sources sources_;
    Exclusions excluded_;
    ChangeBatchFn sink_;
    NoticeFn notice_;
    int stopFd_ = -1;
    int idleFd_ = -1; // the consumer has caught up
    std::thread thread_;
};

} // namespace kestro::kernel
