/*
 * Packs changes into bytes, block after block, and takes them out again in the order they went in.
 * Push sizes a change first, opens a new block when the last one lacks room, then writes the
 * fields. Pop must read them in that same order, since no field carries a tag: each Put function
 * and its Take partner have to change together. Push works on the last block and Pop on the first,
 * which leaves SpillOne free to move those between to the file, and Load fetches each back once it
 * is first. Nothing here locks, so calls on one queue must not overlap.
 */
#include "changequeue.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

// A single character at U+0100 or above makes the whole text wide, so a path with one U+0142 in it
// takes two bytes for every character. An empty text counts as narrow.
bool Narrow(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
}

// A text is its length in characters, shifted left once, with the low bit set for 16-bit
// characters; then the characters.
size_t TextSize(const QString& text, bool narrow) {
    return sizeof(quint32) + size_t(text.size()) * (narrow ? 1 : 2);
}

// "abc" has the head 3 << 1 = 6 when narrow and takes 4 + 3 = 7 bytes; wide, the head is 7 and it
// takes 10. The flag must be the one given to TextSize, or the bytes written would differ from
// those reserved.
char* PutText(char* p, const QString& text, bool narrow) {
    const quint32 head = (quint32(text.size()) << 1) | (narrow ? 0 : 1);
    // Fields follow each other without padding, so p may be unaligned for a number; copying the
    // bytes avoids a misaligned access.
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

// A process carried in a change's own bytes: its state, whether it is a kernel thread, its
// ids, then its texts.
constexpr size_t kFactsHead = 2 + 3 * sizeof(qint64);

// Push reserves this much before PutFacts writes, so both must go through the same texts. With all
// of them empty it comes to 26 + 5 * 4 = 46 bytes.
size_t FactsSize(const ProcessFacts& facts) {
    size_t size = kFactsHead;
    for (const QString* text : {&facts.comm, &facts.exe, &facts.unit, &facts.user, &facts.login})
        size += TextSize(*text, Narrow(*text));
    return size;
}

char* PutFacts(char* p, const ProcessFacts& facts) {
    *p++ = char(facts.state);
    *p++ = char(facts.kernelThread);
    for (const qint64 id : {facts.pid, facts.uid, facts.loginUid}) {
        std::memcpy(p, &id, sizeof id);
        p += sizeof id;
    }
    for (const QString* text : {&facts.comm, &facts.exe, &facts.unit, &facts.user, &facts.login})
        p = PutText(p, *text, Narrow(*text));
    return p;
}

// Makes a new object each time, so two changes of one process that were both carried inline no
// longer share their facts once popped.
const char* TakeFacts(const char* p, ProcessRef* process) {
    auto facts = std::make_shared<ProcessFacts>();
    facts->state = ProcessFacts::State(*p++);
    facts->kernelThread = *p++ != 0;
    for (qint64* id : {&facts->pid, &facts->uid, &facts->loginUid}) {
        std::memcpy(id, p, sizeof *id);
        p += sizeof *id;
    }
    for (QString* text : {&facts->comm, &facts->exe, &facts->unit, &facts->user, &facts->login})
        p = TakeText(p, text);
    *process = std::move(facts);
    return p;
}

// Bytes as they are: their length, then them.
size_t BytesSize(const QByteArray& bytes) {
    return sizeof(quint32) + size_t(bytes.size());
}

char* PutBytes(char* p, const QByteArray& bytes) {
    const quint32 length = quint32(bytes.size());
    std::memcpy(p, &length, sizeof length);
    std::memcpy(p + sizeof length, bytes.constData(), length);
    return p + sizeof length + length;
}

const char* TakeBytes(const char* p, QByteArray* bytes) {
    quint32 length = 0;
    std::memcpy(&length, p, sizeof length);
    *bytes = QByteArray(p + sizeof length, qsizetype(length));
    return p + sizeof length + length;
}

// A change read back from the system service's journal carries its stamp in its own bytes:
// its instant (milliseconds since the epoch and the offset from UTC), then its level word and
// cursor, both bytes as the journal had them.
constexpr size_t kStampHead = sizeof(qint64) + sizeof(qint32);

// The first byte says whether a stamp follows. A level of 1 byte and a cursor of 100 make 1 + 12 +
// 5 + 104 = 122 bytes.
size_t StampSize(const ServiceStamp* stamp) {
    if (!stamp)
        return 1;
    return 1 + kStampHead + BytesSize(stamp->level) + BytesSize(stamp->cursor);
}

char* PutStamp(char* p, const ServiceStamp* stamp) {
    *p++ = char(stamp != nullptr);
    if (!stamp)
        return p;
    // Only the instant and the offset are kept, so TakeStamp gives back a time with a fixed offset
    // from UTC, whatever kind of time went in.
    const qint64 msecs = stamp->time.toMSecsSinceEpoch();
    const qint32 offset = stamp->time.offsetFromUtc();
    std::memcpy(p, &msecs, sizeof msecs);
    std::memcpy(p + sizeof msecs, &offset, sizeof offset);
    return PutBytes(PutBytes(p + kStampHead, stamp->level), stamp->cursor);
}

const char* TakeStamp(const char* p, ServiceStampRef* stamp) {
    if (*p++ == 0) {
        // The caller may reuse one Change for many Pops; without this it would keep the stamp of
        // an earlier one.
        stamp->reset();
        return p;
    }
    auto taken = std::make_shared<ServiceStamp>();
    qint64 msecs = 0;
    qint32 offset = 0;
    std::memcpy(&msecs, p, sizeof msecs);
    std::memcpy(&offset, p + sizeof msecs, sizeof offset);
    taken->time = QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset);
    p = TakeBytes(TakeBytes(p + kStampHead, &taken->level), &taken->cursor);
    *stamp = std::move(taken);
    return p;
}

} // namespace

