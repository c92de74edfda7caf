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
    kNoPidfdReported = -100, // the group asked for none (a kernel before 5.15)
    kPidfdEnded = -1,        // FAN_NOPIDFD: ended before the record was read
    kPidfdUnknown = -2,      // FAN_EPIDFD: the kernel could not make one
};

// Reads /proc/PID of one process, without asking whether it is still the process the caller
// means: the caller pins it first. Each field that cannot be read stays unknown; the names of
// users are not looked up here (see UserName), as the reader thread must never wait for the
// user database.
ProcessFacts ReadProcFacts(qint64 pid);

// The systemd unit or scope of a /proc/PID/cgroup text: the last component of the unified
// hierarchy's path that ends in ".service" or ".scope", else that path.
QByteArray UnitOfCgroup(QByteArrayView cgroupText);

// Turns the pid and pidfd of each record into what is known of its process, with a bounded
// cache so that a burst by one process reads /proc once. Reader thread only.
class ProcessResolver {
public:
    static constexpr qsizetype kCapacity = 4096;
    explicit ProcessResolver(qsizetype capacity = kCapacity);

    // The reader has read the kernel's queue empty and is about to resolve what it read.
    // Every record of the batch was queued after the batch before it was read empty, so a
    // process that ran already then and runs still is the one its pid names in any record of
    // this batch: that is how a pid is trusted where records carry no pidfd.
    void BeginBatch();

    // The process of one record. pid 0 means outside this pid namespace. pidfd is the
    // record's descriptor (the caller closes it) or one of the values above. execFollows: a
    // record read in the same batch says that this process ran another program after this
    // change, so /proc would name the new one: its name and executable are left unknown.
    ProcessRef Resolve(qint64 pid, int pidfd, bool execFollows = false);

    // A record of this process opening a file to run it (FAN_OPEN_EXEC): what is cached of
    // it is forgotten, and where /proc does not show the executable (another user's process,
    // without CAP_SYS_PTRACE) the file named here is taken. Only the first such record of a
    // process in a batch counts: an exec opens the program's interpreter after the program.
    void Exec(qint64 pid, int pidfd, const QByteArray& file);

    // The key the cache knows a pinned process by (its pidfs inode), or 0; for tests.
    static quint64 PidfdKey(int pidfd);

private:
    struct Entry {
        quint64 key;
        ProcessRef facts;
    };
    ProcessRef Lookup(quint64 key);
    void Store(quint64 key, ProcessRef facts);
    ProcessRef ResolvePinned(qint64 pid, int pidfd, bool execFollows);
    ProcessRef ResolveByStartTime(qint64 pid, bool execFollows);

    qsizetype m_capacity;
    std::list<Entry> m_order; // most recently used first
    QHash<quint64, std::list<Entry>::iterator> m_byKey;
    QHash<quint64, QString> m_execFiles; // key -> the file its last exec named
    QSet<quint64> m_execThisBatch;       // keys whose exec this batch has seen
    quint64 m_lastEmptied = 0;           // boot time, in clock ticks, of the last batch
    quint64 m_trustBefore = 0;           // ... and of the one before it
};

} // namespace kestro::kernel
