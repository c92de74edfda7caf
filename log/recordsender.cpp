#include "log/recordsender.h"

#include "outstream.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kestro {

namespace {
// Taken from the queue at once, so that the user-interface thread waits for the lock only
// while a few pointers move.
constexpr size_t kChunk = 512;
} // namespace

struct RecordSender::State {
    std::unique_ptr<RecordTransport> transport;
    QString name;
    qsizetype limit = kQueueLimit;

    std::mutex mutex;
    std::condition_variable wake;     // records are waiting, or the end has come
    std::condition_variable progress; // a record went out, or the thread has ended
    std::deque<QByteArray> queue;
    bool ending = false;
    bool finished = false;
    std::atomic<quint64> handled{0};    // sent, or dropped as the receiver was gone
    std::atomic<qsizetype> inFlight{0}; // taken from the queue, not yet handled
    bool overflowing = false;           // dropping since the queue filled up; said once
    std::atomic<bool> giveUp{false};

    void Run();
    void SendChunk(std::vector<QByteArray>* chunk, bool* outage);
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
    d->ending = true;
    d->wake.notify_one();
    // A receiver that keeps taking records gets them all; one that has stopped taking them
    // does not hold up the end.
    quint64 before = d->handled;
    while (!d->finished) {
        d->progress.wait_for(lock, std::chrono::milliseconds(kEndPatienceMs));
        if (d->finished || d->handled != before) {
            before = d->handled;
            continue;
        }
        d->giveUp = true;
        break;
    }
    const qsizetype left = qsizetype(d->queue.size()) + d->inFlight;
    lock.unlock();
    if (left > 0)
        Note(QStringLiteral("%1 lines did not reach %2 before Kestro ended, as it took none "
                            "for %3 seconds; the log file has them.")
                 .arg(left)
                 .arg(d->name)
                 .arg(kEndPatienceMs / 1000));
}

QString RecordSender::Name() const {
    return d->name;
}

qsizetype RecordSender::Waiting() const {
    std::lock_guard lock(d->mutex);
    return qsizetype(d->queue.size()) + d->inFlight;
}

void RecordSender::Submit(const LogRecord& record) {
    QByteArray bytes = d->transport->Format(record);
    std::unique_lock lock(d->mutex);
    const qsizetype held = qsizetype(d->queue.size()) + d->inFlight;
    if (held >= d->limit) {
        if (std::exchange(d->overflowing, true))
            return;
        lock.unlock();
        Note(QStringLiteral("%1 does not take the lines as fast as they are logged, and %2 "
                            "are waiting: further lines are not sent to it until it has caught "
                            "up; the log file has them all.")
                 .arg(d->name)
                 .arg(d->limit));
        return;
    }
    if (d->overflowing && held < d->limit / 2)
        d->overflowing = false;
    const bool wasEmpty = d->queue.empty();
    d->queue.push_back(std::move(bytes));
    if (wasEmpty)
        d->wake.notify_one();
}

void RecordSender::State::Run() {
    std::vector<QByteArray> chunk;
    bool outage = false; // sending fails; said once, until a record goes out again
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return !queue.empty() || ending; });
        if (queue.empty() || giveUp)
            break;
        while (!queue.empty() && chunk.size() < kChunk) {
            chunk.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        inFlight = qsizetype(chunk.size());
        lock.unlock();
        SendChunk(&chunk, &outage);
        lock.lock();
        progress.notify_all();
    }
    finished = true;
    progress.notify_all();
}

void RecordSender::State::SendChunk(std::vector<QByteArray>* chunk, bool* outage) {
    const qsizetype count = qsizetype(chunk->size());
    for (qsizetype at = 0; at < count && !giveUp;) {
        int error = 0;
        qsizetype done = transport->Send(chunk->data() + at, count - at, &error, giveUp);
        if (done > 0 && *outage) {
            *outage = false;
            Note(QStringLiteral("%1 takes the lines again.").arg(name));
        }
        if (error != 0 && !giveUp) {
            if (!std::exchange(*outage, true))
                Note(QStringLiteral("cannot send the lines to %1, so they are dropped from it "
                                    "until it takes them again; the log file has them all")
                         .arg(name),
                     error);
            ++done; // the record that could not go is dropped
        }
        at += done;
        inFlight -= done;
        handled += quint64(done);
    }
    chunk->clear();
}

} // namespace kestro
