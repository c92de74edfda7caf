// The service's records read back from a real systemd-journald of the test's own (a mount
// namespace over tmpfs): only what root sent over the native protocol, history then live, a
// cursor to go on from, through rotation and a restart of journald. As root only.

#include "changeevents.h"
#include "privatejournal.h"
#include "servicejournal.h"
#include "servicesource.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTimeZone>
#include <poll.h>

using namespace kestro::kernel;

namespace {

using Fields = QHash<QByteArray, QByteArray>;

Fields Trusted(Fields fields) {
    fields.insert("_UID", "0");
    fields.insert("_TRANSPORT", "journal");
    fields.insert("SYSLOG_IDENTIFIER", "Kestro");
    return fields;
}

TEST(ServiceRecord, OnlyWhatTheJournalVouchesForIsTheService) {
    const Fields event{{"KESTRO_EVENT", "File Created"}, {"KESTRO_PATH", "/srv/a"}};
    const struct {
        const char* what;
        Fields fields;
        bool service;
    } rows[] = {
        {"root, native, an event", Trusted(event), true},
        {"the record of dropped records", Trusted({{"KESTRO_DROPPED", "5"}}), true},
        {"another user",
         [&] {
             auto f = Trusted(event);
             f["_UID"] = "1000";
             return f;
         }(),
         false},
        {"a line of standard output",
         [&] {
             auto f = Trusted(event);
             f["_TRANSPORT"] = "stdout";
             return f;
         }(),
         false},
        {"through syslog",
         [&] {
             auto f = Trusted(event);
             f["_TRANSPORT"] = "syslog";
             return f;
         }(),
         false},
        {"another identifier",
         [&] {
             auto f = Trusted(event);
             f["SYSLOG_IDENTIFIER"] = "kestro";
             return f;
         }(),
         false},
        {"no event", Trusted({{"MESSAGE", "hello"}}), false},
        {"no trusted fields", event, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(IsServiceRecord(row.fields), row.service);
    }
}

TEST(ServiceRecord, TheLinesOwnTimeElseTheJournals) {
    const Fields fields = Trusted({{"KESTRO_EVENT", "File Renamed"},
                                   {"KESTRO_LEVEL", "WARNING"},
                                   {"KESTRO_PATH", "/a\\x0a"},
                                   {"KESTRO_PATH2", "/b"},
                                   {"KESTRO_TIME", "2026-12-16T20:51:07+01:00"},
                                   {"KESTRO_PID", "42"},
                                   {"KESTRO_COMM", "cp"}});
    const ServiceEntry entry = EntryOf(fields, "s=1", 1000000);
    EXPECT_EQ(entry.time.toUTC(), QDateTime(QDate(2026, 12, 16), QTime(19, 51, 7), Qt::UTC));
    EXPECT_EQ(entry.level, "WARNING");
    EXPECT_EQ(entry.path1, "/a\\x0a"); // escaped by the service: kept as it is
    EXPECT_EQ(entry.path2, "/b");
    EXPECT_EQ(entry.process.value("KESTRO_PID"), "42");
    EXPECT_EQ(entry.process.value("KESTRO_COMM"), "cp");
    EXPECT_EQ(entry.dropped, -1);

    Fields older = fields;
    older.remove("KESTRO_TIME");
    EXPECT_EQ(EntryOf(older, "s=1", 1797493857000000ull).time.toMSecsSinceEpoch(), 1797493857000ll);
}

// The change a record makes: the service's texts as they are (escaped once, by the service),
// anything that could still break a line escaped here, its stamp and process; the record of
// records it could not send a WARNING; an event of a newer service left out by name.
TEST(ServiceRecord, ItsChange) {
    const EventIdOfNameFn ids = [](const QString& name) -> std::optional<quint32> {
        if (name == "File Created")
            return SHCNE_CREATE;
        return name == "Kestro started." ? std::optional<quint32>(0) : std::nullopt;
    };
    ServiceEntry entry = EntryOf(Trusted({{"KESTRO_EVENT", "File Created"},
                                          {"KESTRO_LEVEL", "ALERT"},
                                          {"KESTRO_PATH", "/a\\x0a"},
                                          {"KESTRO_PID", "42"},
                                          {"KESTRO_UID", "0"},
                                          {"KESTRO_COMM", "cp"},
                                          {"KESTRO_EXE", "/usr/bin/cp"}}),
                                 "s=1", 1000000);
    Change change;
    QString unknown;
    ASSERT_TRUE(ChangeOfEntry(entry, ids, &change, &unknown));
    EXPECT_EQ(change.eventId, quint32(SHCNE_CREATE));
    EXPECT_EQ(change.item1, "/a\\x0a");
    EXPECT_TRUE(change.item2.isEmpty());
    ASSERT_TRUE(change.stamp);
    EXPECT_EQ(change.stamp->level, "ALERT");
    EXPECT_EQ(change.stamp->cursor, "s=1");
    EXPECT_EQ(change.stamp->time, entry.time);
    ASSERT_TRUE(change.process);
    EXPECT_EQ(change.process->pid, 42);
    EXPECT_EQ(change.process->uid, 0);
    EXPECT_EQ(change.process->comm, "cp");
    EXPECT_EQ(change.process->exe, "/usr/bin/cp");

    // Never from the service as it is: a line break and bytes that are not UTF-8.
    entry.path1 = QByteArray("/x") + '\n' + "I:forged" + char(0xff);
    ASSERT_TRUE(ChangeOfEntry(entry, ids, &change, &unknown));
    EXPECT_FALSE(change.item1.contains(u'\n'));
    EXPECT_TRUE(change.item1.startsWith("/x\\"));

    entry.process.clear();
    ASSERT_TRUE(ChangeOfEntry(entry, ids, &change, &unknown));
    EXPECT_FALSE(change.process) << "the service could not tell (inotify)";

    ServiceEntry outside = entry;
    outside.process.Set("KESTRO_PROCESS", "outside");
    ASSERT_TRUE(ChangeOfEntry(outside, ids, &change, &unknown));
    EXPECT_EQ(change.process->state, kestro::ProcessFacts::State::Outside);

    const ServiceEntry gap =
        EntryOf(Trusted({{"KESTRO_DROPPED", "5"}, {"MESSAGE", "5 missing"}}), "s=2", 1000000);
    ASSERT_TRUE(ChangeOfEntry(gap, ids, &change, &unknown));
    EXPECT_EQ(change.eventId, quint32(SHCNE_UPDATEDIR));
    EXPECT_EQ(change.item1, "/");
    EXPECT_EQ(change.stamp->level, "WARNING");

    entry.event = "Kestro started.";
    ASSERT_TRUE(ChangeOfEntry(entry, ids, &change, &unknown));
    EXPECT_EQ(change.eventId, 0u);

    entry.event = "File Teleported";
    EXPECT_FALSE(ChangeOfEntry(entry, ids, &change, &unknown));
    EXPECT_EQ(unknown, "File Teleported");
}

// A burst by one process names it alike in each record: the changes share one set of facts
// (the list makes a process's texts once per set), and a record that names another process, or
// none, gets its own.
TEST(ServiceRecord, RecordsNamingOneProcessShareItsFacts) {
    const EventIdOfNameFn ids = [](const QString&) { return std::optional<quint32>(SHCNE_CREATE); };
    const auto entryOf = [](QByteArray pid) {
        return EntryOf(Trusted({{"KESTRO_EVENT", "File Created"},
                                {"KESTRO_PATH", "/a"},
                                {"KESTRO_PID", pid},
                                {"KESTRO_COMM", "cp"}}),
                       "s=1", 1000000);
    };
    LastProcess last;
    Change first, second, other, none;
    QString unknown;
    ASSERT_TRUE(ChangeOfEntry(entryOf("42"), ids, &first, &unknown, &last));
    ASSERT_TRUE(ChangeOfEntry(entryOf("42"), ids, &second, &unknown, &last));
    ASSERT_TRUE(ChangeOfEntry(entryOf("43"), ids, &other, &unknown, &last));
    ServiceEntry unnamed = entryOf("43");
    unnamed.process.clear();
    ASSERT_TRUE(ChangeOfEntry(unnamed, ids, &none, &unknown, &last));
    ASSERT_TRUE(first.process);
    EXPECT_EQ(first.process, second.process);
    ASSERT_TRUE(other.process);
    EXPECT_NE(other.process, first.process);
    EXPECT_EQ(other.process->pid, 43);
    EXPECT_EQ(first.process->pid, 42);
    EXPECT_FALSE(none.process);
}

class ServiceJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString why;
        if (!m_journal.Start(&why))
            GTEST_SKIP() << why.toStdString();
    }

