#pragma once

// The system service's records, read back from the system journal: what a window for the
// service (--service) shows instead of watching the file system itself. Only records that the
// journal itself vouches for are taken: sent by root over the journal's native protocol, under
// the identifier Kestro, with an event; anyone may write a record that says the rest.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <array>
#include <vector>

struct sd_journal;

namespace kestro::kernel {

// The process that made a change, as the service named it: the fields KESTRO_PID to
// KESTRO_PROCESS, as sent. A burst by one process names it alike in each of its records.
class ServiceProcess {
public:
    static constexpr int kFields = 9;
    static constexpr QByteArrayView kNames[kFields] = {
        "KESTRO_PID",      "KESTRO_COMM",  "KESTRO_EXE",  "KESTRO_UID",    "KESTRO_USER",
        "KESTRO_LOGINUID", "KESTRO_LOGIN", "KESTRO_UNIT", "KESTRO_PROCESS"};

    // The field's value; empty where the record has none.
    const QByteArray& value(QByteArrayView name) const;
    bool contains(QByteArrayView name) const;
    bool isEmpty() const { return m_present == 0; }
    void clear() { *this = ServiceProcess(); }
    // Keeps the value of a field of the process; false for a name that is none.
    bool Set(QByteArrayView name, QByteArrayView value);

    bool operator==(const ServiceProcess&) const = default;

private:
    std::array<QByteArray, kFields> m_values;
    quint32 m_present = 0;
};

// One record of the service, as it sent it. The texts are the service's own, escaped already.
struct ServiceEntry {
    QByteArray cursor;       // where it is in the journal, to go on after it later
    QDateTime time;          // the line's own instant (KESTRO_TIME), else the journal's
    QByteArray level;        // KESTRO_LEVEL: "INFORMATION", "WARNING" or "ALERT"
    QByteArray event;        // KESTRO_EVENT
    QByteArray path1, path2; // KESTRO_PATH, KESTRO_PATH2
    QByteArray message;      // MESSAGE
    qint64 dropped = -1;     // KESTRO_DROPPED: a record about records the journal missed
    ServiceProcess process;  // KESTRO_PID, KESTRO_COMM, ... as sent
};

// Whether the fields (NAME -> value) are a record of the service: the trusted fields, which
// journald sets and no sender can, say root sent it over the native protocol; and it names an
// event, or is the service's record of records it could not send.
bool IsServiceRecord(const QHash<QByteArray, QByteArray>& fields);

// The entry of such a record. The journal's own time (microseconds since the epoch) stands in
// where the record has no time of its own (an older service).
ServiceEntry EntryOf(const QHash<QByteArray, QByteArray>& fields, const QByteArray& cursor,
                     quint64 journalTimeUs);

class ServiceJournal {
public:
    enum class Opened {
        Readable, // journal files of the system were opened
        Denied,   // there are some, but none could be read: the user may not
        Empty,    // there are none yet (journald has not written any)
    };

    ServiceJournal() = default;
    ~ServiceJournal();
    ServiceJournal(const ServiceJournal&) = delete;
    ServiceJournal& operator=(const ServiceJournal&) = delete;

    // The local system journal (SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM), or for tests the
    // system journal of the system whose root folder is given. False with *error when the
    // journal cannot be opened at all.
    bool Open(Opened* opened, QString* error);
    bool OpenRoot(const QByteArray& root, Opened* opened, QString* error);

    // Where reading starts: after the record at cursor, keeping at most the newest `newest`
    // records after it; without a cursor (or one the journal does not hold any more), the
    // newest `newest` records of this boot. Then Read goes on with each record as it comes.
    void Start(const QByteArray& cursor, int newest);
    // How many records Start chose that Read has not handed on yet.
    size_t HistoryLeft() const { return m_history.size() - m_historyAt; }

    // For the reader's poll: the descriptor, its events and the time until the journal wants
    // to be asked again (-1: none; 0 while history is left).
    int Fd() const { return m_fd; }
    short PollEvents() const;
    int TimeoutMs() const;

    // Takes what the journal has new (rotated files, records appended) and hands on up to
    // `most` records of the service, oldest first. Returns how many; fewer than most when no
    // more are there now.
    int Read(std::vector<ServiceEntry>* out, int most);

private:
    bool Opening(int result, Opened* opened, QString* error);
    bool Next(ServiceEntry* entry);
    void SkipToNewest(int newest);

    sd_journal* m_journal = nullptr;
    int m_fd = -1;
    std::vector<ServiceEntry> m_history; // the records Start chose, not handed on yet
    size_t m_historyAt = 0;
    // The last time text read and its instant: a burst's records share their second.
    QByteArray m_timeText;
    QDateTime m_time;
};

} // namespace kestro::kernel
