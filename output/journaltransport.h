#pragma once

#include "recordsender.h"

namespace kestro {

// systemd-journald's native protocol, through libsystemd, with the record's parts as fields
// of their own (journalfields).
class JournalTransport : public RecordTransport {
public:
    explicit JournalTransport(int facility) : m_facility(facility) {}

    // Whether journald answers on its socket: a socket file left behind by a journald that is
    // not running does not count.
    static bool Answers();

    QString Name() const override;
    QByteArray Format(const LogRecord& record) const override;
    QByteArray FormatDropped(const DroppedRecords& dropped) const override;
    qsizetype Send(const QByteArray* records, qsizetype count, int* error,
                   const std::atomic<bool>& giveUp, std::atomic<quint64>* taken) override;

private:
    int m_facility;
};

// Whether fd is the stream that journalStream names: systemd sets JOURNAL_STREAM to the device
// and inode numbers ("dev:ino", in decimal) of the journal's stream it connects a service's
// output to. A child whose output was sent elsewhere keeps the variable, but not the stream.
bool IsJournalStream(int fd, const char* journalStream);

} // namespace kestro