    // Sends one record over the native protocol, as root or as another user, inside.
    void Send(const QByteArray& event, const QByteArray& path, bool asRoot = true) {
        QStringList program{"logger", "--journald"};
        if (!asRoot)
            program =
                QStringList{"setpriv", "--reuid=4243", "--regid=4243", "--clear-groups"} + program;
        QProcess logger;
        m_journal.Run(&logger, program.takeFirst(), program);
        ASSERT_TRUE(logger.waitForStarted(10000));
        logger.write("SYSLOG_IDENTIFIER=Kestro\nMESSAGE=" + event + ": => " + path +
                     "\nKESTRO_LEVEL=INFORMATION\nKESTRO_EVENT=" + event + "\nKESTRO_PATH=" + path +
                     "\n");
        logger.closeWriteChannel();
        ASSERT_TRUE(logger.waitForFinished(10000));
    }
    void Rotate() {
        QProcess journalctl;
        m_journal.Run(&journalctl, "journalctl", {"--rotate"});
        ASSERT_TRUE(journalctl.waitForFinished(30000));
    }
    // Sent and stored: journalctl shows it.
    void WaitStored(const QByteArray& path) {
        ASSERT_TRUE(m_journal.WaitFor(
            [&](const QList<PrivateJournal::Entry>& entries) {
                for (const auto& e : entries)
                    if (e.value("KESTRO_PATH") == path)
                        return true;
                return false;
            },
            {"SYSLOG_IDENTIFIER=Kestro"}));
    }
    // Opens the namespace's system journal.
    void Open(ServiceJournal* reader) {
        ServiceJournal::Opened opened{};
        QString error;
        ASSERT_TRUE(reader->OpenRoot(m_journal.Root(), &opened, &error)) << error.toStdString();
        EXPECT_EQ(opened, ServiceJournal::Opened::Readable);
    }
    // What the reader hands on until it has `count` paths (or a while has passed).
    static QByteArrayList ReadPaths(ServiceJournal* reader, qsizetype count,
                                    std::vector<ServiceEntry>* entries = nullptr,
                                    int timeoutMs = 30000) {
        QByteArrayList paths;
        std::vector<ServiceEntry> read;
        QDeadlineTimer deadline(timeoutMs);
        while (paths.size() < count && !deadline.hasExpired()) {
            // As the program's reader does: read when the descriptor is ready or the journal's
            // time has come, and only then.
            read.clear();
            pollfd fd{reader->Fd(), reader->PollEvents(), 0};
            const int timeout = reader->TimeoutMs();
            const bool due = timeout >= 0 && timeout <= 100;
            if (poll(&fd, 1, due ? timeout : 100) > 0 || due)
                reader->Read(&read, 100);
            for (ServiceEntry& entry : read) {
                paths << entry.path1;
                if (entries)
                    entries->push_back(std::move(entry));
            }
        }
        return paths;
    }

