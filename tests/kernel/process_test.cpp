// The process behind a change: what /proc tells of a process, and when it is trusted. Real
// child processes, pinned by pidfds as fanotify's records pin them.

#include "processinfo.h"
#include "usernames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestro::kernel;

namespace {

int PidfdOpen(pid_t pid) {
    return int(syscall(SYS_pidfd_open, pid, 0));
}

// A child that names itself and waits until it is ended; a zombie until reaped.
class Child {
public:
    explicit Child(const char* name) {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_NAME, name);
            char byte = 1;
            [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte;
        [[maybe_unused]] ssize_t n = read(ready[0], &byte, 1); // named by now
        close(ready[0]);
        m_pidfd = PidfdOpen(m_pid);
    }
    ~Child() {
        End();
        waitpid(m_pid, nullptr, 0);
        close(m_pidfd);
    }
    pid_t Pid() const { return m_pid; }
    int Pidfd() const { return m_pidfd; }
    // Ends it and waits until it has (a zombie: /proc/PID is still there).
    void End() {
        if (m_ended)
            return;
        m_ended = true;
        kill(m_pid, SIGKILL);
        siginfo_t info{};
        waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT);
    }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_ended = false;
};

QByteArray SelfExe() {
    char target[4096];
    const ssize_t n = readlink("/proc/self/exe", target, sizeof target);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

// Clock ticks pass: start times are kept in ticks, so "before" needs one to have passed.
void NextTick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / sysconf(_SC_CLK_TCK) + 5));
}

TEST(ProcessFacts, UnitIsTheLastServiceOrScopeOfTheCgroup) {
    const struct {
        const char* cgroup;
        const char* unit;
    } rows[] = {
        {"0::/system.slice/cron.service", "cron.service"},
        {"0::/user.slice/user-1000.slice/session-3.scope", "session-3.scope"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-term.scope",
         "app-term.scope"},
        {"0::/init.scope", "init.scope"},
        {"0::/machine.slice/box", "/machine.slice/box"},
        {"0::/", "/"},
        {"12:pids:/docker/abc\n0::/system.slice/a.service", "a.service"},
        {"12:pids:/lxc/c1.scope", "c1.scope"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cgroup);
        EXPECT_EQ(UnitOfCgroup(row.cgroup), QByteArray(row.unit));
    }
}

TEST(ProcessFacts, ReadsTheRunningProcess) {
    const ProcessFacts self = ReadProcFacts(getpid());
    EXPECT_EQ(self.pid, getpid());
    EXPECT_EQ(self.exe, QString::fromUtf8(SelfExe()));
    EXPECT_EQ(self.uid, qint64(getuid()));
    EXPECT_FALSE(self.kernelThread);
    EXPECT_FALSE(self.comm.isEmpty());
    EXPECT_FALSE(self.unit.isEmpty());

    // A command name is whatever the process set: kept as bytes, made safe only when shown.
    Child child("a\nb c)");
    const ProcessFacts named = ReadProcFacts(child.Pid());
    EXPECT_EQ(named.comm, QStringLiteral("a\\x0ab c)")); // made safe once, when read
}

TEST(ProcessFacts, KernelThreadHasNoExecutable) {
    QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const ProcessFacts facts = ReadProcFacts(pid);
        if (!facts.kernelThread)
            continue;
        EXPECT_TRUE(facts.exe.isEmpty());
        EXPECT_FALSE(facts.comm.isEmpty());
        return;
    }
    GTEST_SKIP() << "no kernel thread is visible in this pid namespace";
}

TEST(ProcessResolver, PinnedProcessIsReadOnceAndEndedOneKeepsOnlyWhatThePidfdTold) {
    ProcessResolver resolver;
    Child running("writer");
    if (ProcessResolver::PidfdKey(running.Pidfd()) == 0)
        GTEST_SKIP() << "pidfds have no inode of their own before Linux 6.9";
    const ProcessRef first = resolver.Resolve(running.Pid(), running.Pidfd());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, ProcessFacts::State::Known);
    EXPECT_EQ(first->pid, running.Pid());
    EXPECT_EQ(first->comm, QStringLiteral("writer"));
    EXPECT_EQ(first->exe, QString::fromUtf8(SelfExe()));
    EXPECT_EQ(first->uid, qint64(getuid()));
    EXPECT_EQ(resolver.Resolve(running.Pid(), running.Pidfd()), first); // cached

    // A process that ended before it was read: /proc/PID (a zombie) may still answer, but
    // nothing says it is the same process, so only the pidfd's word is kept.
    Child gone("gone");
    gone.End();
    const ProcessRef ended = resolver.Resolve(gone.Pid(), gone.Pidfd());
    EXPECT_EQ(ended->state, ProcessFacts::State::Ended);
    EXPECT_EQ(ended->pid, gone.Pid());
    EXPECT_TRUE(ended->comm.isEmpty());
    EXPECT_TRUE(ended->exe.isEmpty());

    EXPECT_EQ(resolver.Resolve(running.Pid(), kPidfdEnded)->state, ProcessFacts::State::Ended);
    const ProcessRef outside = resolver.Resolve(0, kPidfdEnded);
    EXPECT_EQ(outside->state, ProcessFacts::State::Outside);
    EXPECT_EQ(outside->pid, 0);
    const ProcessRef unknown = resolver.Resolve(running.Pid(), kPidfdUnknown);
    EXPECT_EQ(unknown->state, ProcessFacts::State::Known);
    EXPECT_EQ(unknown->pid, running.Pid());
    EXPECT_TRUE(unknown->comm.isEmpty());
}

