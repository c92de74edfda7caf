#include "processinfo.h"

#include "pathtext.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/types.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace kestro::kernel {

namespace {

// PIDFD_GET_INFO (Linux 6.13): the process's ids and credentials straight from its pidfd.
// Declared here, as the C library's headers of older systems do not have it.
struct PidfdInfo {
    __u64 mask;
    __u64 cgroupid;
    __u32 pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    __s32 exitCode;
};
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr __u64 kPidfdInfoCreds = 1u << 1;
// pidfs (Linux 6.9) gives each process an inode number of its own for the life of the system.
constexpr long kPidfsMagic = 0x50494446;
constexpr unsigned kKernelThreadFlag = 0x00200000; // PF_KTHREAD
constexpr quint64 kStartTimeKey = quint64(1) << 63;
constexpr int kPidBits = 22; // PID_MAX_LIMIT is 2^22
constexpr qsizetype kExecFilesPerGeneration = 16384;

bool ReadAt(int dirFd, const char* name, QByteArray* text) {
    const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    text->clear();
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text->append(buf, n);
        if (text->size() > 65536)
            break;
    }
    close(fd);
    return true;
}

int OpenProcDir(qint64 pid) {
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    return open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The fields of /proc/PID/stat after the command name, which may itself hold blanks and
// parentheses: the name ends at the last ')'.
QList<QByteArray> StatFields(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
}

// Field 22 of /proc/PID/stat (index 19 after the name): clock ticks after boot.
quint64 StartTime(const QList<QByteArray>& fields) {
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// Still the process the pidfd pins: a pidfd becomes readable once its process has ended.
bool StillRuns(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

ProcessRef EndedAs(qint64 pid, qint64 uid = -1) {
    auto facts = std::make_shared<ProcessFacts>();
    facts->state = ProcessFacts::State::Ended;
    facts->pid = pid;
    facts->uid = uid;
    return facts;
}

// Whether /proc shows the pid namespace this process runs in, whose numbers the records give:
// one mounted by another namespace would name other processes by the same numbers.
bool ProcShowsOwnNamespace() {
    char link[32];
    const ssize_t n = readlink("/proc/self", link, sizeof link - 1);
    return n > 0 && QByteArray(link, n).toLongLong() == qint64(getpid());
}

// Reads what /proc tells of one process through its folder, opened once: if the process ends
// meanwhile, the reads fail rather than show another that took its pid.
ProcessFacts ReadProcFactsAt(int dir, qint64 pid) {
    ProcessFacts facts;
    facts.pid = pid;
    QByteArray text;
    if (ReadAt(dir, "comm", &text))
        facts.comm = PathToText(text.endsWith('\n') ? text.chopped(1) : text);
    if (ReadAt(dir, "stat", &text)) {
        const QList<QByteArray> fields = StatFields(text);
        facts.kernelThread = fields.size() > 6 && (fields[6].toUInt() & kKernelThreadFlag);
    }
    if (ReadAt(dir, "status", &text)) {
        const qsizetype at = text.indexOf("\nUid:\t");
        if (at >= 0)
            facts.uid = text.mid(at + 6, text.indexOf('\t', at + 6) - at - 6).toLongLong();
    }
    if (ReadAt(dir, "loginuid", &text)) {
        bool ok = false;
        const quint32 login = text.trimmed().toUInt(&ok);
        facts.loginUid = ok && login != quint32(-1) ? qint64(login) : -1;
    }
    if (ReadAt(dir, "cgroup", &text))
        facts.unit = PathToText(UnitOfCgroup(text.trimmed()));
    if (!facts.kernelThread) {
        char target[PATH_MAX + 1];
        const ssize_t n = readlinkat(dir, "exe", target, PATH_MAX);
        if (n > 0)
            facts.exe = PathToText(QByteArray(target, n));
    }
    return facts;
}

} // namespace

QByteArray UnitOfCgroup(QByteArrayView cgroupText) {
    QByteArray path;
    for (const QByteArray& line : cgroupText.toByteArray().split('\n')) {
        if (line.startsWith("0::")) { // the unified hierarchy
            path = line.mid(3);
            break;
        }
        if (path.isEmpty() && line.count(':') >= 2)
            path = line.mid(line.indexOf(':', line.indexOf(':') + 1) + 1);
    }
    const QList<QByteArray> parts = path.split('/');
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (part->endsWith(".service") || part->endsWith(".scope"))
            return *part;
    }
    return path;
}

bool IsDynamicLoader(QStringView fileName) {
    return fileName.startsWith(u"ld") && fileName.contains(u".so");
}

ProcessFacts ReadProcFacts(qint64 pid) {
    const int dir = OpenProcDir(pid);
    if (dir < 0) {
        ProcessFacts facts;
        facts.pid = pid;
        return facts;
    }
    ProcessFacts facts = ReadProcFactsAt(dir, pid);
    close(dir);
    return facts;
}

ProcessResolver::ProcessResolver(qsizetype capacity)
    : m_capacity(capacity), m_procIsOurs(ProcShowsOwnNamespace()), m_trustBefore(Now()) {
}

quint64 ProcessResolver::Now() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto hz = quint64(sysconf(_SC_CLK_TCK));
    return quint64(now.tv_sec) * hz + quint64(now.tv_nsec) / (1000000000ull / hz);
}

