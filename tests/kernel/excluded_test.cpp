// Folders left out, on real files: a change is judged by the path it had when it happened,
// and an exclusion means the folder it named at the start, whatever links are made later.
#include "changeevents.h"
#include "kerneltestutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using kestro::kernel::Change;
using kestro::kernel::ChangeMonitor;
using kestro::kernel::WatchScope;
using namespace kestro::kernel::test;

namespace {

using Method = WatchScope::Method;

std::unique_ptr<ChangeMonitor> WatchExcluding(const std::string& folder, Method method,
                                              const std::vector<std::string>& excluded,
                                              Recorder* rec) {
    WatchScope scope;
    scope.folders.push_back(QByteArray::fromStdString(folder));
    for (const std::string& path : excluded)
        scope.excluded.push_back(QByteArray::fromStdString(path));
    scope.method = method;
    scope.systemSources = false;
    auto monitor = std::make_unique<ChangeMonitor>(rec->Sink());
    QString summary, error;
    if (!monitor->Start(scope, &summary, &error)) {
        ADD_FAILURE() << "cannot start the monitor: " << error.toStdString();
        return nullptr;
    }
    return monitor;
}

void WriteAt(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, "secret", 6), 6);
    close(fd);
}

// Waits for a file made last, so that everything before it has been delivered.
std::vector<Change> TakeUpTo(const std::string& marker, Recorder* rec) {
    WriteAt(marker);
    EXPECT_TRUE(rec->WaitForChange(SHCNE_CREATE, QString::fromStdString(marker)))
        << Describe(rec->Snapshot());
    return rec->Take();
}

bool Names(const std::vector<Change>& changes, const std::string& path) {
    const QString text = QString::fromStdString(path);
    return std::any_of(changes.begin(), changes.end(),
                       [&](const Change& c) { return c.item1 == text || c.item2 == text; });
}

// A process writes into a folder and at once moves the folder: the reader sees the write's
// record only after the move, with a handle of a folder it has never looked up.
struct MoveCase {
    const char* what;
    const char* from; // where the folder is when the file is written, %d for the round
    const char* to;   // where it is moved at once
    bool logged;      // whether the write is logged, under the path it had
};
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.what;
}

class MovedAtOnce : public ::testing::TestWithParam<MoveCase> {};

std::string Round(const char* pattern, int round) {
    return QString::fromLatin1(pattern).arg(round).toStdString();
}

TEST_P(MovedAtOnce, TheWriteKeepsThePathItHadWhenItHappened) {
    if (!IsRoot())
        GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    const MoveCase& c = GetParam();
    constexpr int kRounds = 50;
    TempTree w;
    ASSERT_EQ(mkdir((w / "ex").c_str(), 0755), 0);
    // Made before the start, so that the reader knows none of these folders.
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(mkdir((w / Round(c.from, i)).c_str(), 0755), 0);
        ASSERT_EQ(mkdir((w / Round(c.from, i) + "/sub").c_str(), 0755), 0);
    }
    Recorder rec;
    auto monitor = WatchExcluding(w.path(), Method::Fanotify, {w / "ex"}, &rec);
    ASSERT_TRUE(monitor);
    for (int i = 0; i < kRounds; ++i) {
        WriteAt(w / Round(c.from, i) + "/sub/secret");
        ASSERT_EQ(rename((w / Round(c.from, i)).c_str(), (w / Round(c.to, i)).c_str()), 0);
    }
    const std::vector<Change> got = TakeUpTo(w / "zz-end", &rec);
    int wrong = 0;
    for (int i = 0; i < kRounds; ++i) {
        const bool at = Names(got, w / Round(c.from, i) + "/sub/secret");
        const bool after = Names(got, w / Round(c.to, i) + "/sub/secret");
        wrong += at != c.logged || after;
    }
    EXPECT_EQ(wrong, 0) << "rounds of " << kRounds << " with the write missing or misplaced"
                        << Describe(got);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, MovedAtOnce,
    ::testing::Values(MoveCase{"IntoTheExcludedFolder", "pre%1", "ex/pre%1", true},
                      MoveCase{"WithinTheScope", "pre%1", "post%1", true},
                      MoveCase{"OutOfTheExcludedFolder", "ex/pre%1", "out%1", false}),
    [](const ::testing::TestParamInfo<MoveCase>& p) { return std::string(p.param.what); });

} // namespace
