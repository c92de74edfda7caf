// The watched folder itself deleted or moved away, and made again: what is logged, that no
// line names a path the change did not have, and that watching goes on once it is back.
#include "changeevents.h"
#include "kerneltestutil.h"
#include "testfiles.h"

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using kestro::kernel::Change;
using kestro::kernel::WatchScope;
using namespace kestro::kernel::test;

namespace {

using Method = WatchScope::Method;

// Paths are relative to the folder that holds the watched one; "~/" starts one in a
// folder outside the watch.
struct Line {
    quint32 id;
    const char* item1;
    const char* item2 = nullptr;
};

struct Places {
    const TempTree& holder;
    const TempTree& outside;
    std::string operator()(const char* rel) const {
        return strncmp(rel, "~/", 2) == 0 ? outside / (rel + 2) : holder / rel;
    }
};

struct Step {
    std::function<void(const Places&)> run;
    std::vector<Line> inotify;
    std::vector<Line> fanotify = {}; // where fanotify, which sees everywhere, knows more
};

struct RootCase {
    const char* what;
    const char* root;
    std::vector<Step> steps; // each step's lines are awaited before the next step runs
};

void Move(const Places& at, const char* from, const char* to) {
    ASSERT_EQ(rename(at(from).c_str(), at(to).c_str()), 0) << strerror(errno);
}

void MakeW(const Places& at) {
    mkdir(at("W").c_str(), 0755);
    Touch(at("W/x"));
}

const std::vector<Line> kBack = {{SHCNE_MKDIR, "W"}, {SHCNE_CREATE, "W/x"}};

const std::vector<RootCase>& Cases() {
    static const std::vector<RootCase> cases = {
        {"deleted, then made again at once",
         "W",
         {{[](auto& at) {
               unlink(at("W/old").c_str());
               rmdir(at("W").c_str());
               MakeW(at);
           },
           {{SHCNE_DELETE, "W/old"},
            {SHCNE_RMDIR, "W"},
            {SHCNE_MKDIR, "W"},
            {SHCNE_CREATE, "W/x"}}}}},
        {"deleted, then made again later",
         "W",
         {{[](auto& at) {
               unlink(at("W/old").c_str());
               rmdir(at("W").c_str());
           },
           {{SHCNE_DELETE, "W/old"}, {SHCNE_RMDIR, "W"}}},
          {MakeW, kBack}}},
        {"renamed beside itself, then made again",
         "W",
         {{[](auto& at) {
               Move(at, "W", "W.moved");
               Touch(at("W.moved/f"));
           },
           {{SHCNE_RENAMEFOLDER, "W", "W.moved"}}},
          {MakeW, kBack}}},
        {"moved to a folder outside the watch, then made again",
         "W",
         {{[](auto& at) {
               Move(at, "W", "~/W");
               Touch(at("~/W/f"));
           },
           {{SHCNE_RMDIR, "W"}},
           {{SHCNE_RENAMEFOLDER, "W", "~/W"}}},
          {MakeW, kBack}}},
        {"a folder above it moved, then the path made again",
         "A/W",
         {{[](auto& at) {
               Move(at, "A", "B");
               Touch(at("B/W/f"));
           },
           {{SHCNE_RMDIR, "A/W"}},
           {{SHCNE_RENAMEFOLDER, "A/W", "B/W"}}},
          {[](auto& at) {
               mkdir(at("A").c_str(), 0755);
               mkdir(at("A/W").c_str(), 0755);
               Touch(at("A/W/x"));
           },
           {{SHCNE_MKDIR, "A/W"}, {SHCNE_CREATE, "A/W/x"}}}}},
    };
    return cases;
}

class Roots : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        if (GetParam() == Method::Fanotify && !IsRoot())
            GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    }
};

