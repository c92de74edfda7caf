// The packed queue of changes waiting for delivery.

#include "changeevents.h"
#include "changequeue.h"

#include <algorithm>
#include <gtest/gtest.h>

using kestro::kernel::Change;
using kestro::kernel::ChangeQueue;

namespace {

bool Same(const Change& a, const Change& b) {
    return a.eventId == b.eventId && a.item1 == b.item1 && a.item2 == b.item2;
}

// Every kind of text comes back as it went in, in order, across many blocks and after the
// queue has run empty in between.
TEST(ChangeQueue, GivesBackEveryChangeInOrder) {
    const QString longPath = "/" + QString(40000, u'x'); // larger than a block by itself
    const std::vector<Change> kinds = {
        {SHCNE_CREATE, "/plain/ascii.txt", {}},
        {SHCNE_RENAMEITEM, "/old name", "/new name"},
        // still 8-bit characters
        {SHCNE_CREATE, QString::fromUtf8("/latin1/\xc3\xa9t\xc3\xa9"), {}},
        {SHCNE_DELETE, QString::fromUtf8("/wide/\xe4\xb8\xad\xe6\x96\x87/\xf0\x9f\x98\x80"), {}},
        {SHCNE_RENAMEFOLDER, QString::fromUtf8("/\xc3\xa9"), QString::fromUtf8("/\xe4\xb8\xad")},
        {SHCNE_ATTRIBUTES, {}, {}},
        {SHCNE_UPDATEDIR, longPath, longPath + "2"},
        {SHCNE_CREATE, QStringLiteral("/escaped\\x0a\\x0d"), {}},
    };
    ChangeQueue queue;
    for (int round = 0; round < 2; ++round) {
        std::vector<Change> in;
        for (int i = 0; i < 4000; ++i) {
            Change c = kinds[size_t(i) % kinds.size()];
            c.item1 += QString::number(i);
            in.push_back(c);
            queue.Push(c);
        }
        EXPECT_EQ(queue.Size(), in.size());
        Change out;
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_TRUE(queue.Pop(&out)) << i;
            ASSERT_TRUE(Same(out, in[i])) << i << " " << out.item1.left(60).toStdString();
        }
        EXPECT_FALSE(queue.Pop(&out));
        EXPECT_TRUE(queue.Empty());
        EXPECT_LE(queue.Footprint(), size_t(128 * 1024)) << "drained blocks are given back";
    }
}

// With room for two small blocks, a long queue goes to the file and comes back in order; the
// memory it takes does not grow with it, and the file is emptied once the queue is.
TEST(ChangeQueue, ALongQueueWaitsInAFileWithoutGrowingInMemory) {
    ChangeQueue queue(512, 2);
    Change out;
    int next = 0;
    int pushed = 0;
    size_t most = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20000; ++i, ++pushed) {
            queue.Push({SHCNE_CREATE,
                        QString::fromUtf8("/caf\xc3\xa9/\xe4\xb8\xad") + QString::number(pushed),
                        i % 7 ? QString() : "/second"});
            most = std::max(most, queue.Footprint());
            if (i % 4 == 0) { // the window takes one now and then
                ASSERT_TRUE(queue.Pop(&out));
                ASSERT_TRUE(out.item1.endsWith("/" + QString::fromUtf8("\xe4\xb8\xad") +
                                               QString::number(next++)));
            }
        }
        EXPECT_GT(queue.Spilled(), size_t(100000)) << "round " << round;
        while (queue.Pop(&out)) {
            ASSERT_TRUE(out.item1.endsWith(QString::number(next++)));
            most = std::max(most, queue.Footprint());
        }
        EXPECT_EQ(next, pushed);
        EXPECT_EQ(queue.Spilled(), 0u);
    }
    EXPECT_LE(most, size_t(4 * 512));
    EXPECT_FALSE(queue.TakeLost());
}

// Pushes and pops taking turns, as while the window keeps up with a slow stream.
TEST(ChangeQueue, InterleavedPushAndPop) {
    ChangeQueue queue;
    Change out;
    int next = 0;
    for (int i = 0; i < 50000; ++i) {
        queue.Push({SHCNE_CREATE, "/f" + QString::number(i), {}});
        if (i % 3 != 2) {
            ASSERT_TRUE(queue.Pop(&out));
            ASSERT_EQ(out.item1, "/f" + QString::number(next++));
        }
    }
    while (queue.Pop(&out))
        ASSERT_EQ(out.item1, "/f" + QString::number(next++));
    EXPECT_EQ(next, 50000);
}

