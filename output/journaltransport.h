#pragma once

#include "recordsender.h"

namespace kestro {

// systemd-journald's native protocol, through libsystemd, with the line's parts as fields of
// their own (KESTRO_LEVEL, KESTRO_EVENT, KESTRO_PATH, KESTRO_PATH2).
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

} // namespace kestro
