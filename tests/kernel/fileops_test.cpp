// The same real file operations against every file-change backend.
#include "changeevents.h"
#include "kerneltestutil.h"
#include "testfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using kestro::kernel::Change;
using kestro::kernel::WatchScope;
using namespace kestro::kernel::test;

namespace {

using Method = WatchScope::Method;

// One change a step must give, with paths still relative because the temporary root is not known
// when the table is built. A null item2 turns into an empty QString before the comparison, so it
// demands that the change has no second path.
struct Expect {
    quint32 id;
    const char* item1; // relative to the watched root; "@" for the root itself
    const char* item2 = nullptr;
};

// One operation on the shared trees and the changes it must give. A step starts from the files the
// steps before it left behind.
struct Step {
    const char* what;
    std::function<void(const TempTree& root, const TempTree& outside)> run;
    std::vector<Expect> expected;
    bool ordered = true; // a fresh folder's scan reports its entries in directory order
};

// Makes a table path absolute: "sub/b" becomes the root's path with "/sub/b" added, and "@" gives
// the root's path with nothing added.
QString Under(const TempTree& root, const char* rel) {
    return QString::fromStdString(strcmp(rel, "@") == 0 ? root.path() : root / rel);
}

// The order of the list is part of the test. The file "a" becomes "b", then "sub/b", then leaves
// the scope, which empties "sub" so that the later rmdir can succeed. Inserting, removing or
// moving a step can break those after it. The table is built once and shared by both backends,
// since its lambdas keep no state of their own.
const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {"create", [](auto& r, auto&) { Touch(r / "a"); }, {{SHCNE_CREATE, "a"}}},
        {"write one session of two writes",
         [](auto& r, auto&) {
             // There is no O_CREAT here: the file must be left over from the step before. Both
             // writes go through one descriptor, so a single update is expected for the session
             // and not one for each write.
             const int fd = open((r / "a").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
             ASSERT_EQ(write(fd, "one", 3), 3);
             ASSERT_EQ(write(fd, "two", 3), 3);
             close(fd);
         },
         {{SHCNE_UPDATEITEM, "a"}}},
        {"rename in one folder",
         [](auto& r, auto&) { rename((r / "a").c_str(), (r / "b").c_str()); },
         {{SHCNE_RENAMEITEM, "a", "b"}}},
        {"mkdir", [](auto& r, auto&) { mkdir((r / "sub").c_str(), 0755); }, {{SHCNE_MKDIR, "sub"}}},
        {"rename across folders",
         [](auto& r, auto&) { rename((r / "b").c_str(), (r / "sub/b").c_str()); },
         {{SHCNE_RENAMEITEM, "b", "sub/b"}}},
        {"move out of the scope",
         [](auto& r, auto& o) { rename((r / "sub/b").c_str(), (o / "b").c_str()); },
         {{SHCNE_DELETE, "sub/b"}}},
        {"move into the scope",
         [](auto& r, auto& o) {
             // The file is made and filled outside the watched root, so neither of these may show
             // up. The rename alone brings it in, as a create without an update although the file
             // has content.
             Touch(o / "c", "outside");
             rename((o / "c").c_str(), (r / "c").c_str());
         },
         {{SHCNE_CREATE, "c"}}},
        {"chmod",
         [](auto& r, auto&) { chmod((r / "c").c_str(), 0600); },
         {{SHCNE_ATTRIBUTES, "c"}}},
        {"touch an existing file",
         [](auto& r, auto&) { utimensat(AT_FDCWD, (r / "c").c_str(), nullptr, 0); },
         {{SHCNE_ATTRIBUTES, "c"}}},
        {"delete", [](auto& r, auto&) { unlink((r / "c").c_str()); }, {{SHCNE_DELETE, "c"}}},
        {"mkdir with contents created at once",
         [](auto& r, auto&) {
             // The contents may be made before the new folder is being watched, so a backend may
             // have to find them by a scan; hence the unordered comparison. "new/x" gets an update
             // as well because text is written to it, while "new/y/z" stays empty and gives just a
             // create.
             mkdir((r / "new").c_str(), 0755);
             Touch(r / "new/x", "x");
             mkdir((r / "new/y").c_str(), 0755);
             Touch(r / "new/y/z");
         },
         {{SHCNE_MKDIR, "new"},
          {SHCNE_CREATE, "new/x"},
          {SHCNE_UPDATEITEM, "new/x"},
          {SHCNE_MKDIR, "new/y"},
          {SHCNE_CREATE, "new/y/z"}},
         false},
        {"rename a folder, then change inside it",
         [](auto& r, auto&) {
             // The file made after the rename must be logged as "renamed/y/w". A backend that kept
             // the old path for the subfolder "y" would still say "new/y/w".
             rename((r / "new").c_str(), (r / "renamed").c_str());
             Touch(r / "renamed/y/w");
         },
         {{SHCNE_RENAMEFOLDER, "new", "renamed"}, {SHCNE_CREATE, "renamed/y/w"}}},
        {"rmdir", [](auto& r, auto&) { rmdir((r / "sub").c_str()); }, {{SHCNE_RMDIR, "sub"}}},
        {"move a folder out, then change inside it",
         [](auto& r, auto& o) {
             // An inotify watch stays with the folder when it is moved, so a watch left on "y"
             // would report "late" under a path that is no longer in the scope. One RMDIR is the
             // whole expected result. The next step moves the folder back in with all its contents
             // and expects a single MKDIR.
             rename((r / "renamed").c_str(), (o / "renamed").c_str());
             Touch(o / "renamed/y/late");
         },
         {{SHCNE_RMDIR, "renamed"}}},
        {"move a folder in",
         [](auto& r, auto& o) { rename((o / "renamed").c_str(), (r / "back").c_str()); },
         {{SHCNE_MKDIR, "back"}}},
        {"change inside a folder moved in",
         [](auto& r, auto&) { Touch(r / "back/y/q"); },
         {{SHCNE_CREATE, "back/y/q"}}},
        {"chmod the watched root",
         [](auto& r, auto&) { chmod(r.path().c_str(), 0750); },
         {{SHCNE_ATTRIBUTES, "@"}}},
    };
    return steps;
}

