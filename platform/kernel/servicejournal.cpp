#include "servicejournal.h"

#include "errnotext.h"
#include "fsopen.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

QByteArray Cursor(sd_journal* journal) {
    char* cursor = nullptr;
    if (sd_journal_get_cursor(journal, &cursor) < 0 || !cursor)
        return {};
    QByteArray text(cursor);
    std::free(cursor);
    return text;
}

// The fields a record of the service is judged and read by, each in a slot of its own: a
// record has some thirty fields, most of them journald's, and a burst has thousands of records.
enum Slot : int {
    kUidSlot,
    kTransportSlot,
    kIdentifierSlot,
    kMessageSlot,
    kTimeSlot,
    kLevelSlot,
    kEventSlot,
    kPathSlot,
    kPath2Slot,
    kDroppedSlot,
    kSlotCount,
};

constexpr QByteArrayView kSlotNames[kSlotCount] = {
    "_UID",         "_TRANSPORT",   "SYSLOG_IDENTIFIER", "MESSAGE",      "KESTRO_TIME",
    "KESTRO_LEVEL", "KESTRO_EVENT", "KESTRO_PATH",       "KESTRO_PATH2", "KESTRO_DROPPED"};

struct Record {
    QByteArray values[kSlotCount];
    quint32 present = 0;
    ServiceProcess process;

    bool Has(Slot slot) const { return present & (1u << slot); }
    const QByteArray& operator[](Slot slot) const { return values[slot]; }
    void Set(QByteArrayView name, QByteArrayView value) {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (name == kSlotNames[slot]) {
                values[slot] = value.toByteArray();
                present |= 1u << slot;
                return;
            }
        }
        process.Set(name, value);
    }
};

Record RecordOf(const QHash<QByteArray, QByteArray>& fields) {
    Record record;
    for (auto field = fields.cbegin(); field != fields.cend(); ++field)
        record.Set(field.key(), field.value());
    return record;
}

Record ReadRecord(sd_journal* journal) {
    Record record;
    const void* data = nullptr;
    size_t size = 0;
    sd_journal_restart_data(journal);
    while (sd_journal_enumerate_available_data(journal, &data, &size) > 0) {
        const QByteArrayView field(static_cast<const char*>(data), qsizetype(size));
        const qsizetype eq = field.indexOf('=');
        if (eq > 0 && (field.startsWith("KESTRO_") || field.startsWith('_') ||
                       field.startsWith("SYSLOG_IDENTIFIER=") || field.startsWith("MESSAGE=")))
            record.Set(field.first(eq), field.sliced(eq + 1));
    }
    return record;
}

// The trusted fields, which journald sets itself (a sender's own fields of these names are
// dropped), say root sent it over the native protocol.
bool IsService(const Record& record) {
    return record[kUidSlot] == "0" && record[kTransportSlot] == "journal" &&
           record[kIdentifierSlot] == "Kestro" &&
           (record.Has(kEventSlot) || record.Has(kDroppedSlot));
}