TEST(ProcessResolver, ExecForgetsTheCachedProgram) {
    Child child("before");
    if (ProcessResolver::PidfdKey(child.Pidfd()) == 0)
        GTEST_SKIP() << "pidfds have no inode of their own before Linux 6.9";
    ProcessResolver resolver;
    const ProcessRef before = resolver.Resolve(child.Pid(), child.Pidfd());
    EXPECT_EQ(before->comm, QStringLiteral("before"));
    resolver.Exec(child.Pid(), child.Pidfd(), QStringLiteral("/usr/bin/next"));
    prctl(PR_SET_NAME, "test-main"); // unchanged in the child: only its re-reading is seen
    const ProcessRef after = resolver.Resolve(child.Pid(), child.Pidfd());
    EXPECT_NE(after, before); // read anew
    EXPECT_EQ(resolver.Resolve(child.Pid(), child.Pidfd()), after);

    // A change whose process ran another program before it could be read keeps its ids.
    const ProcessRef unnamed = ProcessResolver::WithoutProgram(after);
    EXPECT_TRUE(unnamed->comm.isEmpty());
    EXPECT_TRUE(unnamed->exe.isEmpty());
    EXPECT_EQ(unnamed->pid, child.Pid());
    EXPECT_EQ(unnamed->uid, after->uid);
    EXPECT_EQ(unnamed->unit, after->unit);
}

TEST(ProcessResolver, DynamicLoadersAreKnownByName) {
    for (const char* loader : {"ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1",
                               "ld-musl-x86_64.so.1", "ld64.so.2", "ld.so"})
        EXPECT_TRUE(IsDynamicLoader(QString::fromLatin1(loader))) << loader;
    for (const char* program : {"ldd", "ldconfig", "python3", "libc.so.6", "sold"})
        EXPECT_FALSE(IsDynamicLoader(QString::fromLatin1(program))) << program;
}

TEST(ProcessResolver, CacheIsBoundedLeastRecentlyUsedFirst) {
    Child a("a"), b("b"), c("c");
    if (ProcessResolver::PidfdKey(a.Pidfd()) == 0)
        GTEST_SKIP() << "pidfds have no inode of their own before Linux 6.9";
    ProcessResolver resolver(2);
    const ProcessRef ra = resolver.Resolve(a.Pid(), a.Pidfd());
    const ProcessRef rb = resolver.Resolve(b.Pid(), b.Pidfd());
    EXPECT_EQ(resolver.Resolve(a.Pid(), a.Pidfd()), ra); // a is the most recent now
    resolver.Resolve(c.Pid(), c.Pidfd());                // b goes
    EXPECT_EQ(resolver.Resolve(a.Pid(), a.Pidfd()), ra);
    EXPECT_NE(resolver.Resolve(b.Pid(), b.Pidfd()), rb);
}

// Without pidfds, a pid is trusted only for a process that ran already when a read found the
// queue empty before the record was read: one started since may have taken the writer's pid.
TEST(ProcessResolver, WithoutPidfdsAProcessStartedSinceTheQueueWasEmptiedIsNotTrusted) {
    ProcessResolver resolver;
    NextTick();
    resolver.QueueEmptyAt(ProcessResolver::Now());
    NextTick();
    Child late("late");
    NextTick();
    const ProcessRef doubted = resolver.Resolve(late.Pid(), kNoPidfdReported);
    EXPECT_EQ(doubted->state, ProcessFacts::State::Ended);
    EXPECT_TRUE(doubted->comm.isEmpty());

    resolver.QueueEmptyAt(ProcessResolver::Now()); // it ran before the queue was read empty
    const ProcessRef trusted = resolver.Resolve(late.Pid(), kNoPidfdReported);
    EXPECT_EQ(trusted->state, ProcessFacts::State::Known);
    EXPECT_EQ(trusted->comm, QStringLiteral("late"));
    EXPECT_EQ(resolver.Resolve(late.Pid(), kNoPidfdReported), trusted); // cached by start time
}

TEST(UserNames, NamesKnownUsersAndNotOthers) {
    EXPECT_EQ(UserName(0), QStringLiteral("root"));
    EXPECT_EQ(UserName(0), QStringLiteral("root")); // cached
    EXPECT_TRUE(UserName(3999999).isEmpty());
    EXPECT_TRUE(UserName(-1).isEmpty());
}

} // namespace