ProcessResolver::~ProcessResolver() {
    for (const Held& held : std::as_const(m_held))
        close(held.pidfd);
}

void ProcessResolver::QueueEmptyAt(quint64 at) {
    m_trustBefore = std::max(m_trustBefore, at);
    m_thisRead.clear();
}

quint64 ProcessResolver::PidfdKey(int pidfd) {
    // Whether pidfds live in pidfs is the kernel's, asked once.
    static const bool pidfs = [] {
        const int self = int(syscall(SYS_pidfd_open, getpid(), 0));
        struct statfs fs {};
        const bool is = self >= 0 && fstatfs(self, &fs) == 0 && fs.f_type == kPidfsMagic;
        if (self >= 0)
            close(self);
        return is;
    }();
    struct stat st {};
    if (!pidfs || fstat(pidfd, &st) != 0)
        return 0;
    return quint64(st.st_ino) & ~kStartTimeKey;
}

ProcessRef ProcessResolver::Lookup(quint64 key) {
    const auto found = m_byKey.constFind(key);
    if (found == m_byKey.cend())
        return {};
    m_order.splice(m_order.begin(), m_order, *found);
    return m_order.front().facts;
}

void ProcessResolver::Store(quint64 key, ProcessRef facts) {
    if (key == 0)
        return;
    Forget(key);
    m_order.push_front({key, std::move(facts)});
    m_byKey.insert(key, m_order.begin());
    while (m_order.size() > size_t(m_capacity)) {
        m_byKey.remove(m_order.back().key);
        m_order.pop_back();
    }
}

void ProcessResolver::Forget(quint64 key) {
    if (const auto found = m_byKey.constFind(key); found != m_byKey.cend()) {
        m_order.erase(*found);
        m_byKey.erase(found);
    }
}

QString ProcessResolver::ExecFile(quint64 key) const {
    const auto newer = m_execFiles[0].constFind(key);
    return newer != m_execFiles[0].cend() ? *newer : m_execFiles[1].value(key);
}

ProcessRef ProcessResolver::Resolve(qint64 pid, int pidfd) {
    if (pid <= 0) {
        auto outside = std::make_shared<ProcessFacts>();
        outside->state = ProcessFacts::State::Outside;
        return outside;
    }
    if (pidfd >= 0)
        return ResolvePinned(pid, pidfd);
    if (pidfd == kPidfdEnded)
        return EndedAs(pid);
    if (pidfd == kPidfdUnknown || !m_procIsOurs) {
        auto facts = std::make_shared<ProcessFacts>();
        facts->pid = pid;
        return facts;
    }
    return ResolveByStartTime(pid);
}

ProcessRef ProcessResolver::ResolvePinned(qint64 pid, int pidfd) {
    const quint64 key = PidfdKey(pidfd);
    m_inExec.remove(key); // it did something else since its last exec
    if (ProcessRef cached = key != 0 ? Lookup(key) : ProcessRef())
        return cached;
    // The pidfd's own word first: it holds even once the process has ended.
    qint64 uid = -1;
    PidfdInfo info{};
    info.mask = kPidfdInfoCreds;
    if (ioctl(pidfd, kPidfdGetInfo, &info) == 0 && (info.mask & kPidfdInfoCreds))
        uid = info.ruid;
    auto facts = std::make_shared<ProcessFacts>();
    facts->pid = pid;
    if (m_procIsOurs)
        *facts = ReadProcFacts(pid);
    // Read while it ran: then /proc/PID was this process all along.
    if (!StillRuns(pidfd)) {
        ProcessRef ended = EndedAs(pid, uid);
        Store(key, ended);
        return ended;
    }
    if (uid >= 0)
        facts->uid = uid;
    if (facts->exe.isEmpty() && !facts->kernelThread)
        facts->exe = ExecFile(key);
    Store(key, facts);
    return facts;
}

// The key of the process that has the pid now, read through its /proc folder (0 where there
// is none). It is the one a record read since names only if it started before the queue was
// last found empty (*trusted): one that started since may have taken the pid of the process
// that acted, which ended.
quint64 ProcessResolver::StartTimeKey(int procDir, qint64 pid, bool* trusted) const {
    *trusted = false;
    QByteArray stat;
    if (procDir < 0 || !ReadAt(procDir, "stat", &stat))
        return 0;
    const quint64 started = StartTime(StatFields(stat));
    if (started == 0)
        return 0;
    *trusted = started < m_trustBefore;
    return kStartTimeKey | (started << kPidBits) | quint64(pid);
}