// At least two blocks are allowed in memory, because the one being read and the one being written
// are never spilled.
ChangeQueue::ChangeQueue(size_t blockSize, size_t blocksInMemory)
    : blockSize_(blockSize), blocksInMemory_(std::max<size_t>(blocksInMemory, 2)) {
}

ChangeQueue::~ChangeQueue() {
    // Both -1 (not tried yet) and -2 mean there is no file to close.
    if (file_ >= 0)
        ::close(file_);
}

// A change is its event id, its process's number, its two texts, its stamp (a byte where it
// has none) and, where its process is not held apart, that process.
void ChangeQueue::Push(const Change& change) {
    // Counts this change against its process; the ReleaseProcess in Pop gives that count back.
    const quint32 processId = HoldProcess(change.process);
    const bool narrow1 = Narrow(change.item1);
    const bool narrow2 = Narrow(change.item2);
    size_t size = 2 * sizeof(quint32) + TextSize(change.item1, narrow1) +
                  TextSize(change.item2, narrow2) + StampSize(change.stamp.get());
    if (processId == kProcessInline)
        size += FactsSize(*change.process);
    // A change never spans two blocks: the rest of the last block stays unused when the change
    // does not fit.
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
        Block block;
        // A change larger than the usual block gets a block of its own size.
        block.size = std::max(blockSize_, size);
        block.data = std::make_unique<char[]>(block.size);
        blocks_.push_back(std::move(block));
        ++inMemory_;
        if (inMemory_ > blocksInMemory_)
            SpillOne();
    }
    // Looked up after any spill, which leaves the last block alone, so its data is in memory here.
    Block& block = blocks_.back();
    char* p = block.data.get() + block.used;
    std::memcpy(p, &change.eventId, sizeof change.eventId);
    std::memcpy(p + sizeof change.eventId, &processId, sizeof processId);
    p = PutText(p + sizeof change.eventId + sizeof processId, change.item1, narrow1);
    p = PutText(p, change.item2, narrow2);
    p = PutStamp(p, change.stamp.get());
    if (processId == kProcessInline)
        PutFacts(p, *change.process);
    block.used += size;
    ++block.changes;
    ++count_;
}

void ChangeQueue::DropFront() {
    const Block& done = blocks_.front();
    if (done.data)
        --inMemory_;
    // Keeping the file's size leaves fileEnd_ and the offsets of later blocks valid while the
    // space of this one is freed.
    if (done.offset >= 0) // the file gives the space back
        ::fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, done.offset,
                    static_cast<off_t>(done.size));
    blocks_.pop_front();
    read_ = 0;
}

bool ChangeQueue::Pop(Change* change) {
    while (count_ > 0) {
        if (read_ == blocks_.front().used)
            DropFront(); // a later block holds the change, since one is left
        if (blocks_.front().data || Load(&blocks_.front()))
            break;
        // A block is loaded only when it has just come to the front, so none of its changes were
        // taken and all of them leave the count. With used at 0, equal to read_, the next round
        // drops it.
        count_ -= blocks_.front().changes;
        lost_ = true;
        blocks_.front().used = 0;
        if (count_ == 0)
            Reset();
    }
    if (count_ == 0)
        return false;
    Block& block = blocks_.front();
    const char* p = block.data.get() + read_;
    quint32 processId = kNoProcess;
    std::memcpy(&change->eventId, p, sizeof change->eventId);
    std::memcpy(&processId, p + sizeof change->eventId, sizeof processId);
    p = TakeText(p + sizeof change->eventId + sizeof processId, &change->item1);
    p = TakeText(p, &change->item2);
    p = TakeStamp(p, &change->stamp);
    if (processId == kProcessInline)
        p = TakeFacts(p, &change->process);
    else
        change->process = ReleaseProcess(processId);
    read_ = size_t(p - block.data.get());
    --block.changes;
    if (--count_ == 0)
        Reset();
    return true;
}

