#include "recordsender.h"

#include "logline.h"
#include "outstream.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestro {

namespace {

// Taken from the queue at once, so that the user-interface thread waits for the lock only
// while a few pointers move.
constexpr size_t kChunk = 512;
// How long the end waits for the thread to let go of a receiver that stopped taking records.
constexpr int kGiveUpMs = 1000;

void Add(DroppedRecords* dropped, const QDateTime& time) {
    if (dropped->count++ == 0)
        dropped->first = time;
    dropped->last = time;
}

// Adds records dropped after those already in *dropped.
void Append(DroppedRecords* dropped, const DroppedRecords& later) {
    if (later.count == 0)
        return;
    if (dropped->count == 0)
        dropped->first = later.first;
    dropped->last = later.last;
    dropped->count += later.count;
}

// A record waiting, or with no bytes, the place of records that the full queue dropped (the
// next of State::overflows).
struct Entry {
    QByteArray bytes;
    QDateTime time;
};

// What the sender thread takes from the queue at once.
struct Chunk {
    std::vector<QByteArray> records;
    std::vector<QDateTime> times;
    std::vector<std::pair<qsizetype, DroppedRecords>> drops; // dropped before records[first]

    void Clear() {
        records.clear();
        times.clear();
        drops.clear();
    }
};

} // namespace

struct RecordSender::State {
    std::unique_ptr<RecordTransport> transport;
    QString name;
    qsizetype limit = kQueueLimit;

    std::mutex mutex;
    std::condition_variable wake;     // records are waiting, or the end has come
    std::condition_variable progress; // a chunk went out, or the thread has ended
    std::deque<Entry> queue;
    std::deque<DroppedRecords> overflows; // one for each entry without bytes, in order
    DroppedRecords overflowing;           // dropped since the queue filled up; said once
    DroppedRecords untold;                // dropped; the receiver has not been told yet
    quint64 accepted = 0;                 // records put into the queue
    quint64 dropped = 0;                  // of those, dropped as the receiver was gone
    std::atomic<quint64> taken{0};        // of those, taken by the receiver
    std::atomic<quint64> told{0};         // records about dropped ones, taken by the receiver
    bool ending = false;
    bool finished = false;
    std::atomic<bool> giveUp{false};

    qsizetype HeldLocked() const { return qsizetype(accepted - dropped - taken); }
    quint64 MovedLocked() const { return taken + told + dropped; }
    void Run();
    void Take(Chunk* chunk);
    void SendChunk(Chunk* chunk, bool* outage);
    bool Tell(bool* outage);
    void Drop(const QDateTime& time);
    void Failed(int error, bool* outage);
    QString WhatDidNotGoLocked(quint64 takenBefore) const;
};

RecordSender::RecordSender(std::unique_ptr<RecordTransport> transport, qsizetype queueLimit)
    : d(std::make_shared<State>()) {
    d->name = transport->Name();
    d->transport = std::move(transport);
    d->limit = queueLimit;
    std::thread([state = d] { state->Run(); }).detach();
}

RecordSender::~RecordSender() {
    std::unique_lock lock(d->mutex);
    // Dropped just before the end: a receiver that takes records again hears of them too.
    if (d->overflowing.count > 0) {
        d->overflows.push_back(std::exchange(d->overflowing, {}));
        d->queue.emplace_back();
    }
    d->ending = true;
    d->wake.notify_one();
    // A receiver that keeps taking records gets them all; one that has stopped taking them
    // does not hold up the end.
    const quint64 takenBefore = d->taken;
    quint64 before = d->MovedLocked();
    while (!d->finished) {
        d->progress.wait_for(lock, std::chrono::milliseconds(kEndPatienceMs),
                             [this] { return d->finished; });
        if (d->finished || d->MovedLocked() != before) {
            before = d->MovedLocked();
            continue;
        }
        d->giveUp = true;
        // A record the thread is handing over now may still go out: its count is known once
        // the thread has let go of the receiver, which it does within a moment unless the
        // transport itself blocks (libsystemd's socket), and then the count stays a guess.
        d->progress.wait_for(lock, std::chrono::milliseconds(kGiveUpMs),
                             [this] { return d->finished; });
        break;
    }
    const QString note = d->WhatDidNotGoLocked(takenBefore);
    lock.unlock();
    if (!note.isEmpty())
        Note(note);
}

// The end's note, if the receiver did not get every record.
QString RecordSender::State::WhatDidNotGoLocked(quint64 takenBefore) const {
    DroppedRecords missing = untold;
    for (const DroppedRecords& more : overflows)
        Append(&missing, more);
    // Each note is filled in one pass: the receiver's name may hold a "%".
    const QString seconds = QString::number(kEndPatienceMs / 1000);
    if (giveUp) {
        const QString left = QString::number(quint64(HeldLocked()) + missing.count);
        const quint64 tookAtEnd = taken - takenBefore;
        if (tookAtEnd == 0)
            return QStringLiteral("%1 lines did not reach %2 before Kestro ended, as it took none "
                                  "for %3 seconds.")
                .arg(left, name, seconds);
        return QStringLiteral("%1 lines did not reach %2 before Kestro ended: it took %3 more at "
                              "the end, then none for %4 seconds.")
            .arg(left, name, QString::number(tookAtEnd), seconds);
    }
    if (missing.count == 0)
        return {};
    return QStringLiteral("%1 lines logged from %2 to %3 did not reach %4, as it could not be "
                          "reached before Kestro ended.")
        .arg(QString::number(missing.count), FormatTimeStamp(missing.first),
             FormatTimeStamp(missing.last), name);
}

