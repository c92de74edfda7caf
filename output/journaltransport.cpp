#include "journaltransport.h"

#include "journalfields.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
// Without it, every record would carry the source file, line and function of the call, which
// name the build's folder and mean nothing to the journal's reader.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>
#include <vector>

namespace kestro {

namespace {

const char kJournalSocket[] = "/run/systemd/journal/socket";

bool ParseNumber(const char* from, const char* to, unsigned long long* value) {
    if (from == to || *from < '0' || *from > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(from, &end, 10);
    return errno == 0 && end == to;
}

} // namespace

bool IsJournalStream(int fd, const char* journalStream) {
    if (!journalStream)
        return false;
    const char* colon = std::strchr(journalStream, ':');
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat st {};
    return colon && ParseNumber(journalStream, colon, &device) &&
           ParseNumber(colon + 1, colon + std::strlen(colon), &inode) && ::fstat(fd, &st) == 0 &&
           device == st.st_dev && inode == st.st_ino;
}

bool JournalTransport::Answers() {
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

QString JournalTransport::Name() const {
    return QStringLiteral("the journal");
}

namespace {

// The fields wait in the queue as one block, each behind its length, so that a record costs
// one allocation however many fields it has.
QByteArray Packed(const QByteArrayList& fields) {
    QByteArray packed;
    for (const QByteArray& field : fields) {
        const quint32 size = quint32(field.size());
        packed.append(reinterpret_cast<const char*>(&size), sizeof size);
        packed.append(field);
    }
    return packed;
}

} // namespace

QByteArray JournalTransport::Format(const LogRecord& record) const {
    return Packed(JournalFields(record, m_facility));
}

QByteArray JournalTransport::FormatDropped(const DroppedRecords& dropped) const {
    return Packed(JournalDroppedFields(dropped, m_facility));
}

// libsystemd's socket waits while journald's queue is full, which is what the sender wants;
// a sender stuck in it at the end is left behind (see RecordSender).
qsizetype JournalTransport::Send(const QByteArray* records, qsizetype count, int* error,
                                 const std::atomic<bool>& giveUp, std::atomic<quint64>* taken) {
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
        ++*taken;
    }
    return count;
}

} // namespace kestro