// Returns the number to store with the change: kNoProcess for none, kProcessInline when the table
// is full, otherwise that of an entry whose count now includes this change.
quint32 ChangeQueue::HoldProcess(const ProcessRef& process) {
    if (!process)
        return kNoProcess;
    // The key is the object's address, not its content. The entry's own reference keeps the object
    // alive, so the address cannot come to mean another process while it is here.
    if (const auto known = processIds_.constFind(process.get()); known != processIds_.cend()) {
        ++processes_[*known].changes;
        return *known;
    }
    // Checked after the look-up, so a process already held goes on sharing its entry even when the
    // table is full.
    if (processes_.size() >= kMaxHeldProcesses)
        return kProcessInline;
    // The counter wraps around to 0 in time, so the two reserved values and numbers still in use
    // are stepped over. Fewer than 16384 are in use here, so a free one is found.
    while (nextProcessId_ == kNoProcess || nextProcessId_ == kProcessInline ||
           processes_.contains(nextProcessId_))
        ++nextProcessId_;
    const quint32 id = nextProcessId_++;
    processes_.insert(id, {process, 1});
    processIds_.insert(process.get(), id);
    return id;
}

ProcessRef ChangeQueue::ReleaseProcess(quint32 id) {
    const auto held = processes_.find(id);
    // kNoProcess is never a key, so a change without a process ends here and gets an empty
    // reference.
    if (held == processes_.end())
        return {};
    // Copied before the entry may be erased, since the address is still needed to remove the
    // second key.
    ProcessRef facts = held->facts;
    if (--held->changes == 0) {
        processIds_.remove(facts.get());
        processes_.erase(held);
    }
    return facts;
}

// Empty again: one block in memory stays for the next burst, from its start, and the file is
// emptied. Processes still held belonged to changes lost with a block.
void ChangeQueue::Reset() {
    processes_.clear();
    processIds_.clear();
    while (blocks_.size() > 1)
        blocks_.pop_front();
    Block& block = blocks_.front();
    // The remaining block has no data when it was the one that could not be read back.
    if (!block.data)
        block.data = std::make_unique<char[]>(block.size);
    block.used = 0;
    block.changes = 0;
    block.offset = -1;
    inMemory_ = 1;
    read_ = 0;
    // If truncating fails, fileEnd_ stays and later blocks are written after the old end.
    if (file_ >= 0 && fileEnd_ > 0 && ::ftruncate(file_, 0) == 0)
        fileEnd_ = 0;
}

// Writes the oldest block in memory that is neither being read nor written to the file.
void ChangeQueue::SpillOne() {
    // Tried once only: after a failure file_ is -2, and later calls return without opening
    // anything.
    if (file_ == -1) {
        const QByteArray folder = QFile::encodeName(QDir::tempPath());
        file_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (file_ < 0)
            file_ = -2;
    }
    if (file_ < 0)
        return;
    // Skips the first and last block. With the default of four, the fifth block in memory sends
    // the one at index 1 to the file.
    for (size_t i = 1; i + 1 < blocks_.size(); ++i) {
        Block& block = blocks_[i];
        if (!block.data)
            continue;
        const off_t at = block.offset >= 0 ? block.offset : fileEnd_;
        size_t done = 0;
        while (done < block.used) {
            const ssize_t n = ::pwrite(file_, block.data.get() + done, block.used - done,
                                       static_cast<off_t>(at + off_t(done)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // a full disk: the block stays in memory, nothing is lost
            done += size_t(n);
        }
        if (block.offset < 0) {
            block.offset = at;
            // Moves on by the full size, not just the bytes used, matching the range DropFront
            // frees. It happens only after a complete write, so a failed attempt leaves no gap and
            // the next one starts at the same place.
            fileEnd_ += static_cast<off_t>(block.size);
        }
        block.data.reset();
        --inMemory_;
        return;
    }
}

// The block gets its data only once every used byte is read; on an error or early end of file it
// stays as it was and Pop counts it lost.
bool ChangeQueue::Load(Block* block) {
    auto data = std::make_unique<char[]>(block->size);
    size_t done = 0;
    while (done < block->used) {
        const ssize_t n = ::pread(file_, data.get() + done, block->used - done,
                                  static_cast<off_t>(block->offset + off_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    block->data = std::move(data);
    ++inMemory_;
    return true;
}

// Counts whole blocks, including room not yet filled, whereas Spilled counts only the bytes used.
size_t ChangeQueue::Footprint() const {
    size_t bytes = 0;
    for (const Block& block : blocks_)
        if (block.data)
            bytes += block.size;
    return bytes;
}

size_t ChangeQueue::Spilled() const {
    size_t bytes = 0;
    for (const Block& block : blocks_)
        if (!block.data)
            bytes += block.used;
    return bytes;
}

} // namespace kestro::kernel