// Each change gets its own process back, through the file too: a burst by one process holds
// that process once; past the bound of processes held apart, a change carries its process's
// facts in its bytes, which come back whole; once the queue is empty, nothing is held.
TEST(ChangeQueue, CarriesEachChangesProcessWithBoundedMemory) {
    using kestro::ProcessFacts;
    using kestro::ProcessRef;
    ChangeQueue queue(4096, 2);
    auto burst = std::make_shared<ProcessFacts>();
    burst->pid = 7;
    burst->comm = QStringLiteral("writer");
    for (int i = 0; i < 5000; ++i)
        queue.Push({SHCNE_CREATE, "/b" + QString::number(i), {}, {}, {}, burst});
    EXPECT_EQ(queue.HeldProcesses(), 1);
    const qsizetype many = ChangeQueue::kMaxHeldProcesses + 500;
    std::vector<ProcessRef> distinct;
    for (qsizetype i = 0; i < many; ++i) {
        auto facts = std::make_shared<ProcessFacts>();
        facts->state = i % 3 ? ProcessFacts::State::Known : ProcessFacts::State::Ended;
        facts->kernelThread = i % 5 == 0;
        facts->pid = 1000 + i;
        facts->uid = i % 2 ? 1000 : -1;
        facts->loginUid = i;
        facts->comm = QString::fromUtf8("c\xc3\xa9\xe4\xb8\xad") + QString::number(i);
        facts->exe = "/usr/bin/p" + QString::number(i);
        facts->unit = QStringLiteral("u.scope");
        facts->user = QStringLiteral("someone");
        facts->login = QString::number(i);
        distinct.push_back(facts);
        queue.Push({SHCNE_DELETE, "/d" + QString::number(i), {}, {}, {}, facts});
    }
    queue.Push({SHCNE_MEDIAINSERTED, "/media/usb", {}}); // no process makes it
    EXPECT_EQ(queue.HeldProcesses(), ChangeQueue::kMaxHeldProcesses);
    EXPECT_GT(queue.Spilled(), 0u);

    Change out;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(queue.Pop(&out));
        ASSERT_EQ(out.process, burst) << i;
    }
    for (qsizetype i = 0; i < many; ++i) {
        ASSERT_TRUE(queue.Pop(&out));
        ASSERT_EQ(out.item1, "/d" + QString::number(i));
        ASSERT_TRUE(out.process) << i;
        const ProcessFacts& a = *out.process;
        const ProcessFacts& b = *distinct[size_t(i)];
        ASSERT_TRUE(a.state == b.state && a.kernelThread == b.kernelThread && a.pid == b.pid &&
                    a.uid == b.uid && a.loginUid == b.loginUid && a.comm == b.comm &&
                    a.exe == b.exe && a.unit == b.unit && a.user == b.user && a.login == b.login)
            << i;
    }
    ASSERT_TRUE(queue.Pop(&out));
    EXPECT_FALSE(out.process);
    EXPECT_EQ(queue.HeldProcesses(), 0);
    EXPECT_FALSE(queue.TakeLost());
}

// A packed change is a small fraction of the texts held one string at a time.
TEST(ChangeQueue, PathsTakeAboutABytePerCharacter) {
    ChangeQueue queue;
    const QString path = "/home/user/projects/burst/d0001/f00001.r"; // 40 characters
    for (int i = 0; i < 100000; ++i)
        queue.Push({SHCNE_CREATE, path, {}});
    EXPECT_LT(queue.Footprint(), size_t(100000) * 60);
}

// A line of the system service keeps its instant (and the offset it was logged at), its level
// and its cursor through the queue, beside changes without one.
TEST(ChangeQueue, KeepsTheServicesStamp) {
    auto stamp = std::make_shared<kestro::ServiceStamp>();
    stamp->time = QDateTime::fromString("2026-12-16T20:51:07.250+01:00", Qt::ISODateWithMs);
    stamp->level = "ALERT";
    stamp->cursor = "s=0123;i=9;b=ab;m=1;t=2;x=3";
    ChangeQueue queue(256, 2); // small blocks: the stamped ones spill to the file too
    for (int i = 0; i < 200; ++i) {
        Change c{SHCNE_CREATE, "/f" + QString::number(i), {}};
        if (i % 2)
            c.stamp = stamp;
        queue.Push(c);
    }
    Change out;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(queue.Pop(&out));
        EXPECT_EQ(out.item1, "/f" + QString::number(i));
        if (i % 2 == 0) {
            EXPECT_FALSE(out.stamp) << i;
            continue;
        }
        ASSERT_TRUE(out.stamp) << i;
        EXPECT_EQ(out.stamp->time, stamp->time);
        EXPECT_EQ(out.stamp->time.offsetFromUtc(), 3600);
        EXPECT_EQ(out.stamp->level, "ALERT");
        EXPECT_EQ(out.stamp->cursor, stamp->cursor);
    }
}

} // namespace
