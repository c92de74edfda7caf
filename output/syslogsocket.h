#pragma once

#include "recordsender.h"

namespace kestro {

// The system log's datagram socket (/dev/log, or one given for tests and containers), with
// records in the form glibc's syslog() writes, of at most kMaxDatagram bytes each.
class SyslogSocket : public RecordTransport {
public:
    SyslogSocket(const QByteArray& path, int facility);
    ~SyslogSocket() override;

    QString Name() const override;
    QByteArray Format(const LogRecord& record) const override;
    QByteArray FormatDropped(const DroppedRecords& dropped) const override;
    qsizetype Send(const QByteArray* records, qsizetype count, int* error,
                   const std::atomic<bool>& giveUp, std::atomic<quint64>* taken) override;

private:
    int Connect();
    qsizetype SendSome(const QByteArray* records, qsizetype count, int* error,
                       const std::atomic<bool>& giveUp, std::atomic<quint64>* taken);

    QByteArray m_path;
    int m_facility;
    qint64 m_pid;
    int m_fd = -1;
};

} // namespace kestro