class FileOps : public ::testing::TestWithParam<Method> {
protected:
    // A skip in SetUp keeps the test body from running, so without root the inotify rows still run
    // and the fanotify rows show as skipped.
    void SetUp() override {
        if (GetParam() == Method::Fanotify && !IsRoot())
            GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    }

    // Starts a monitor on root with only the file-change source.
    std::unique_ptr<kestro::kernel::ChangeMonitor> Watch(const TempTree& root, Recorder* rec) {
        WatchScope scope;
        scope.folders << QByteArray::fromStdString(root.path());
        scope.method = GetParam();
        // The steps compare the full list of changes, so a line from any other source would count
        // as an extra change and fail them.
        scope.systemSources = false;
        // The monitor delivers into the recorder, so the recorder has to outlive it. The tests
        // declare rec before monitor, and locals are destroyed in reverse order.
        auto monitor = std::make_unique<kestro::kernel::ChangeMonitor>(rec->Sink());
        QString summary, error;
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is
        // recorded and the monitor is returned all the same.
        EXPECT_TRUE(monitor->Start(scope, &summary, &error)) << error.toStdString();
        return monitor;
    }

    // Runs one operation, then a marker file; what came before the marker is the
    // operation's whole result, so missing and extra changes both show.
    std::vector<Change> RunStep(const TempTree& root, Recorder* rec,
                                const std::function<void()>& op) {
        // The counter runs on across steps and tests (".marker1", ".marker2" and so on), so a late
        // change of an earlier marker cannot be taken for this one.
        static int n = 0;
        const std::string marker = root / (".marker" + std::to_string(++n));
        op();
        Touch(marker);
        const QString m = QString::fromStdString(marker);
        EXPECT_TRUE(rec->WaitForChange(SHCNE_CREATE, m))
            << "marker never seen" << Describe(rec->Snapshot());
        std::vector<Change> got = rec->Take();
        std::erase_if(got, [&](const Change& c) { return c.item1 == m; });
        // The marker must be gone before the next step. Its delete is waited for and then thrown
        // away by the second Take, or it would turn up as an extra change in the next result.
        unlink(marker.c_str());
        EXPECT_TRUE(rec->WaitForChange(SHCNE_DELETE, m));
        std::erase_if(got,
                      [&](const Change& c) { return c.item1.contains(QLatin1String("/.marker")); });
        rec->Take();
        return got;
    }
};

// One monitor lives through all the steps, so what a backend remembers about folders from one step
// is put to use in the next.
TEST_P(FileOps, EachOperationGivesExactlyItsChanges) {
    TempTree root, outside;
    Recorder rec;
    auto monitor = Watch(root, &rec);
    for (const Step& step : Steps()) {
        SCOPED_TRACE(step.what);
        std::vector<Change> got = RunStep(root, &rec, [&] { step.run(root, outside); });
        std::vector<Change> want;
        for (const Expect& e : step.expected)
            want.push_back(
                {e.id, Under(root, e.item1), e.item2 ? Under(root, e.item2) : QString()});
        // The tuple holds references into the Change it was made from, so it is good for comparing
        // on the spot but must not be kept longer than that Change.
        auto key = [](const Change& c) { return std::tie(c.eventId, c.item1, c.item2); };
        // Sorting drops the order but not the count: a change reported twice still makes the lists
        // differ.
        if (!step.ordered) {
            auto less = [&](const Change& a, const Change& b) { return key(a) < key(b); };
            std::sort(got.begin(), got.end(), less);
            std::sort(want.begin(), want.end(), less);
        }
        // With both end iterators given, std::equal also compares the lengths, so a missing or
        // extra change at the end is noticed too.
        const bool same = std::equal(got.begin(), got.end(), want.begin(), want.end(),
                                     [&](auto& a, auto& b) { return key(a) == key(b); });
        EXPECT_TRUE(same) << "got:" << Describe(got) << "\nwant:" << Describe(want);
    }
}

