#include "processinfo.h"

#include "pathtext.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/types.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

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

quint64 BootTicksNow() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long hz = sysconf(_SC_CLK_TCK);
    return quint64(now.tv_sec) * quint64(hz) + quint64(now.tv_nsec) / (1000000000ull / quint64(hz));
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

ProcessFacts ReadProcFacts(qint64 pid) {
    ProcessFacts facts;
    facts.pid = pid;
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return facts;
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
    close(dir);
    return facts;
}

ProcessResolver::ProcessResolver(qsizetype capacity)
    : m_capacity(capacity), m_lastEmptied(BootTicksNow()) {
    m_trustBefore = m_lastEmptied;
}

void ProcessResolver::BeginBatch() {
    m_trustBefore = m_lastEmptied;
    m_lastEmptied = BootTicksNow();
    m_execThisBatch.clear();
}

quint64 ProcessResolver::PidfdKey(int pidfd) {
    struct statfs fs {};
    struct stat st {};
    if (fstatfs(pidfd, &fs) != 0 || fs.f_type != kPidfsMagic || fstat(pidfd, &st) != 0)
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
    if (const auto found = m_byKey.constFind(key); found != m_byKey.cend()) {
        m_order.erase(*found);
        m_byKey.remove(key);
    }
    m_order.push_front({key, std::move(facts)});
    m_byKey.insert(key, m_order.begin());
    while (m_order.size() > size_t(m_capacity)) {
        m_byKey.remove(m_order.back().key);
        m_execFiles.remove(m_order.back().key);
        m_order.pop_back();
    }
}

ProcessRef ProcessResolver::Resolve(qint64 pid, int pidfd, bool execFollows) {
    if (pid <= 0) {
        auto outside = std::make_shared<ProcessFacts>();
        outside->state = ProcessFacts::State::Outside;
        return outside;
    }
    if (pidfd >= 0)
        return ResolvePinned(pid, pidfd, execFollows);
    if (pidfd == kPidfdEnded)
        return EndedAs(pid);
    if (pidfd == kPidfdUnknown) {
        auto facts = std::make_shared<ProcessFacts>();
        facts->pid = pid;
        return facts;
    }
    return ResolveByStartTime(pid, execFollows);
}

ProcessRef ProcessResolver::ResolvePinned(qint64 pid, int pidfd, bool execFollows) {
    const quint64 key = PidfdKey(pidfd);
    if (key != 0 && !execFollows) {
        if (ProcessRef cached = Lookup(key))
            return cached;
    }
    // The pidfd's own word first: it holds even once the process has ended.
    qint64 uid = -1;
    PidfdInfo info{};
    info.mask = kPidfdInfoCreds;
    if (ioctl(pidfd, kPidfdGetInfo, &info) == 0 && (info.mask & kPidfdInfoCreds))
        uid = info.ruid;
    auto facts = std::make_shared<ProcessFacts>(ReadProcFacts(pid));
    // Read while it ran: then /proc/PID was this process all along.
    if (!StillRuns(pidfd)) {
        ProcessRef ended = EndedAs(pid, uid);
        Store(key, ended);
        return ended;
    }
    if (uid >= 0)
        facts->uid = uid;
    if (facts->exe.isEmpty() && !facts->kernelThread)
        facts->exe = m_execFiles.value(key);
    if (execFollows) {
        facts->comm.clear();
        facts->exe.clear();
        return facts;
    }
    Store(key, facts);
    return facts;
}

ProcessRef ProcessResolver::ResolveByStartTime(qint64 pid, bool execFollows) {
    QByteArray stat;
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[1024];
        const ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        if (n > 0)
            stat = QByteArray(buf, n);
    }
    const quint64 started = StartTime(StatFields(stat));
    // Started after the queue was last read empty: it may have taken the pid of the process
    // that acted, which ended meanwhile.
    if (started == 0 || started >= m_trustBefore)
        return EndedAs(pid);
    const quint64 key = kStartTimeKey | (started << 22) | quint64(pid);
    if (!execFollows) {
        if (ProcessRef cached = Lookup(key))
            return cached;
    }
    auto facts = std::make_shared<ProcessFacts>(ReadProcFacts(pid));
    if (execFollows) {
        facts->comm.clear();
        facts->exe.clear();
        return facts;
    }
    Store(key, facts);
    return facts;
}

void ProcessResolver::Exec(qint64 pid, int pidfd, const QByteArray& file) {
    quint64 key = pidfd >= 0 ? PidfdKey(pidfd) : 0;
    if (key == 0) {
        // Without a pidfd the process is known by its start time, which an exec keeps.
        for (const Entry& entry : m_order) {
            if ((entry.key & kStartTimeKey) && qint64(entry.key & ((1u << 22) - 1)) == pid)
                key = entry.key;
        }
    }
    if (key == 0 || m_execThisBatch.contains(key))
        return;
    m_execThisBatch.insert(key);
    if (const auto found = m_byKey.constFind(key); found != m_byKey.cend()) {
        m_order.erase(*found);
        m_byKey.remove(key);
    }
    m_execFiles.insert(key, PathToText(file));
    if (m_execFiles.size() > m_capacity)
        m_execFiles.clear();
}

} // namespace kestro::kernel