ProcessRef ProcessResolver::ResolveByStartTime(qint64 pid) {
    if (const auto seen = m_thisRead.constFind(pid); seen != m_thisRead.cend())
        return *seen;
    ProcessRef facts = FromHeld(pid);
    if (!facts)
        facts = ReadByStartTime(pid);
    m_thisRead.insert(pid, facts);
    return facts;
}

// The process last trusted with this pid, if it still runs: it had the pid before the queue
// was found empty then, so every record read since that gives the pid is its. Null where it
// ended, or where the cache let its facts go or its exec made it forget them: read again.
ProcessRef ProcessResolver::FromHeld(qint64 pid) {
    const auto held = m_held.find(pid);
    if (held == m_held.end())
        return {};
    if (!StillRuns(held->pidfd)) {
        close(held->pidfd);
        m_held.erase(held);
        return {};
    }
    m_inExec.remove(held->key);
    return Lookup(held->key);
}

// Takes a pidfd of the trusted process read through procDir. It is that process's only if that
// one still runs once the pidfd is made: reads through its folder fail once it has ended, and
// its pid is not given again before.
void ProcessResolver::Hold(qint64 pid, quint64 key, int procDir) {
    const int pidfd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (pidfd < 0)
        return;
    bool trusted = false;
    if (StartTimeKey(procDir, pid, &trusted) != key) {
        close(pidfd);
        return;
    }
    if (m_held.size() >= kHeld) {
        for (const Held& held : std::as_const(m_held))
            close(held.pidfd);
        m_held.clear();
    }
    if (const auto old = m_held.constFind(pid); old != m_held.cend())
        close(old->pidfd);
    m_held.insert(pid, {pidfd, key});
}

ProcessRef ProcessResolver::ReadByStartTime(qint64 pid) {
    const int dir = OpenProcDir(pid);
    bool trusted = false;
    const quint64 key = StartTimeKey(dir, pid, &trusted);
    if (!trusted) {
        if (dir >= 0)
            close(dir);
        return EndedAs(pid);
    }
    m_inExec.remove(key);
    ProcessRef facts = Lookup(key);
    if (!facts) {
        auto read = std::make_shared<ProcessFacts>(ReadProcFactsAt(dir, pid));
        if (read->exe.isEmpty() && !read->kernelThread)
            read->exe = ExecFile(key);
        facts = read;
        Store(key, facts);
    }
    Hold(pid, key, dir);
    close(dir);
    return facts;
}

void ProcessResolver::Exec(qint64 pid, int pidfd, const QString& file) {
    m_thisRead.remove(pid); // it runs another program from here on
    quint64 key = 0;
    if (pidfd >= 0) {
        key = PidfdKey(pidfd);
    } else if (pidfd == kNoPidfdReported && pid > 0 && m_procIsOurs) {
        // Without a pidfd the process is known by its start time, which an exec keeps.
        const int dir = OpenProcDir(pid);
        bool trusted = false;
        key = StartTimeKey(dir, pid, &trusted);
        if (dir >= 0)
            close(dir);
        if (key != 0 && !trusted) {
            // Perhaps the process that ran the program, perhaps one that took its pid: its
            // program stays unknown, but the loader that the rest of this exec opens (read
            // once the process is trusted) must not pass for its program.
            MarkInExec(key);
            return;
        }
    }
    if (key == 0)
        return; // ended already (or cannot be told apart): never asked of again
    Forget(key);
    const bool firstOfRun = !m_inExec.contains(key);
    const QStringView name = QStringView(file).mid(file.lastIndexOf(u'/') + 1);
    if (!firstOfRun && !file.isEmpty() && IsDynamicLoader(name))
        return; // the loader of the program just named
    MarkInExec(key);
    m_execFiles[1].remove(key);
    if (file.isEmpty()) { // a program of no known path: no earlier one stands in for it
        m_execFiles[0].remove(key);
        return;
    }
    if (m_execFiles[0].size() >= kExecFilesPerGeneration)
        m_execFiles[1] = std::exchange(m_execFiles[0], {});
    m_execFiles[0].insert(key, file);
}

void ProcessResolver::MarkInExec(quint64 key) {
    if (m_inExec.size() >= 4 * m_capacity)
        m_inExec.clear();
    m_inExec.insert(key);
}

ProcessRef ProcessResolver::WithoutProgram(const ProcessRef& facts) {
    if (!facts || facts->state != ProcessFacts::State::Known ||
        (facts->comm.isEmpty() && facts->exe.isEmpty()))
        return facts;
    auto stripped = std::make_shared<ProcessFacts>(*facts);
    stripped->comm.clear();
    stripped->exe.clear();
    stripped->kernelThread = false;
    return stripped;
}

} // namespace kestro::kernel
