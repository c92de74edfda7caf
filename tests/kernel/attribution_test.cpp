// The process behind each change as the fanotify reader names it, on real processes whose
// identity the test knows: every change's process is the one that made it, or is marked
// ended; never another. As root only.

#include "changeevents.h"
#include "kerneltestutil.h"
#include "pathtext.h"

#include <gtest/gtest.h>

#include <QHash>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestro::kernel::test {

namespace {

std::unique_ptr<ChangeMonitor> WatchNaming(const std::string& folder, ProcessNaming naming,
                                           Recorder* rec) {
    WatchScope scope;
    scope.folders << QByteArray::fromStdString(folder);
    scope.method = WatchScope::Method::Fanotify;
    scope.systemSources = false;
    scope.processNaming = naming;
    auto monitor = std::make_unique<ChangeMonitor>(rec->Sink());
    QString summary, error;
    if (!monitor->Start(scope, &summary, &error)) {
        ADD_FAILURE() << "cannot start the monitor: " << error.toStdString();
        return nullptr;
    }
    EXPECT_TRUE(monitor->NamesProcesses());
    return monitor;
}

QString Text(const std::string& path) {
    return PathToText(QByteArray::fromStdString(path));
}

QString ExeOf(const char* path) {
    char real[4096];
    return QString::fromUtf8(realpath(path, real) ? real : path);
}

QString CommOfSelf() {
    char name[32] = {};
    FILE* f = fopen("/proc/self/comm", "r");
    if (f) {
        if (!fgets(name, sizeof name, f))
            name[0] = 0;
        fclose(f);
    }
    return QString::fromUtf8(name).trimmed();
}

class Attribution : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsRoot())
            GTEST_SKIP() << "needs root: fanotify";
    }
};

// A thread of a multi-threaded process counts as its process: the change carries the thread
// group's id, never the thread's.
TEST_F(Attribution, AThreadCountsAsItsProcess) {
    TempTree tree;
    Recorder rec;
    auto monitor = WatchNaming(tree.path(), ProcessNaming::Pidfds, &rec);
    ASSERT_TRUE(monitor);
    const std::string path = tree / "by-thread";
    pid_t tid = 0;
    std::thread([&] {
        tid = gettid();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        close(fd);
    }).join();
    ASSERT_NE(tid, getpid());
    ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, Text(path))) << Describe(rec.Snapshot());
    for (const Change& c : rec.Snapshot()) {
        if (c.item1 != Text(path))
            continue;
        ASSERT_TRUE(c.process);
        EXPECT_EQ(c.process->state, ProcessFacts::State::Known);
        EXPECT_EQ(c.process->pid, getpid());
        EXPECT_EQ(c.process->comm, CommOfSelf());
        EXPECT_EQ(c.process->exe, ExeOf("/proc/self/exe"));
        EXPECT_EQ(c.process->uid, qint64(getuid()));
    }
}

struct ShortLivedCase {
    const char* name;
    ProcessNaming naming;
    int writers;
};

class ShortLived : public Attribution, public ::testing::WithParamInterface<ShortLivedCase> {};

// Many writers that each live only long enough to create one file (a shell's echo): each
// change names its writer, or says that it ended before it could be read; none names another
// process, although pids are given out again all the while.
TEST_P(ShortLived, EachChangeNamesItsWriterOrSaysItEnded) {
    const ShortLivedCase& c = GetParam();
    TempTree tree;
    Recorder rec;
    auto monitor = WatchNaming(tree.path(), c.naming, &rec);
    ASSERT_TRUE(monitor);
    const QString shell = ExeOf("/bin/sh");
    QHash<QString, qint64> writerOf; // path text -> the pid that wrote it
    std::vector<pid_t> running;
    constexpr size_t kAtOnce = 8;
    auto reapOne = [&] {
        int status = 0;
        const pid_t done = waitpid(running.front(), &status, 0);
        ASSERT_EQ(done, running.front());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        running.erase(running.begin());
    };
    for (int i = 0; i < c.writers; ++i) {
        const std::string path = tree / ("f" + std::to_string(i));
        const char* argv[] = {"sh", "-c", "echo x > \"$1\"", "sh", path.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
                  0);
        writerOf.insert(Text(path), pid);
        running.push_back(pid);
        if (running.size() >= kAtOnce)
            reapOne();
    }
    while (!running.empty())
        reapOne();
    // Each file is created and written: two changes each.
    const size_t want = size_t(c.writers) * 2;
    ASSERT_TRUE(
        rec.WaitFor([&](const auto& all) { return all.size() >= want; }, std::chrono::seconds(300)))
        << rec.Snapshot().size() << " of " << want;

    int ended = 0, named = 0, unnamed = 0;
    QStringList wrong;
    for (const Change& change : rec.Snapshot()) {
        const qint64 writer = writerOf.value(change.item1);
        ASSERT_NE(writer, 0) << change.item1.toStdString();
        const ProcessRef& p = change.process;
        if (!p || p->pid != writer || p->state == ProcessFacts::State::Outside) {
            wrong << change.item1 + ": " + (p ? QString::number(p->pid) : QStringLiteral("none"));
            continue;
        }
        if (p->state == ProcessFacts::State::Ended) {
            ++ended;
            EXPECT_TRUE(p->comm.isEmpty() && p->exe.isEmpty());
        } else if (p->comm.isEmpty() && p->exe.isEmpty()) {
            ++unnamed; // ended while it was read, or its pid ran a program later in the batch
        } else if ((p->comm.isEmpty() || p->comm == QLatin1String("sh")) &&
                   (p->exe.isEmpty() || p->exe == shell)) {
            // Part of it may be missing: its exec's record names the program of a writer
            // that had ended by the time its command name was read.
            ++named;
        } else {
            wrong << change.item1 + ": " + p->comm + " " + p->exe;
        }
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.mid(0, 20).join('\n').toStdString();
    std::printf("%d changes of %d short-lived writers (%s): %d named, %d marked ended (%.1f%%), "
                "%d by pid alone\n",
                int(want), c.writers, c.name, named, ended, 100.0 * ended / double(want), unnamed);
}

INSTANTIATE_TEST_SUITE_P(Writers, ShortLived,
                         ::testing::Values(ShortLivedCase{"starttime", ProcessNaming::StartTime,
                                                          10000},
                                           ShortLivedCase{"pidfds", ProcessNaming::Pidfds, 2000}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace

} // namespace kestro::kernel::test