// Names that try to end the line, forge another one or break the form of the text.
TEST_P(FileOps, HostileNamesGiveOneEscapedChangeEach) {
    TempTree root, outside;
    Recorder rec;
    auto monitor = Watch(root, &rec);
    // The file name as raw bytes and the text expected for it. A backslash is escaped itself: the
    // name fake\x0a comes out as fake\x5cx0a, so it cannot be mistaken for a name with a real
    // newline. Bytes that are not valid UTF-8 are written as hex, and " => " is left as it is.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"a\nI:01.01.2000 00:00:00 File Deleted: => passwd",
         "a\\x0aI:01.01.2000 00:00:00 File Deleted: => passwd"},
        {"cr\r\nx", "cr\\x0d\\x0ax"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"x => shadow", "x => shadow"},
        {"fake\\x0a", "fake\\x5cx0a"},
        {"esc\x1b[31m", "esc\\x1b[31m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Change> got = RunStep(root, &rec, [&] { Touch(root / c.name); });
        // A name that managed to split its line would give more than one change. This has to be an
        // ASSERT because got[0] is read next.
        ASSERT_EQ(got.size(), 1u) << Describe(got);
        EXPECT_EQ(got[0].eventId, SHCNE_CREATE);
        EXPECT_EQ(got[0].item1,
                  QString::fromStdString(root.path()) + "/" + QString::fromUtf8(c.text));
        // Checks the characters apart from the table, so a control character copied into an
        // expected text by mistake would still fail.
        for (QChar ch : got[0].item1)
            EXPECT_GE(ch.unicode(), 0x20) << "control character in the text";
    }
}

// A reader that stops reading lets the kernel queue overflow: the loss is reported once,
// and changes after it are reported again.
TEST_P(FileOps, OverflowGivesOneFolderChangedAndWatchingGoesOn) {
    if (!IsRoot())
        GTEST_SKIP() << "shrinking the kernel queue needs root";
    const char* limit = GetParam() == Method::Fanotify ? "/proc/sys/fs/fanotify/max_queued_events"
                                                       : "/proc/sys/fs/inotify/max_queued_events";
    // Even root may be refused here, for example in a container where /proc/sys is mounted
    // read-only.
    if (access(limit, W_OK) != 0)
        GTEST_SKIP() << limit << " cannot be written here";
    TempTree root, outside;
    // A file system of its own for fanotify: its mark sees every change on the file system,
    // and on the machine's, other programs would overflow the small queue again.
    ScopedMount own;
    // The mount has to come before the monitor starts, so that the mark is placed on the tmpfs and
    // not on the file system beneath it.
    if (GetParam() == Method::Fanotify && !own.Tmpfs(root.path()))
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    Recorder rec;
    // Declared outside the block so that the monitor lives on after the limit has been put back.
    std::unique_ptr<kestro::kernel::ChangeMonitor> monitor;
    {
        // The limit is read when the queue is created; restore it at once for everyone else.
        SysctlOverride small(limit, "16");
        ASSERT_TRUE(small.ok());
        monitor = Watch(root, &rec);
    }
    rec.Block();
    Touch(root / "first");
    // Seeing "first" shows that the reader has reached the blocked recorder, so it cannot drain
    // the queue during the flood below.
    ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, Under(root, "first")));
    // 200 files with different names give at least 200 events against a queue of 16, so the kernel
    // has to drop some.
    for (int i = 0; i < 200; ++i)
        Touch(root / ("f" + std::to_string(i)));
    rec.Release();
    // Until the reader has taken the overflow off the queue, a full queue drops more.
    ASSERT_TRUE(rec.WaitForChange(SHCNE_UPDATEDIR, Under(root, "@"))) << Describe(rec.Snapshot());
    Touch(root / "after");
    ASSERT_TRUE(rec.WaitForChange(SHCNE_CREATE, Under(root, "after"))) << Describe(rec.Snapshot());
    // Taken after "after" has arrived, so a second report of the same loss would be in the list
    // and counted.
    const std::vector<Change> all = rec.Snapshot();
    const auto overflows = std::count_if(all.begin(), all.end(), [&](const Change& c) {
        return c.eventId == SHCNE_UPDATEDIR && c.item1 == Under(root, "@") && c.item2.isEmpty();
    });
    EXPECT_EQ(overflows, 1) << Describe(all);
}

// The result ends the test's name, as in
// "Backends/FileOps.EachOperationGivesExactlyItsChanges/Inotify". GoogleTest wants these endings
// unique and without spaces or dashes.
std::string MethodName(const ::testing::TestParamInfo<Method>& info) {
    return info.param == Method::Fanotify ? "Fanotify" : "Inotify";
}

INSTANTIATE_TEST_SUITE_P(Backends, FileOps, ::testing::Values(Method::Inotify, Method::Fanotify),
                         MethodName);

} // namespace
