// Folders that cannot be watched are never skipped quietly: each gives a Folder Changed line
// for the folder that holds it and a note with the reason; out of watches, the note names the
// limit that was reached and the file that sets it.
#include "changeevents.h"
#include "childprocess.h"
#include "kerneltestutil.h"
#include "watchlimit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using kestro::kernel::Change;
using kestro::kernel::WatchScope;
using namespace kestro::kernel::test;
using kestro::kernel::PickWatchLimit;

namespace {

TEST(WatchLimit, PicksTheLowerLimitAndTheFileThatSetsIt) {
    const char* system = "/proc/sys/fs/inotify/max_user_watches";
    const char* own = "/proc/sys/user/max_inotify_watches";
    const struct {
        qint64 system, ownNamespace;
        const char* file;
        qint64 value;
    } cases[] = {
        {8192, 8192, system, 8192},       // the first namespace: one number, two files
        {8192, 2147483647, system, 8192}, // a namespace that sets none of its own
        {524288, 100, own, 100},          // a container's lower limit
        {-1, 100, own, 100},              // the system's file unreadable
        {8192, -1, system, 8192},         // kernels without per-namespace limits
        {-1, -1, system, -1},
    };
    for (const auto& c : cases) {
        const auto limit = PickWatchLimit(c.system, c.ownNamespace);
        EXPECT_EQ(limit.file, QByteArray(c.file)) << c.system << " " << c.ownNamespace;
        EXPECT_EQ(limit.value, c.value) << c.system << " " << c.ownNamespace;
    }
}

// Runs body in a child with a user namespace of its own. There an inotify limit can be
// lowered for this test alone, and root's right to read any folder is gone, so that a
// folder without permissions cannot be read. Returns what body wrote.
std::string InOwnUserNamespace(const std::function<std::string()>& body, bool* ran) {
    const ChildOutcome child = InChild([&](std::string& text) {
        if (unshare(CLONE_NEWUSER) != 0) {
            text = std::string("unshare: ") + strerror(errno);
            return 77;
        }
        text = body();
        return 0;
    });
    *ran = child.status == 0;
    return child.text;
}

struct UnwatchableCase {
    const char* what;
    const char* limit; // of this namespace's inotify watches; null: as it is
    mode_t mode;       // of the folders made
    const char* lines; // paths with "@" for the watched folder
    const char* notices;
};

const UnwatchableCase kCases[] = {
    {"out of watches", "2", 0755,
     // At the start: root and one of a, b watched; a new folder c cannot be watched either.
     "0x1000 @\n0x8 @/c\n0x1000 @\n",
     "Kestro: out of inotify watches at 2 folders; folders beyond them are not watched. Raise "
     "the limit in /proc/sys/user/max_inotify_watches (now 2).\n"},
    {"folders that cannot be read", nullptr, 0, "0x1000 @\n0x8 @/c\n0x1000 @\n",
     "Kestro: cannot watch @/a (Permission denied); changes inside it are not logged.\n"
     "Kestro: cannot watch @/c (Permission denied); changes inside it are not logged.\n"},
};

// In the child: starts watching root, makes c, and returns lines and notes, "@" for root.
std::string WatchAndMakeFolder(const TempTree& root, const UnwatchableCase& c) {
    std::unique_ptr<SysctlOverride> limit;
    if (c.limit) {
        limit = std::make_unique<SysctlOverride>("/proc/sys/user/max_inotify_watches", c.limit);
        if (!limit->ok())
            return "cannot set the limit of the namespace";
    }
    Recorder rec;
    Notices notices;
    auto monitor = WatchFolder(root.path(), WatchScope::Method::Inotify, &rec, &notices);
    if (!monitor)
        return "cannot start";
    mkdir((root / "c").c_str(), c.mode);
    close(open((root / "c/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)); // never seen
    const QString marker = QString::fromStdString(root / "marker");
    close(open((root / "marker").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!rec.WaitForChange(SHCNE_CREATE, marker))
        return "marker never seen:" + Describe(rec.Snapshot());
    const QString at = QString::fromStdString(root.path());
    std::string text;
    for (const Change& ch : rec.Take()) {
        if (ch.item1 != marker)
            text += "0x" + QString::number(ch.eventId, 16).toStdString() + " " +
                    QString(ch.item1).replace(at, QStringLiteral("@")).toStdString() + "\n";
    }
    text += "--\n";
    for (const QString& notice : notices.Texts())
        text += QString(notice).replace(at, QStringLiteral("@")).toStdString() + "\n";
    return text;
}

TEST(Unwatchable, FolderIsLoggedAsAChangeOfItsParentAndTheReasonIsNoted) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make a user namespace whose limits it may set";
    for (const UnwatchableCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempTree root;
        ASSERT_EQ(mkdir((root / "a").c_str(), c.mode), 0);
        if (c.limit) {
            ASSERT_EQ(mkdir((root / "b").c_str(), c.mode), 0);
        }
        bool ran = false;
        const std::string got =
            InOwnUserNamespace([&] { return WatchAndMakeFolder(root, c); }, &ran);
        if (!ran && got.rfind("unshare: ", 0) == 0)
            GTEST_SKIP() << "no user namespace here (" << got << ")";
        EXPECT_TRUE(ran);
        EXPECT_EQ(got, std::string(c.lines) + "--\n" + c.notices);
    }
}

} // namespace