TEST_P(Roots, GoneRootIsReportedAndWatchedAgainWhenBack) {
    for (const RootCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempTree holder, outside;
        const Places at{holder, outside};
        const std::string root = at(c.root);
        mkdir(root.substr(0, root.rfind('/')).c_str(), 0755); // A of A/W
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        Touch(root + "/old");
        Recorder rec;
        Notices notices;
        auto monitor = WatchFolder(root, GetParam(), &rec, &notices);
        ASSERT_TRUE(monitor);

        std::vector<Change> want;
        for (const Step& step : c.steps) {
            step.run(at);
            const auto& lines = GetParam() == Method::Fanotify && !step.fanotify.empty()
                                    ? step.fanotify
                                    : step.inotify;
            for (const Line& l : lines)
                want.push_back({l.id, QString::fromStdString(at(l.item1)),
                                l.item2 ? QString::fromStdString(at(l.item2)) : QString()});
            EXPECT_TRUE(rec.WaitForChange(want.back().eventId, want.back().item1))
                << "got:" << Describe(rec.Snapshot());
        }
        // A change in the folder made again shows that it is watched, and that every line
        // before it is in.
        const QString marker = QString::fromStdString(root + "/marker");
        Touch(root + "/marker");
        ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, marker)) << "got:" << Describe(rec.Snapshot());
        std::vector<Change> got = rec.Take();
        std::erase_if(got, [&](const Change& ch) { return ch.item1 == marker; });
        auto key = [](const Change& ch) { return std::tie(ch.eventId, ch.item1, ch.item2); };
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end(),
                               [&](auto& a, auto& b) { return key(a) == key(b); }))
            << "got:" << Describe(got) << "\nwant:" << Describe(want);

        // inotify has to watch the root anew, and says so when it goes and when it is back.
        if (GetParam() == Method::Inotify) {
            const QStringList said = notices.Texts();
            ASSERT_EQ(said.size(), 2) << said.join('\n').toStdString();
            EXPECT_TRUE(said[0].startsWith(QStringLiteral("Kestro: %1 ").arg(root.c_str())))
                << said[0].toStdString();
            EXPECT_EQ(
                said[1],
                QStringLiteral("Kestro: %1 exists again and is watched again.").arg(root.c_str()));
        }
    }
}

// A watched folder that is a mount point whose file system is unmounted: the mount watcher
// logs that; the folder that shows under the name is watched quietly, as nothing was made.
TEST(RootUnmounted, FolderUnderneathIsWatchedAgain) {
    if (!IsRoot())
        GTEST_SKIP() << "mounting needs root";
    TempTree holder;
    const std::string root = holder / "W";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    Touch(root + "/under");
    // Hidden under the mount and older than the watch: no new file. The clock that stamps
    // files must have moved on, or the two could not be told apart.
    struct stat under = {};
    ASSERT_EQ(stat((root + "/under").c_str(), &under), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    timespec now = {};
    while (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
           std::tie(now.tv_sec, now.tv_nsec) <=
               std::tie(under.st_ctim.tv_sec, under.st_ctim.tv_nsec) &&
           std::chrono::steady_clock::now() < deadline)
        sched_yield();
    ScopedMount fs;
    if (!fs.Tmpfs(root))
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    Recorder rec;
    Notices notices;
    auto monitor = WatchFolder(root, Method::Inotify, &rec, &notices);
    ASSERT_TRUE(monitor);
    ASSERT_EQ(umount2(root.c_str(), 0), 0) << strerror(errno) << " (held busy by the watcher?)";
    Touch(root + "/x");
    const QString x = QString::fromStdString(root + "/x");
    ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, x)) << Describe(rec.Snapshot()) << "\n"
                                                    << notices.Texts().join('\n').toStdString();
    const std::vector<Change> got = rec.Take();
    EXPECT_EQ(got.size(), 1u) << Describe(got);
    const QStringList said = notices.Texts();
    ASSERT_EQ(said.size(), 2) << said.join('\n').toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("unmounted"))) << said[0].toStdString();
    EXPECT_EQ(said[1],
              QStringLiteral("Kestro: %1 exists again and is watched again.").arg(root.c_str()));
}

