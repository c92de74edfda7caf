#pragma once

#include "platform/linux/changemonitor.h"

#include <deque>
#include <memory>

namespace kestro {

// Changes waiting for delivery, packed one after another into large blocks: a burst that
// outruns the user-interface thread waits here at a few dozen bytes a change rather than a
// few hundred. Texts of 8-bit characters (most paths) take one byte a character.
class ChangeQueue {
public:
    void Push(const Change& change);
    // Takes the oldest change; false when there is none.
    bool Pop(Change* change);
    size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // Bytes the queue holds on to, for measuring.
    size_t Footprint() const;

private:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t size = 0;
        size_t used = 0;
    };
    static constexpr size_t kBlockSize = 64 * 1024;

    std::deque<Block> blocks_;
    size_t read_ = 0; // in the first block
    size_t count_ = 0;
};

} // namespace kestro
