#pragma once

// The process behind a change, as fanotify names it: each record carries the acting process's
// id and, where the kernel offers it, a pidfd that pins that very process. What /proc tells is
// trusted only while the process is known to be the one that acted; "not known" is a correct
// answer, a wrong name is not.

#include "processfacts.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <list>
#include <memory>

namespace kestro::kernel {

using kestro::ProcessFacts;
using kestro::ProcessRef;

// What a record said of its process besides the pid.
enum : int {
    kNoPidfdReported = -100, // the group asked for none (a kernel before 5.15, or told so)
    kPidfdEnded = -1,        // FAN_NOPIDFD: ended before the record was read
    kPidfdUnknown = -2,      // FAN_EPIDFD: the kernel could not make one
};

// How the file watcher that can (fanotify) names the process behind each change.
// A pidfd in every record costs the reader a quarter more CPU in a burst by one process (the
// kernel makes one per record, which is then looked at and closed); pinning by start time,
// with a pidfd of Kestro's own per process it trusted, costs a twentieth (bench/burst.py
// --attribution). Both never name the wrong process.
enum class ProcessNaming : quint8 {
    StartTime, // by start time, each process trusted held by a pidfd of Kestro's own
    Pidfds,    // pinned by each record's pidfd where the kernel gives one, else by start time
    Off,       // not at all: for the benchmark's measure of what naming costs
};

// Reads /proc/PID of one process, without asking whether it is still the process the caller
// means: the caller pins it first. Each field that cannot be read stays unknown; the names of
// users are not looked up here (see UserName), as the reader thread must never wait for the
// user database.
ProcessFacts ReadProcFacts(qint64 pid);

// The systemd unit or scope of a /proc/PID/cgroup text: the last component of the unified
// hierarchy's path that ends in ".service" or ".scope", else that path.
QByteArray UnitOfCgroup(QByteArrayView cgroupText);

// Whether a file that a process opened to run it is a dynamic loader ("ld-linux-x86-64.so.2",
// "ld-musl-x86_64.so.1"), which an exec opens after the program itself.
bool IsDynamicLoader(QStringView fileName);

// Turns the pid and pidfd of each record into what is known of its process, with a bounded
// cache so that a burst by one process reads /proc once. Reader thread only.
class ProcessResolver {
public:
    static constexpr qsizetype kCapacity = 4096;
    explicit ProcessResolver(qsizetype capacity = kCapacity);
    ~ProcessResolver();
    ProcessResolver(const ProcessResolver&) = delete;
    ProcessResolver& operator=(const ProcessResolver&) = delete;

    // The boot-time clock in ticks, as /proc gives a process's start time.
    static quint64 Now();
    // A read that began at `at` (Now()) found the kernel's queue empty: every record read later
    // was queued after it. So a process that started before it and runs now with a record's pid
    // is the one that acted: that is how a pid is trusted where records carry no pidfd.
    void QueueEmptyAt(quint64 at);
    // The records of one more read follow. Without pidfds, what a pid was resolved to holds for
    // every later record of the same read that gives it: a process found running with the pid
    // after the read, and started before the queue was found empty, had that pid for as long as
    // any record of the read can be old; one not found so means that none of them is known.
    void NewRead() { m_thisRead.clear(); }

    // The process of one change's record. pid 0 means outside this pid namespace. pidfd is the
    // record's descriptor (the caller closes it) or one of the values above.
    ProcessRef Resolve(qint64 pid, int pidfd);

    // A record of this process opening a file to run it (FAN_OPEN_EXEC), its file's path as
    // text: what is cached of the process is forgotten, as it runs another program from now on,
    // and where /proc does not show the executable (another user's process, without
    // CAP_SYS_PTRACE) the file named here is taken: the last of the run of such records that
    // one exec makes (a script's interpreter after the script), a dynamic loader only where it
    // was run itself.
    void Exec(qint64 pid, int pidfd, const QString& file);

    // The facts without what an exec replaces (name and executable): for a change whose
    // process ran another program before its record could have been read.
    static ProcessRef WithoutProgram(const ProcessRef& facts);

    // The key the cache knows a pinned process by (its pidfs inode), or 0 before Linux 6.9.
    static quint64 PidfdKey(int pidfd);

private:
    struct Entry {
        quint64 key;
        ProcessRef facts;
    };
    ProcessRef Lookup(quint64 key);
    void Store(quint64 key, ProcessRef facts);
    void Forget(quint64 key);
    ProcessRef ResolvePinned(qint64 pid, int pidfd);
    ProcessRef ResolveByStartTime(qint64 pid);
    ProcessRef ReadByStartTime(qint64 pid);
    ProcessRef FromHeld(qint64 pid);
    void Hold(qint64 pid, quint64 key, int procDir);
    quint64 StartTimeKey(int procDir, qint64 pid, bool* trusted) const;
    void MarkInExec(quint64 key);
    QString ExecFile(quint64 key) const;

    qsizetype m_capacity;
    bool m_procIsOurs;        // /proc shows this pid namespace: its numbers are the records'
    std::list<Entry> m_order; // most recently used first
    QHash<quint64, std::list<Entry>::iterator> m_byKey;
    // key -> the file its last exec ran, in two generations: the older goes when the newer is
    // full, so a process run long ago keeps its file while few others ran since.
    QHash<quint64, QString> m_execFiles[2];
    QSet<quint64> m_inExec;               // keys whose last record was an exec's
    QHash<qint64, ProcessRef> m_thisRead; // pid -> facts, by start time, for this read
    // Without pidfds in the records: a pidfd of Kestro's own for each of the processes last
    // trusted by start time, so that a later record with the same pid is known to be that
    // process's, while the pidfd shows it runs, without reading /proc again.
    static constexpr qsizetype kHeld = 64;
    struct Held {
        int pidfd;
        quint64 key;
    };
    QHash<qint64, Held> m_held;
    quint64 m_trustBefore = 0; // see QueueEmptyAt
};

} // namespace kestro::kernel