QString RecordSender::Name() const {
    return d->name;
}

qsizetype RecordSender::Waiting() const {
    std::lock_guard lock(d->mutex);
    return d->HeldLocked();
}

void RecordSender::Put(const LogRecord& record) {
    QByteArray bytes = d->transport->Format(record);
    std::unique_lock lock(d->mutex);
    const qsizetype held = d->HeldLocked();
    // Once full, the queue takes nothing until half of it has gone: a receiver a little slower
    // than the log misses long stretches, each told in one record, not every other record.
    if (held >= d->limit || (d->overflowing.count > 0 && held > d->limit / 2)) {
        Add(&d->overflowing, record.time);
        if (d->overflowing.count > 1)
            return;
        lock.unlock();
        Note(QStringLiteral("%1 does not take the lines as fast as they are logged, and %2 "
                            "are waiting: further lines are not sent to it until it has caught "
                            "up.")
                 .arg(d->name, QString::number(d->limit)));
        return;
    }
    const bool wasEmpty = d->queue.empty();
    if (d->overflowing.count > 0) {
        d->overflows.push_back(std::exchange(d->overflowing, {}));
        d->queue.emplace_back();
    }
    d->queue.push_back({std::move(bytes), record.time});
    ++d->accepted;
    if (wasEmpty)
        d->wake.notify_one();
}

void RecordSender::State::Run() {
    Chunk chunk;
    bool outage = false; // sending fails; said once, until a record goes out again
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return !queue.empty() || ending; });
        if (giveUp)
            break;
        if (queue.empty()) {
            // The end: a receiver that takes records again hears of those it did not get.
            if (untold.count > 0) {
                lock.unlock();
                Tell(&outage);
                lock.lock();
            }
            break;
        }
        Take(&chunk);
        lock.unlock();
        SendChunk(&chunk, &outage);
        lock.lock();
        progress.notify_all();
    }
    finished = true;
    progress.notify_all();
}

// Under the lock.
void RecordSender::State::Take(Chunk* chunk) {
    while (!queue.empty() && chunk->records.size() < kChunk) {
        Entry& entry = queue.front();
        if (entry.bytes.isEmpty()) {
            chunk->drops.emplace_back(qsizetype(chunk->records.size()), overflows.front());
            overflows.pop_front();
        } else {
            chunk->records.push_back(std::move(entry.bytes));
            chunk->times.push_back(entry.time);
        }
        queue.pop_front();
    }
}

void RecordSender::State::SendChunk(Chunk* chunk, bool* outage) {
    const qsizetype count = qsizetype(chunk->records.size());
    size_t next = 0; // the next of chunk->drops
    for (qsizetype at = 0; !giveUp;) {
        bool toTell = false;
        {
            std::lock_guard lock(mutex);
            for (; next < chunk->drops.size() && chunk->drops[next].first == at; ++next)
                Append(&untold, chunk->drops[next].second);
            toTell = untold.count > 0;
        }
        if (at == count)
            break;
        // The receiver hears of the records it did not get before it gets the next one; while
        // it cannot be told, the records go on being dropped.
        if (toTell && !Tell(outage)) {
            if (!giveUp)
                Drop(chunk->times[size_t(at++)]);
            continue;
        }
        const qsizetype end = next < chunk->drops.size() ? chunk->drops[next].first : count;
        int error = 0;
        at += transport->Send(chunk->records.data() + at, end - at, &error, giveUp, &taken);
        if (error != 0 && !giveUp) {
            Failed(error, outage);
            Drop(chunk->times[size_t(at++)]); // the record that could not go
        }
    }
    chunk->Clear();
}

// Sends the record about the dropped ones; true when the receiver took it.
bool RecordSender::State::Tell(bool* outage) {
    DroppedRecords what;
    {
        std::lock_guard lock(mutex);
        what = untold;
    }
    const QByteArray record = transport->FormatDropped(what);
    int error = 0;
    if (transport->Send(&record, 1, &error, giveUp, &told) != 1) {
        if (error != 0 && !giveUp)
            Failed(error, outage);
        return false;
    }
    {
        std::lock_guard lock(mutex);
        untold = {}; // only this thread adds to it
    }
    *outage = false;
    Note(QStringLiteral("%1 takes the lines again: %2 lines logged from %3 to %4 were not sent "
                        "to it.")
             .arg(name, QString::number(what.count), FormatTimeStamp(what.first),
                  FormatTimeStamp(what.last)));
    return true;
}

void RecordSender::State::Drop(const QDateTime& time) {
    std::lock_guard lock(mutex);
    Add(&untold, time);
    ++dropped;
}

void RecordSender::State::Failed(int error, bool* outage) {
    if (!std::exchange(*outage, true))
        Note(QStringLiteral("cannot send the lines to %1, so they are dropped from it until it "
                            "takes them again")
                 .arg(name),
             error);
}

} // namespace kestro
