// A reader that falls behind a flood: the kernel's inotify queue overflows. The loss is said
// on the notice channel, the folders made meanwhile are watched and logged with what they
// hold, and a queue that fills up is read on without a pause. The machine's queue limit is
// left as it is: the reader is held instead, while more changes happen than the queue holds.
#include "changeevents.h"
#include "inotifywatcher.h"
#include "kerneltestutil.h"
#include "testfiles.h"
#include "watchlimit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using kestro::kernel::Change;
using kestro::kernel::CurrentQueueLimit;
using kestro::kernel::InotifyWatcher;
using kestro::kernel::WatchScope;
using namespace kestro::kernel::test;

namespace {

// Files in a watched folder: each is two events (created; closed after writing).
void Flood(const std::string& folder, qint64 files, const std::string& stem = "f") {
    for (qint64 i = 0; i < files; ++i)
        Touch(folder + "/" + stem + std::to_string(i));
}

qint64 QueueLimitOrSkip() {
    const qint64 limit = CurrentQueueLimit();
    // Far more would make the flood slow; far fewer, a round's read would empty the queue.
    if (limit < 8192 || limit > (1 << 17))
        return -1;
    return limit;
}

TEST(Overflow, IsSaidAndFoldersMadeMeanwhileAreWatchedWithWhatTheyHold) {
    const qint64 limit = QueueLimitOrSkip();
    if (limit < 0)
        GTEST_SKIP() << "the inotify queue limit is " << CurrentQueueLimit();
    TempTree root, outside;
    const auto under = [&](const char* rel) { return QString::fromStdString(root / rel); };
    ASSERT_EQ(mkdir((root / "flood").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "away").c_str(), 0755), 0);
    Recorder rec;
    Notices notices;
    auto monitor = WatchFolder(root.path(), WatchScope::Method::Inotify, &rec, &notices);
    ASSERT_TRUE(monitor);

    rec.Block();
    Touch(root / "first");
    ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, under("first"))); // the reader waits in the sink
    Flood(root / "flood", limit / 2 + 64);
    // Lost in the overflow: a tree made, and a watched folder moved out of the scope.
    ASSERT_EQ(mkdir((root / "new").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "new/sub").c_str(), 0755), 0);
    Touch(root / "new/a");
    Touch(root / "new/sub/b", "data");
    ASSERT_EQ(rename((root / "away").c_str(), (outside / "away").c_str()), 0);
    rec.Release();

    const auto deadline = std::chrono::seconds(60); // the sanitizer build reads slowly
    ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, under("new/sub/b"), deadline))
        << Describe(rec.Snapshot());
    // Watched now: a change inside is logged; and the watch of the folder moved away is gone,
    // or its change would be logged under the path it no longer has.
    Touch(outside / "away/x");
    Touch(root / "new/sub/after");
    ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, under("new/sub/after"), deadline))
        << Describe(rec.Snapshot());

    const std::vector<Change> all = rec.Take();
    const auto count = [&](quint32 id, const char* rel) {
        return std::count_if(all.begin(), all.end(), [&](const Change& c) {
            return c.eventId == id && c.item1 == under(rel);
        });
    };
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const Change& c) {
                                return c.eventId == SHCNE_UPDATEDIR &&
                                       c.item1 == QString::fromStdString(root.path());
                            }),
              1)
        << Describe(all);
    for (const char* folder : {"new", "new/sub"})
        EXPECT_EQ(count(SHCNE_MKDIR, folder), 1) << folder << Describe(all);
    for (const char* file : {"new/a", "new/sub/b"})
        EXPECT_EQ(count(SHCNE_CREATE, file), 1) << file << Describe(all);
    EXPECT_EQ(count(SHCNE_UPDATEITEM, "new/sub/b"), 1) << Describe(all);
    for (const Change& c : all)
        EXPECT_FALSE(c.item1.startsWith(under("away/"))) << Describe(all);

    const QStringList said = notices.Texts();
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Kestro: the kernel's inotify queue overflowed")))
        << said[0].toStdString();
    EXPECT_TRUE(said[0].endsWith(
        QStringLiteral("/proc/sys/fs/inotify/max_queued_events (now %1).").arg(limit)))
        << said[0].toStdString();
}

// Read in bounded rounds, a queue more than half full after a round is backlogged (the reader
// reads on at once); read to the end, it is not. Long names make each event large, so that a
// round cannot empty the queue and its size in bytes is far from its length in events.
TEST(Overflow, QueueMoreThanHalfFullIsBacklogged) {
    const qint64 limit = QueueLimitOrSkip();
    if (limit < 0)
        GTEST_SKIP() << "the inotify queue limit is " << CurrentQueueLimit();
    TempTree root;
    InotifyWatcher watcher([](const QString& text) { ADD_FAILURE() << text.toStdString(); });
    QString error;
    ASSERT_TRUE(watcher.Start({QByteArray::fromStdString(root.path())}, &error))
        << error.toStdString();
    // A round reads 512 KiB, some 1,900 events of these; three quarters of the limit stay
    // below it, so that no overflow ends the queue early.
    Flood(root.path(), limit * 3 / 8 + 1000, std::string(240, 'n'));
    kestro::kernel::Changes out;
    watcher.OnReady(&out);
    EXPECT_TRUE(watcher.Backlogged()) << out.size() << " changes read";
    for (int round = 0; round < 1000 && !out.empty(); ++round) {
        out.clear();
        watcher.OnReady(&out);
    }
    EXPECT_FALSE(watcher.Backlogged());
}

} // namespace
