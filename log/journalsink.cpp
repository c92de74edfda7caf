#include "log/journalsink.h"

#include "log/syslogformat.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>
#include <vector>

namespace kestro {

namespace {
const char kJournalSocket[] = "/run/systemd/journal/socket";
} // namespace

bool JournalSink::Answers() {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, kJournalSocket, sizeof kJournalSocket);
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

QString JournalSink::Name() const {
    return QStringLiteral("the journal");
}

// The fields wait in the queue as one block, each behind its length, so that a record costs
// one allocation however many fields it has.
QByteArray JournalSink::Format(const LogRecord& record) const {
    QByteArray packed;
    for (const QByteArray& field : JournalFields(record, m_facility)) {
        const quint32 size = quint32(field.size());
        packed.append(reinterpret_cast<const char*>(&size), sizeof size);
        packed.append(field);
    }
    return packed;
}

// libsystemd's socket waits while journald's queue is full, which is what the sender wants;
// a sender stuck in it at the end is left behind (see RecordSender).
qsizetype JournalSink::Send(const QByteArray* records, qsizetype count, int* error,
                            const std::atomic<bool>& giveUp) {
    std::vector<iovec> fields;
    for (qsizetype i = 0; i < count; ++i) {
        if (giveUp) {
            *error = ECANCELED;
            return i;
        }
        const QByteArray& record = records[i];
        fields.clear();
        for (qsizetype at = 0; at + qsizetype(sizeof(quint32)) <= record.size();) {
            quint32 size = 0;
            std::memcpy(&size, record.constData() + at, sizeof size);
            at += sizeof size;
            fields.push_back({const_cast<char*>(record.constData() + at), size});
            at += size;
        }
        if (const int result = sd_journal_sendv(fields.data(), int(fields.size())); result < 0) {
            *error = -result;
            return i;
        }
    }
    return count;
}

} // namespace kestro