// The line's own instant, kept at the offset the service wrote: each conversion to local time
// has the C library look at the time zone's file again, which in a burst costs more than all
// the rest. Invalid where the record has none (an older service).
QDateTime TimeOfText(const QByteArray& text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

QDateTime JournalTime(quint64 journalTimeUs) {
    return QDateTime::fromMSecsSinceEpoch(qint64(journalTimeUs / 1000)).toLocalTime();
}

ServiceEntry EntryOfRecord(Record&& record, const QByteArray& cursor, QDateTime time) {
    ServiceEntry entry;
    entry.cursor = cursor;
    entry.time = std::move(time);
    entry.level = std::move(record.values[kLevelSlot]);
    entry.event = std::move(record.values[kEventSlot]);
    entry.path1 = std::move(record.values[kPathSlot]);
    entry.path2 = std::move(record.values[kPath2Slot]);
    entry.message = std::move(record.values[kMessageSlot]);
    bool counted = false;
    const qint64 dropped = record[kDroppedSlot].toLongLong(&counted);
    entry.dropped = counted ? dropped : -1;
    entry.process = std::move(record.process);
    return entry;
}

// Journal files beside the system's, seen but not opened: the user may not read them. The
// machine's folder itself is closed to those who may not (journald makes it 2750, group
// systemd-journal), which says as much.
bool HoldsJournalFiles(const QString& folder) {
    if (DIR* opened = ::opendir(QFile::encodeName(folder).constData())) {
        ::closedir(opened);
    } else {
        return errno == EACCES;
    }
    const QDir dir(folder);
    return !dir.entryList({QStringLiteral("*.journal"), QStringLiteral("*.journal~")},
                          QDir::Files | QDir::System)
                .isEmpty();
}

bool SystemJournalFilesExist() {
    sd_id128_t machine{};
    if (sd_id128_get_machine(&machine) < 0)
        return false;
    char id[SD_ID128_STRING_MAX];
    sd_id128_to_string(machine, id);
    for (const char* root : {"/var/log/journal/", "/run/log/journal/"}) {
        if (HoldsJournalFiles(QString::fromLatin1(root) + QString::fromLatin1(id)))
            return true;
    }
    return false;
}

} // namespace

bool IsServiceRecord(const QHash<QByteArray, QByteArray>& fields) {
    return IsService(RecordOf(fields));
}

ServiceEntry EntryOf(const QHash<QByteArray, QByteArray>& fields, const QByteArray& cursor,
                     quint64 journalTimeUs) {
    Record record = RecordOf(fields);
    QDateTime time = TimeOfText(record[kTimeSlot]);
    if (!time.isValid())
        time = JournalTime(journalTimeUs);
    return EntryOfRecord(std::move(record), cursor, std::move(time));
}

const QByteArray& ServiceProcess::value(QByteArrayView name) const {
    static const QByteArray none;
    for (int field = 0; field < kFields; ++field) {
        if (name == kNames[field])
            return m_values[field];
    }
    return none;
}

bool ServiceProcess::contains(QByteArrayView name) const {
    for (int field = 0; field < kFields; ++field) {
        if (name == kNames[field])
            return m_present & (1u << field);
    }
    return false;
}

bool ServiceProcess::Set(QByteArrayView name, QByteArrayView value) {
    for (int field = 0; field < kFields; ++field) {
        if (name == kNames[field]) {
            m_values[field] = value.toByteArray();
            m_present |= 1u << field;
            return true;
        }
    }
    return false;
}

ServiceJournal::~ServiceJournal() {
    if (m_journal)
        sd_journal_close(m_journal);
}

bool ServiceJournal::Open(Opened* opened, QString* error) {
    return Opening(sd_journal_open(&m_journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM), opened,
                   error);
}

bool ServiceJournal::OpenRoot(const QByteArray& root, Opened* opened, QString* error) {
    return Opening(sd_journal_open_directory(&m_journal, root.constData(),
                                             SD_JOURNAL_OS_ROOT | SD_JOURNAL_SYSTEM),
                   opened, error);
}

// sd_journal_open succeeds with no file at all where it can read none: what it opened tells
// whether there was nothing to read yet or nothing the user may read.
bool ServiceJournal::Opening(int result, Opened* opened, QString* error) {
    if (result < 0) {
        m_journal = nullptr;
        *error = QStringLiteral("cannot open the system journal: %1").arg(ErrnoText(-result));
        return false;
    }
    uint64_t usage = 0;
    if (sd_journal_get_usage(m_journal, &usage) < 0)
        usage = 0;
    *opened = usage > 0                   ? Opened::Readable
              : SystemJournalFilesExist() ? Opened::Denied
                                          : Opened::Empty;
    sd_journal_add_match(m_journal, "SYSLOG_IDENTIFIER=Kestro", 0);
    sd_journal_add_match(m_journal, "_TRANSPORT=journal", 0);
    sd_journal_add_match(m_journal, "_UID=0", 0);
    m_fd = sd_journal_get_fd(m_journal);
    if (m_fd < 0) {
        *error = QStringLiteral("cannot watch the system journal: %1").arg(ErrnoText(-m_fd));
        return false;
    }
    return true;
}

