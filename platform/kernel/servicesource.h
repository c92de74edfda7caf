#pragma once

// The system service's lines as changes: a window for the service (--service) reads them back
// from the system journal in place of watching the file system itself.

#include "servicejournal.h"
#include "watchsource.h"

#include <functional>
#include <optional>

namespace kestro::kernel {

// The id of an event by the name the service wrote (0 for its start line), none for a name
// this program does not know; the program's event table answers.
using EventIdOfNameFn = std::function<std::optional<quint32>(const QString& name)>;

// The facts of the process the last record named. The records of a burst by one process name it
// alike and share one set of facts, as the changes of the kernel's own sources do: the list
// then makes its texts once.
struct LastProcess {
    ServiceProcess fields;
    ProcessRef facts;
};

// Makes the change of one record. The paths and the process's texts are the service's own,
// escaped already, and are taken as they are; a text that could still break a line (a control
// character, bytes that are not UTF-8: never from this program's service) is escaped here.
// The record of records the service could not send becomes a WARNING change of the whole
// file system, as the program's own lost changes do. False for an event the program does not
// know (*unknown gets its name). With last, a record that names the process the one before named
// shares its facts.
bool ChangeOfEntry(const ServiceEntry& entry, const EventIdOfNameFn& eventIdOf, Change* change,
                   QString* unknown, LastProcess* last = nullptr);

class ServiceSource : public WatchSource {
public:
    ServiceSource(EventIdOfNameFn eventIdOf, NoticeFn notice);

    // Opens the local system journal. False with *error where it cannot be opened, or where
    // journal files of the system exist but none may be read by this user (*denied then).
    bool Open(bool* denied, QString* error);
    // Where reading begins (see ServiceJournal::Start).
    void Start(const QByteArray& cursor, int newest) { m_journal.Start(cursor, newest); }
    size_t HistoryLeft() const { return m_journal.HistoryLeft(); }

    int Fd() const override { return m_journal.Fd(); }
    short PollEvents() const override { return m_journal.PollEvents(); }
    void OnReady(Changes* out) override { ReadSome(out); }
    // 0 while records are waiting to be read: a round reads a bounded number of them.
    int TimeoutMs() const override { return m_more ? 0 : m_journal.TimeoutMs(); }
    void OnTimeout(Changes* out) override { ReadSome(out); }

private:
    void ReadSome(Changes* out);

    ServiceJournal m_journal;
    EventIdOfNameFn m_eventIdOf;
    NoticeFn m_notice;
    LastProcess m_lastProcess;
    bool m_more = false;
    bool m_unknownSaid = false;
};

} // namespace kestro::kernel
