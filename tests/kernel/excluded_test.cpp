// Folders left out, on real files: a change is judged by the path it had when it happened,
// and an exclusion means the folder it named at the start, whatever links are made later.
#include "changeevents.h"
#include "exclusions.h"
#include "kerneltestutil.h"
#include "pathops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

using kestro::kernel::Change;
using kestro::kernel::ChangeMonitor;
using kestro::kernel::ResolveAtStart;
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

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Links of every kind along the part that exists, and what is named past it.
TEST(ExclusionPath, LinksAreResolvedAsFarAsThePathExistsAndTheRestIsKeptByName) {
    TempTree tree;
    const std::string t = RealPath(tree.path());
    for (const char* folder : {"real", "other", "other/deep", "up", "bad\xff"})
        ASSERT_EQ(mkdir((t + "/" + folder).c_str(), 0755), 0) << folder;
    const struct {
        const char* target; // "@": below the tree, absolute
        const char* link;
    } links[] = {
        {"@/real", "link"},
        {"real", "rel"},
        {"link", "chain"},
        {"@/other/deep", "up/away"},
        {"@/nowhere/deeper", "dangling"},
        {"loop", "loop"},
        {"bad\xff", "l\xfe"},
    };
    for (const auto& l : links) {
        const std::string to = l.target[0] == '@' ? t + (l.target + 1) : std::string(l.target);
        ASSERT_EQ(symlink(to.c_str(), (t + "/" + l.link).c_str()), 0) << l.link;
    }
    WriteAt(t + "/file");
    const struct {
        const char* given;    // below the tree
        const char* expected; // below the tree's real path
    } rows[] = {
        {"real/later", "real/later"},
        {"link", "real"},
        {"link/later/deeper", "real/later/deeper"},
        {"rel/later", "real/later"},
        {"chain/later", "real/later"},
        {"up/away/../x", "other/x"}, // ".." of the folder the link leads to
        {"dangling/x", "nowhere/deeper/x"},
        {"loop/x", "loop/x"},
        {"l\xfe/in", "bad\xff/in"},
        {"file/x", "file/x"},
        {".//real/./later/", "real/later"},
        {"later/../link/x", "real/x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(ResolveAtStart(QByteArray::fromStdString(tree.path() + "/" + row.given)),
                  QByteArray::fromStdString(t + "/" + row.expected));
    }
    EXPECT_EQ(ResolveAtStart("/"), "/");
    EXPECT_EQ(ResolveAtStart("/.."), "/");
}

class LinkedExclusion : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        if (GetParam() == Method::Fanotify && !IsRoot())
            GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    }
};

// Named through a link before it exists, a folder is left out once it does; a link made
// after the start where an exclusion names a folder that does not exist yet leads nowhere.
TEST_P(LinkedExclusion, MeansTheFolderItNamedAtTheStart) {
    TempTree tree;
    const std::string t = RealPath(tree.path());
    ASSERT_EQ(mkdir((t + "/real").c_str(), 0755), 0);
    ASSERT_EQ(symlink((t + "/real").c_str(), (t + "/link").c_str()), 0);
    Recorder rec;
    auto monitor = WatchExcluding(t, GetParam(), {t + "/link/later", t + "/planted/deep"}, &rec);
    ASSERT_TRUE(monitor);
    ASSERT_EQ(mkdir((t + "/real/later").c_str(), 0755), 0);
    WriteAt(t + "/real/later/a");
    ASSERT_EQ(mkdir((t + "/elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink((t + "/elsewhere").c_str(), (t + "/planted").c_str()), 0);
    ASSERT_EQ(mkdir((t + "/elsewhere/deep").c_str(), 0755), 0);
    WriteAt(t + "/elsewhere/deep/b");
    WriteAt(t + "/planted/deep/c");
    const std::vector<Change> got = TakeUpTo(t + "/zz-end", &rec);
    for (const Change& c : got)
        EXPECT_FALSE(c.item1.contains("/real/later")) << Describe(got);
    EXPECT_TRUE(Names(got, t + "/elsewhere/deep/b")) << Describe(got);
    EXPECT_TRUE(Names(got, t + "/elsewhere/deep/c")) << Describe(got);
}

INSTANTIATE_TEST_SUITE_P(Backends, LinkedExclusion,
                         ::testing::Values(Method::Inotify, Method::Fanotify), [](const auto& row) {
                             return std::string(row.param == Method::Fanotify ? "Fanotify"
                                                                              : "Inotify");
                         });

// A bind mount shows a folder under a second path, but the sources name each change by one
// path only, and an exclusion is matched against that name: a change made through a bind
// mount of an excluded folder is left out, and excluding the path of a bind mount leaves out
// nothing of the folder it shows. Inside the watched tree, where inotify could name the
// folder by either path, both are excluded.
TEST_P(LinkedExclusion, ABindMountIsMatchedByThePathTheChangeIsNamedBy) {
    if (!IsRoot())
        GTEST_SKIP() << "a bind mount needs root";
    TempTree tree, outside;
    const std::string t = RealPath(tree.path()), o = RealPath(outside.path());
    for (const std::string& folder :
         {t + "/ex", t + "/data", t + "/view", o + "/view", o + "/alias"})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    ScopedMount viewOutside, alias, viewInside;
    if (!viewOutside.Bind(t + "/ex", o + "/view") || !alias.Bind(t + "/data", o + "/alias") ||
        !viewInside.Bind(t + "/ex", t + "/view"))
        GTEST_SKIP() << "cannot bind mount here: " << strerror(errno);
    Recorder rec;
    auto monitor = WatchExcluding(t, GetParam(), {t + "/ex", t + "/view", o + "/alias"}, &rec);
    ASSERT_TRUE(monitor);
    for (const std::string& file : {o + "/view/f", t + "/view/g", t + "/ex/h", o + "/alias/i"})
        WriteAt(file);
    const std::vector<Change> got = TakeUpTo(t + "/zz-end", &rec);
    for (const Change& c : got)
        EXPECT_TRUE(c.item1 == QString::fromStdString(t + "/data/i") ||
                    c.item1 == QString::fromStdString(t + "/zz-end"))
            << Describe(got);
    EXPECT_TRUE(Names(got, t + "/data/i")) << Describe(got);
}

} // namespace