void ServiceJournal::Start(const QByteArray& cursor, int newest) {
    m_history.clear();
    m_historyAt = 0;
    bool after = false;
    if (!cursor.isEmpty() && sd_journal_seek_cursor(m_journal, cursor.constData()) >= 0 &&
        sd_journal_next(m_journal) > 0) {
        // On the record itself, which was taken before; where the journal holds it no more,
        // on the first that it holds after it.
        after = true;
        if (sd_journal_test_cursor(m_journal, cursor.constData()) <= 0)
            sd_journal_previous(m_journal);
    }
    if (!after) {
        // This boot's newest records, as the journal has them now.
        sd_id128_t boot{};
        if (sd_id128_get_boot(&boot) >= 0) {
            char id[SD_ID128_STRING_MAX];
            const QByteArray match = "_BOOT_ID=" + QByteArray(sd_id128_to_string(boot, id));
            sd_journal_add_match(m_journal, match.constData(), size_t(match.size()));
        }
        // One back beyond the newest, as reading goes on from the next one; where there are
        // fewer, from the first.
        sd_journal_seek_tail(m_journal);
        if (sd_journal_previous_skip(m_journal, uint64_t(newest) + 1) < newest + 1)
            sd_journal_seek_head(m_journal);
    }
    SkipToNewest(newest);
}

// Reads on to the end, keeping the newest records: a window that was closed for long takes
// what its log would hold, not everything since.
void ServiceJournal::SkipToNewest(int newest) {
    std::deque<ServiceEntry> kept;
    ServiceEntry entry;
    while (Next(&entry)) {
        kept.push_back(std::move(entry));
        if (qsizetype(kept.size()) > newest)
            kept.pop_front();
    }
    m_history.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

bool ServiceJournal::Next(ServiceEntry* entry) {
    for (;;) {
        const int moved = sd_journal_next(m_journal);
        if (moved <= 0)
            return false;
        Record record = ReadRecord(m_journal);
        if (!IsService(record))
            continue;
        const QByteArray& text = record[kTimeSlot];
        if (text != m_timeText || text.isEmpty()) {
            m_timeText = text;
            m_time = TimeOfText(text);
        }
        QDateTime time = m_time;
        if (!time.isValid()) {
            uint64_t realtime = 0;
            sd_journal_get_realtime_usec(m_journal, &realtime);
            time = JournalTime(realtime);
        }
        *entry = EntryOfRecord(std::move(record), Cursor(m_journal), std::move(time));
        return true;
    }
}

short ServiceJournal::PollEvents() const {
    const int events = m_journal ? sd_journal_get_events(m_journal) : 0;
    return short(events > 0 ? events : 0);
}

int ServiceJournal::TimeoutMs() const {
    // The history Start chose is read at once: the journal's descriptor says nothing of it, and
    // where the service is quiet, nothing may change in the journal for long.
    if (HistoryLeft() > 0)
        return 0;
    uint64_t deadline = 0;
    if (!m_journal || sd_journal_get_timeout(m_journal, &deadline) < 0 || deadline == uint64_t(-1))
        return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    return deadline <= nowUs ? 0 : int(std::min<uint64_t>((deadline - nowUs + 999) / 1000, 60000));
}

int ServiceJournal::Read(std::vector<ServiceEntry>* out, int most) {
    int taken = 0;
    while (taken < most && m_historyAt < m_history.size()) {
        out->push_back(std::move(m_history[m_historyAt++]));
        ++taken;
    }
    if (m_historyAt == m_history.size() && !m_history.empty()) {
        m_history.clear();
        m_historyAt = 0;
    }
    if (taken == most)
        return taken;
    sd_journal_process(m_journal); // rotated files, new ones: the position stays
    ServiceEntry entry;
    while (taken < most && Next(&entry)) {
        out->push_back(std::move(entry));
        ++taken;
    }
    return taken;
}

} // namespace kestro::kernel