    PrivateJournal m_journal;
};

TEST_F(ServiceJournalTest, HistoryThenLiveAndForgedRecordsNever) {
    for (int i = 1; i <= 5; ++i)
        Send("File Created", "/h" + QByteArray::number(i));
    Send("File Created", "/forged", false);
    WaitStored("/forged");

    ServiceJournal reader;
    Open(&reader);
    reader.Start({}, 3); // the newest three of this boot, oldest first
    EXPECT_EQ(ReadPaths(&reader, 3), QByteArrayList({"/h3", "/h4", "/h5"}));

    Send("File Created", "/live1");
    Send("File Created", "/forged2", false);
    Send("File Created", "/live2");
    EXPECT_EQ(ReadPaths(&reader, 2), QByteArrayList({"/live1", "/live2"}));
}

TEST_F(ServiceJournalTest, GoesOnAfterTheCursorKeepingTheNewest) {
    for (int i = 1; i <= 6; ++i)
        Send("File Created", "/c" + QByteArray::number(i));
    WaitStored("/c6");
    QByteArray cursor;
    {
        ServiceJournal first;
        Open(&first);
        first.Start({}, 100);
        std::vector<ServiceEntry> entries;
        ASSERT_EQ(ReadPaths(&first, 6, &entries).size(), 6);
        cursor = entries[2].cursor; // /c3 was the last saved
    }
    {
        ServiceJournal again;
        Open(&again);
        again.Start(cursor, 100);
        EXPECT_EQ(ReadPaths(&again, 3), QByteArrayList({"/c4", "/c5", "/c6"}));
    }
    {
        ServiceJournal bounded; // a maximum of two lines: the newest two after the cursor
        Open(&bounded);
        bounded.Start(cursor, 2);
        EXPECT_EQ(ReadPaths(&bounded, 2), QByteArrayList({"/c5", "/c6"}));
    }
}

TEST_F(ServiceJournalTest, NothingLostOrTwiceThroughRotationAndARestartOfJournald) {
    Send("File Created", "/r1");
    WaitStored("/r1");
    ServiceJournal reader;
    Open(&reader);
    reader.Start({}, 100);
    QByteArrayList paths = ReadPaths(&reader, 1);

    Send("File Created", "/r2");
    Rotate();
    Send("File Created", "/r3");
    paths += ReadPaths(&reader, 2);

    m_journal.StopJournald();
    QString why;
    ASSERT_TRUE(m_journal.StartJournald(&why)) << why.toStdString();
    Send("File Created", "/r4");
    Rotate();
    Send("File Created", "/r5");
    paths += ReadPaths(&reader, 2);
    EXPECT_EQ(paths, QByteArrayList({"/r1", "/r2", "/r3", "/r4", "/r5"}));
    // And nothing more comes.
    EXPECT_TRUE(ReadPaths(&reader, 1, nullptr, 1000).isEmpty());
}

} // namespace
