#pragma once

#include "change.h"

#include <QHash>
#include <deque>
#include <memory>
#include <sys/types.h>
#include <utility>

namespace kestro::kernel {

// Changes waiting for delivery, packed one after another into blocks: a burst that outruns
// the user-interface thread waits here at a few dozen bytes a change rather than a few
// hundred. Texts of 8-bit characters (most paths) take one byte a character.
//
// The process behind a change is held once for all the changes it made that wait (a burst by
// one process is one entry), each change naming it by a number; past kMaxHeldProcesses at a
// time, a change carries what is known of its process in its own bytes instead.
//
// Past a few blocks, the blocks between the one being read and the one being written go to
// a temporary file without a name, and come back when their turn comes: however long a burst
// outruns the window, the memory it takes stays the same. Where no such file can be made, the
// blocks stay in memory.
class ChangeQueue {
public:
    static constexpr qsizetype kMaxHeldProcesses = 16384;

    explicit ChangeQueue(size_t blockSize = 64 * 1024, size_t blocksInMemory = 4);
    ~ChangeQueue();
    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    void Push(const Change& change);
    // Takes the oldest change; false when there is none.
    bool Pop(Change* change);
    size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // Bytes of memory the queue holds on to, and bytes it keeps in its file now.
    size_t Footprint() const;
    size_t Spilled() const;
    // Processes held for the changes that wait; for tests.
    qsizetype HeldProcesses() const { return processes_.size(); }
    // Whether changes were lost since the last call: a block that could not be read back
    // from the file (an input/output error of the disk).
    bool TakeLost() { return std::exchange(lost_, false); }

private:
    struct Block {
        std::unique_ptr<char[]> data; // null while the block is in the file
        size_t size = 0;
        size_t used = 0;
        off_t offset = -1; // in the file, once written there
        size_t changes = 0;
    };

    struct HeldProcess {
        ProcessRef facts;
        size_t changes = 0;
    };
    static constexpr quint32 kNoProcess = 0;
    static constexpr quint32 kProcessInline = 0xffffffff;

    quint32 HoldProcess(const ProcessRef& process);
    ProcessRef ReleaseProcess(quint32 id);
    void SpillOne();
    void DropFront();
    void Reset();
    bool Load(Block* block);

    size_t blockSize_;
    size_t blocksInMemory_;
    std::deque<Block> blocks_;
    size_t inMemory_ = 0;
    size_t read_ = 0; // in the first block
    size_t count_ = 0;
    int file_ = -1; // -2: none can be made
    off_t fileEnd_ = 0;
    bool lost_ = false;
    QHash<quint32, HeldProcess> processes_;
    QHash<const ProcessFacts*, quint32> processIds_;
    quint32 nextProcessId_ = 1;
};

} // namespace kestro::kernel
