#pragma once

// Records of logged lines on their way to the system log. The user-interface thread only
// puts them into a bounded queue; a thread of the sender's own hands them to the receiver as
// fast as it takes them, waiting when its socket is full: a local datagram socket holds only
// a few records (net.unix.max_dgram_qlen, 10 by default), so a sender that gave up on a full
// socket would lose most of a burst.
//
// Records that cannot go (the queue overflowed, the receiver is gone) are dropped and counted.
// When records go out again, the receiver first gets one record saying how many it did not get
// and of which time, and a note on standard error says the same.

#include "linesink.h"
#include "logrecord.h"
#include "systemlog.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

namespace kestro {

// One way to the system log.
class RecordTransport {
public:
    virtual ~RecordTransport() = default;
    // Where the records go, for the notes to the user.
    virtual QString Name() const = 0;
    // The record's bytes as they wait in the queue. User-interface thread.
    virtual QByteArray Format(const LogRecord& record) const = 0;
    // The record that tells the receiver of records it did not get. Any thread.
    virtual QByteArray FormatDropped(const DroppedRecords& dropped) const = 0;
    // Sends records[0, count) in order, waiting while the receiver is busy, but returning
    // soon once giveUp is set; adds each record to *taken as soon as the receiver has it.
    // Returns how many went out; fewer than count with *error set when the next one cannot go
    // (the receiver is gone). Sender thread.
    virtual qsizetype Send(const QByteArray* records, qsizetype count, int* error,
                           const std::atomic<bool>& giveUp, std::atomic<quint64>* taken) = 0;
};

class RecordSender final : public LineSink {
public:
    // Records waiting at most; beyond, records are dropped until half of them have gone.
    static constexpr qsizetype kQueueLimit = 200000;
    // At the end, the sender goes on while the receiver takes records at least this often.
    static constexpr int kEndPatienceMs = 2000;

    explicit RecordSender(std::unique_ptr<RecordTransport> transport,
                          qsizetype queueLimit = kQueueLimit);
    // Sends what is queued while the receiver keeps taking it; says how many records it did
    // not get, if any.
    ~RecordSender() override;
    RecordSender(const RecordSender&) = delete;
    RecordSender& operator=(const RecordSender&) = delete;

    // Queues the record; never waits. A full queue drops it, with one note until the queue
    // has room again.
    void Put(const LogRecord& record) override;
    QString Name() const;
    // Records queued or on their way, not yet sent or dropped.
    qsizetype Waiting() const;

private:
    struct State;
    std::shared_ptr<State> d; // shared with the thread, which may outlive a stuck receiver
};

} // namespace kestro
