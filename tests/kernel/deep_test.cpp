// Trees deeper than PATH_MAX and than any fixed number of levels: every folder is watched and
// every line names its whole, true path, with either backend.
#include "changeevents.h"
#include "kerneltestutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using kestro::kernel::Change;
using kestro::kernel::WatchScope;
using namespace kestro::kernel::test;

namespace {

using Method = WatchScope::Method;

struct DeepCase {
    const char* what;
    int levels;
    int nameLength;
    bool beforeStart; // else made level by level as fast as possible while watched
};

// Both are deeper than PATH_MAX (4096 bytes); the second also deeper than the 512 levels
// the crawl used to stop at, and than the 64 folders it keeps open.
const DeepCase kCases[] = {
    {"25 levels of 200-byte names made while watching", 25, 200, false},
    {"600 levels made before the start", 600, 9, true},
};

// Makes `levels` nested folders of one name below dirFd; returns the deepest one, open.
int MakeNested(int dirFd, const std::string& name, int levels) {
    int fd = dup(dirFd);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int next = mkdirat(fd, name.c_str(), 0755) == 0
                             ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        close(fd);
        fd = next;
    }
    return fd;
}

// Lines in short: the root as <root>, a run of the long names as "/name*count".
std::string Short(const std::vector<Change>& changes, const std::string& root,
                  const std::string& name) {
    std::string text;
    for (const Change& ch : changes) {
        std::string item = ch.item1.toStdString();
        if (item.rfind(root, 0) == 0)
            item = "<root>" + item.substr(root.size());
        std::string out;
        for (size_t pos = 0; pos < item.size();) {
            int run = 0;
            while (item.compare(pos, name.size() + 1, "/" + name) == 0) {
                pos += name.size() + 1;
                ++run;
            }
            if (run > 0)
                out += "/name*" + std::to_string(run);
            else
                out += item[pos++];
        }
        text += "\n  0x" + QString::number(ch.eventId, 16).toStdString() + " " + out;
    }
    return text;
}

class DeepTree : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        if (GetParam() == Method::Fanotify && !IsRoot())
            GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    }
};

TEST_P(DeepTree, FileAtTheBottomIsLoggedWithItsWholePath) {
    for (const DeepCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempTree root;
        const int top = open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(top, 0);
        const std::string name(size_t(c.nameLength), 'd');
        int bottom = c.beforeStart ? MakeNested(top, name, c.levels) : top;
        Recorder rec;
        Notices notices;
        QString summary;
        auto monitor = WatchFolder(root.path(), GetParam(), &rec, &notices, &summary);
        ASSERT_TRUE(monitor);
        if (!c.beforeStart)
            bottom = MakeNested(top, name, c.levels);
        ASSERT_GE(bottom, 0) << strerror(errno);
        ASSERT_TRUE(TouchAt(bottom, "bottom"));
        close(bottom);

        std::vector<Change> want;
        QString path = QString::fromStdString(root.path());
        for (int level = 0; level < c.levels; ++level) {
            path += QLatin1Char('/') + QString::fromStdString(name);
            if (!c.beforeStart)
                want.push_back({SHCNE_MKDIR, path, {}});
        }
        want.push_back({SHCNE_CREATE, path + QStringLiteral("/bottom"), {}});
        EXPECT_TRUE(rec.WaitForChange(SHCNE_CREATE, want.back().item1, std::chrono::seconds(30)))
            << "the file at the bottom was never logged";
        // What came before a marker at the top is the whole result.
        ASSERT_TRUE(TouchAt(top, "marker"));
        close(top);
        const QString marker = QString::fromStdString(root / "marker");
        ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, marker));
        std::vector<Change> got = rec.Take();
        std::erase_if(got, [&](const Change& ch) { return ch.item1 == marker; });
        auto key = [](const Change& ch) { return std::tie(ch.eventId, ch.item1, ch.item2); };
        auto less = [&](const Change& a, const Change& b) { return key(a) < key(b); };
        std::sort(got.begin(), got.end(), less);
        std::sort(want.begin(), want.end(), less);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end(),
                               [&](auto& a, auto& b) { return key(a) == key(b); }))
            << "got:" << Short(got, root.path(), name)
            << "\nwant:" << Short(want, root.path(), name);
        EXPECT_TRUE(notices.Texts().isEmpty()) << notices.Texts().join('\n').toStdString();
        if (GetParam() == Method::Inotify && c.beforeStart) {
            EXPECT_TRUE(summary.endsWith(QStringLiteral("(%1 folders)").arg(c.levels + 1)))
                << summary.toStdString();
        }
    }
}

// A folder bind mounted below itself is reached twice by the crawl, which has no limit on
// depth any more: it is watched once, under the path it was first reached by.
TEST(Crawl, FolderBindMountedBelowItselfIsWatchedOnce) {
    if (!IsRoot())
        GTEST_SKIP() << "a bind mount needs root";
    TempTree root;
    ASSERT_EQ(mkdir((root / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "a/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "a/b/c").c_str(), 0755), 0);
    ScopedMount loop;
    if (!loop.Bind(root / "a", root / "a/b/c"))
        GTEST_SKIP() << "cannot bind mount here: " << strerror(errno);
    Recorder rec;
    QString summary;
    auto monitor = WatchFolder(root.path(), Method::Inotify, &rec, nullptr, &summary);
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(summary.endsWith(QStringLiteral("(3 folders)"))) << summary.toStdString();
    // The folder reached twice keeps the path it was first reached by.
    close(open((root / "a/b/c/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    EXPECT_TRUE(rec.WaitForChange(SHCNE_CREATE, QString::fromStdString(root / "a/f")))
        << Describe(rec.Snapshot());
    monitor.reset();
}

INSTANTIATE_TEST_SUITE_P(Backends, DeepTree, ::testing::Values(Method::Inotify, Method::Fanotify),
                         [](const auto& row) {
                             return std::string(row.param == Method::Fanotify ? "Fanotify"
                                                                              : "Inotify");
                         });

} // namespace