// A watched folder that does not exist at the start, nor perhaps the folders above it, is
// watched once it is made, and logged as made with what it holds; only an existing path that
// is not a folder cannot be watched.
TEST(RootMissing, IsWatchedOnceMade) {
    const struct {
        const char* what;
        const char* given;
        const char* real; // where the lines are
        std::function<void(const Places&)> before, make;
    } cases[] = {
        {"the folder missing", "W", "W", [](auto&) {},
         [](auto& at) { mkdir(at("W").c_str(), 0755); }},
        {"the folders above it missing too", "A/B/W", "A/B/W", [](auto&) {},
         [](auto& at) {
             for (const char* folder : {"A", "A/B", "A/B/W"})
                 mkdir(at(folder).c_str(), 0755);
         }},
        {"below a link", "L/W", "R/W",
         [](auto& at) {
             mkdir(at("R").c_str(), 0755);
             ASSERT_EQ(symlink(at("R").c_str(), at("L").c_str()), 0);
         },
         [](auto& at) { mkdir(at("R/W").c_str(), 0755); }},
        {"a link to it, itself missing", "L", "R/W",
         [](auto& at) { ASSERT_EQ(symlink("R/W", at("L").c_str()), 0); },
         [](auto& at) {
             mkdir(at("R").c_str(), 0755);
             mkdir(at("R/W").c_str(), 0755);
         }},
        {"a file where a folder above it will be", "F/W", "F/W", [](auto& at) { Touch(at("F")); },
         [](auto& at) {
             unlink(at("F").c_str());
             mkdir(at("F").c_str(), 0755);
             mkdir(at("F/W").c_str(), 0755);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree holder, outside;
        const Places at{holder, outside};
        c.before(at);
        Recorder rec;
        Notices notices;
        auto monitor = WatchFolder(at(c.given), Method::Inotify, &rec, &notices);
        ASSERT_TRUE(monitor);
        const std::string real = at(c.real);
        c.make(at);
        Touch(real + "/x");
        mkdir((real + "/sub").c_str(), 0755);
        Touch(real + "/sub/y");
        const QString marker = QString::fromStdString(real + "/sub/marker");
        ASSERT_TRUE(rec.WaitForChange(SHCNE_MKDIR, QString::fromStdString(real)))
            << Describe(rec.Snapshot());
        Touch(real + "/sub/marker");
        ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, marker)) << Describe(rec.Snapshot());

        // Made while the watch took hold, each is logged by the scan or by its event: once.
        std::vector<Change> got = rec.Take();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().eventId, SHCNE_MKDIR) << Describe(got);
        const std::multiset<std::pair<quint32, std::string>> want = {
            {SHCNE_MKDIR, real},
            {SHCNE_CREATE, real + "/x"},
            {SHCNE_MKDIR, real + "/sub"},
            {SHCNE_CREATE, real + "/sub/y"},
            {SHCNE_CREATE, marker.toStdString()}};
        std::multiset<std::pair<quint32, std::string>> seen;
        for (const Change& ch : got)
            seen.emplace(ch.eventId, ch.item1.toStdString());
        EXPECT_EQ(seen, want) << Describe(got);
        EXPECT_EQ(notices.Texts(),
                  QStringList(
                      {QStringLiteral("Kestro: %1 does not exist yet; it is watched as "
                                      "soon as it exists.")
                           .arg(real.c_str()),
                       QStringLiteral("Kestro: %1 exists now and is watched.").arg(real.c_str())}));
    }
    TempTree holder;
    Touch(holder / "file");
    Recorder rec;
    EXPECT_FALSE(WatchFolder(holder / "file", Method::Inotify, &rec)) << "not a folder";
}

INSTANTIATE_TEST_SUITE_P(Backends, Roots, ::testing::Values(Method::Inotify, Method::Fanotify),
                         [](const auto& row) {
                             return std::string(row.param == Method::Fanotify ? "Fanotify"
                                                                              : "Inotify");
                         });

} // namespace
