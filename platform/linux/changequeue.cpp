/*
 * Packs changes as plain bytes into a chain of blocks: Push appends to the last block, Pop reads
 * from the first at read_. A record is the event id and then two texts, each led by a length that
 * also tells its character width. PutText and TakeText have to agree on that layout, as nothing
 * else marks where a record ends.
 */
#include "platform/linux/changequeue.h"

#include <algorithm>
#include <cstring>

namespace kestro {

namespace {

bool Narrow(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
}

// A text is its length in characters, shifted left once, with the low bit set for 16-bit
// characters; then the characters.
size_t TextSize(const QString& text, bool narrow) {
    return sizeof(quint32) + size_t(text.size()) * (narrow ? 1 : 2);
}

char* PutText(char* p, const QString& text, bool narrow) {
    // Three narrow characters give 3 << 1 = 6, three wide ones 7; TakeText gets 3 back from head
    // >> 1 either way.
    const quint32 head = (quint32(text.size()) << 1) | (narrow ? 0 : 1);
    // Copied bytewise, since a narrow text of odd length leaves p at an unaligned address.
    std::memcpy(p, &head, sizeof head);
    p += sizeof head;
    if (narrow) {
        for (QChar c : text)
            *p++ = char(c.unicode());
    } else {
        std::memcpy(p, text.constData(), size_t(text.size()) * 2);
        p += size_t(text.size()) * 2;
    }
    return p;
}

const char* TakeText(const char* p, QString* text) {
    quint32 head = 0;
    std::memcpy(&head, p, sizeof head);
    p += sizeof head;
    const qsizetype length = qsizetype(head >> 1);
    if (head & 1) {
        *text = QString(length, Qt::Uninitialized);
        std::memcpy(text->data(), p, size_t(length) * 2);
        return p + length * 2;
    }
    *text = QString::fromLatin1(p, length);
    return p + length;
}

} // namespace

void ChangeQueue::Push(const Change& change) {
    const bool narrow1 = Narrow(change.item1);
    const bool narrow2 = Narrow(change.item2);
    const size_t size =
        sizeof(quint32) + TextSize(change.item1, narrow1) + TextSize(change.item2, narrow2);
    // A change never spans two blocks: what is left of the last one stays unused, and a change
    // larger than kBlockSize gets a block of its own size.
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
        Block block;
        block.size = std::max(kBlockSize, size);
        block.data = std::make_unique<char[]>(block.size);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    char* p = block.data.get() + block.used;
    std::memcpy(p, &change.eventId, sizeof change.eventId);
    p = PutText(p + sizeof change.eventId, change.item1, narrow1);
    p = PutText(p, change.item2, narrow2);
    block.used += size;
    ++count_;
}

bool ChangeQueue::Pop(Change* change) {
    if (count_ == 0)
        return false;
    // Compared with used, not size, because of that unused tail. It also holds for an emptied
    // block, kept with used at 0, when the next change did not fit into it.
    if (read_ == blocks_.front().used) {
        blocks_.pop_front(); // a later block holds the change, since one is left
        read_ = 0;
    }
    Block& block = blocks_.front();
    const char* p = block.data.get() + read_;
    std::memcpy(&change->eventId, p, sizeof change->eventId);
    p = TakeText(p + sizeof change->eventId, &change->item1);
    p = TakeText(p, &change->item2);
    read_ = size_t(p - block.data.get());
    if (--count_ == 0) {
        // Empty again: one block stays for the next burst, from its start.
        while (blocks_.size() > 1)
            blocks_.pop_front();
        blocks_.front().used = 0;
        read_ = 0;
    }
    return true;
}

size_t ChangeQueue::Footprint() const {
    size_t bytes = 0;
    for (const Block& block : blocks_)
        bytes += block.size;
    return bytes;
}

} // namespace kestro
