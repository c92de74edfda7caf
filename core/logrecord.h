#pragma once

#include "level.h"
#include "processfacts.h"

#include <QDateTime>
#include <QString>
#include <span>

namespace kestro {

// The process behind a record's change as parts of their own. Each(writer) hands each member
// that is known, in order, to writer.Member(json member, journal field, value), the value a
// number or a text, and a process that ended before it could be read, or that runs outside
// this pid namespace, to writer.State("ended" or "outside").
struct ProcessParts {
    const ProcessFacts* facts; // null: the mode cannot tell, or no process made the line

    template <class Writer> void Each(Writer& writer) const {
        if (facts->state == ProcessFacts::State::Outside) {
            writer.State("outside"); // its pid here is 0, which names no process
            return;
        }
        if (facts->pid > 0)
            writer.Member("pid", "KESTRO_PID", facts->pid);
        if (!facts->comm.isEmpty())
            writer.Member("name", "KESTRO_COMM", facts->Name());
        if (!facts->exe.isEmpty())
            writer.Member("exe", "KESTRO_EXE", facts->exe);
        if (facts->uid >= 0)
            writer.Member("uid", "KESTRO_UID", facts->uid);
        if (!facts->user.isEmpty())
            writer.Member("user", "KESTRO_USER", facts->user);
        if (facts->loginUid >= 0)
            writer.Member("loginuid", "KESTRO_LOGINUID", facts->loginUid);
        if (!facts->login.isEmpty())
            writer.Member("login", "KESTRO_LOGIN", facts->login);
        if (!facts->unit.isEmpty())
            writer.Member("unit", "KESTRO_UNIT", facts->unit);
        if (facts->state == ProcessFacts::State::Ended)
            writer.State("ended");
    }
};

// One logged line and the parts it is made of. The line is formatted from the parts once, when
// the record is made by one of its named constructors; every other output formats its own form
// from the same parts (JSON, the syslog datagram, the journal's fields), never by taking the
// line apart: a file name may hold ": " or " => " itself.
struct LogRecord {
    Level level = Level::Information;
    QDateTime time;          // the line's own instant, in local time
    quint32 eventId = 0;     // the change's id; 0 for the start line
    QString event;           // the event's name (empty for an id outside the table), or the
                             // start line's text
    QString items[2];        // escaped as in the line; the second empty unless the event has one
    qsizetype itemCount = 0; // 0 for the start line, which names no item; else 1, or 2
    QString line;            // exactly as in the log file
    qsizetype messageAt = 0; // where the line's message starts, after the level and time stamp
    ProcessRef process;      // the process behind the change, where the scope can tell

    // A change event with the level the rules gave it; the name is the event table's.
    static LogRecord Event(Level level, const QDateTime& time, quint32 eventId,
                           const QString& item1, const QString& item2, ProcessRef process = {});
    // The line a new log begins with: "Kestro started.", INFORMATION.
    static LogRecord Start(const QDateTime& time);
    // That line's text, which is also its event's name in JSON and the journal.
    static QString StartText();

    bool HasItems() const { return itemCount > 0; }
    std::span<const QString> Items() const { return {items, size_t(itemCount)}; }
    // The line without its level and time stamp ("File Created: => /srv/a.txt"), which is what
    // the system log shows: its records have a level and a time of their own.
    QStringView Message() const { return QStringView(line).mid(messageAt); }

    // The parts that JSON and the journal carry, in their order, handed to a writer:
    // Part(json member, journal field, value) for both, JsonPart(json member, value) where the
    // journal has the part already (the line, as MESSAGE). A part added here goes
    // to both outputs; one of a type that a writer cannot write yet does not compile.
    template <class Writer> void WriteParts(Writer& writer) const {
        writer.Part("time", "KESTRO_TIME", time);
        writer.Part("level", "KESTRO_LEVEL", level.Word());
        writer.Part("event", "KESTRO_EVENT", event);
        writer.Part("paths", "KESTRO_PATH", Items());
        writer.JsonPart("line", line);
        writer.Part("process", "KESTRO_PROCESS", ProcessParts{process.get()});
    }
};

// An event's message: its name, then each item after an arrow ("File Renamed: => a => b"); the
// name alone without items. The line and the shortened syslog message are both made by it.
QString EventMessage(const QString& event, std::span<const QString> items);

} // namespace kestro
