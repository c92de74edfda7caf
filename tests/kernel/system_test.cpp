// Mounts, shares and the choice of scope: the sources beyond file changes, on real systems.
#include "changeevents.h"
#include "childprocess.h"
#include "kerneltestutil.h"
#include "sharewatcher.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using kestro::kernel::Change;
using kestro::kernel::WatchScope;
using namespace kestro::kernel::test;

namespace {

using Method = WatchScope::Method;

// Gives std::system's raw wait status, not an exit code, so callers only compare it with zero,
// which means the command ran and succeeded. The redirection is added as text at the end, so in a
// list joined by && it applies to the last command.
int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The parameter is the watch method, so that the same mount and unmount runs once against each
// backend.
class Mounts : public ::testing::TestWithParam<Method> {};

// A loop-mounted ext4 image under the watched tree: inserted and removed with its mount
// point; with fanotify on the whole file system the new file system is marked as well.
TEST_P(Mounts, LoopImageMountedAndUnmounted) {
    if (!IsRoot())
        GTEST_SKIP() << "mounting a loop image needs root";
    if (Shell("command -v mkfs.ext4") != 0)
        GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    TempTree root;
    const std::string image = root / "disk.img", mnt = root / "mnt";
    // The image and the mount point are made before the monitor starts, so the mount is the first
    // thing it has to report. mkfs.ext4 needs -F because the target is a plain file, not a block
    // device.
    ASSERT_EQ(Shell("truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image), 0);
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);

    Recorder rec(QString::fromStdString(root.path()));
    kestro::kernel::ChangeMonitor monitor(rec.Sink());
    WatchScope scope;
    scope.method = GetParam();
    // Only the inotify run names a folder; the fanotify run leaves the list empty.
    if (GetParam() == Method::Inotify)
        scope.folders << QByteArray::fromStdString(root.path());
    QString summary, error;
    ASSERT_TRUE(monitor.Start(scope, &summary, &error)) << error.toStdString();

    if (Shell("mount -o loop " + image + " " + mnt) != 0)
        GTEST_SKIP() << "loop mounts are not available here";
    const QString point = QString::fromStdString(mnt);
    EXPECT_TRUE(rec.WaitForChange(SHCNE_MEDIAINSERTED, point)) << Describe(rec.Snapshot());
    // The new file system was not mounted when Start ran, so a create inside it can be reported
    // only if the monitor began to cover it after the mount.
    if (GetParam() == Method::Fanotify) {
        const int fd = open((mnt + "/on-new-fs").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // Closed at once: an open file on the mounted file system would make the umount2 below
        // fail with EBUSY.
        close(fd);
        EXPECT_TRUE(rec.WaitForChange(SHCNE_CREATE, point + "/on-new-fs"))
            << Describe(rec.Snapshot());
    }
    // Without MNT_DETACH the unmount fails while any descriptor is open on that file system, so
    // this also checks that the monitor keeps none there.
    ASSERT_EQ(umount2(mnt.c_str(), 0), 0) << strerror(errno) << " (a watcher holding it busy?)";
    EXPECT_TRUE(rec.WaitForChange(SHCNE_MEDIAREMOVED, point)) << Describe(rec.Snapshot());
}

INSTANTIATE_TEST_SUITE_P(Backends, Mounts, ::testing::Values(Method::Inotify, Method::Fanotify),
                         [](const auto& row) {
                             // The name becomes the end of the test's name, where gtest takes only
                             // letters, digits and underscores.
                             return std::string(row.param == Method::Fanotify ? "WholeFsFanotify"
                                                                              : "TreeInotify");
                         });

// Drives one source by hand until pred holds for what it reported.
bool PollUntil(kestro::kernel::WatchSource& source, std::vector<Change>* out,
               const std::function<bool()>& pred) {
    // An upper bound only: the loop ends as soon as pred holds, and calls nothing on the source if
    // it holds already.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
        // The 200 ms timeout brings the loop back to the deadline even when the source stays
        // silent. OnReady runs on this thread, so out needs no lock.
        pollfd p = {source.Fd(), POLLIN, 0};
        if (poll(&p, 1, 200) > 0)
            source.OnReady(out);
    }
    // Asked once more, so that a change read in the last round counts even if the deadline passed
    // meanwhile.
    return pred();
}

// The watcher gets paths in a temporary folder in place of the system's, and is driven by
// PollUntil without a monitor or a reader thread. Changes pile up in out from start to end.
TEST(Shares, UsershareAndExportAppearAndDisappear) {
    TempTree etc;
    kestro::kernel::ShareLocations where;
    where.usershares = (etc / "usershares").c_str();
    where.exports = (etc / "exports").c_str();
    where.exportsDir = (etc / "exports.d").c_str();
    kestro::kernel::ShareWatcher shares(where);
    QString error;
    ASSERT_TRUE(shares.Start(&error)) << error.toStdString();
    std::vector<Change> out;
    auto has = [&](quint32 id, const char* path) {
        return std::any_of(out.begin(), out.end(), [&](const Change& c) {
            return c.eventId == id && c.item1 == QLatin1String(path);
        });
    };

    // The usershares folder appears only later, as when Samba is installed.
    ASSERT_EQ(mkdir((etc / "usershares").c_str(), 0755), 0);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // polling begins. The watcher is not polled between the mkdir and this write, so it has to
    // find a file already inside the folder that appeared. The expected path comes from the path=
    // line, not from the file's name.
    std::ofstream(etc / "usershares/music") << "#VERSION 2\npath=/srv/music\ncomment=\n";
    EXPECT_TRUE(PollUntil(shares, &out, [&] { return has(SHCNE_NETSHARE, "/srv/music"); }));
    std::ofstream(etc / "exports") << "/srv/nfs *(ro)\n";
    EXPECT_TRUE(PollUntil(shares, &out, [&] { return has(SHCNE_NETSHARE, "/srv/nfs"); }));
    unlink((etc / "usershares/music").c_str());
    EXPECT_TRUE(PollUntil(shares, &out, [&] { return has(SHCNE_NETUNSHARE, "/srv/music"); }));
    // Opening the stream truncates the file, so the export goes because its line is gone, while
    // the file itself stays.
    std::ofstream(etc / "exports") << "# nothing shared\n";
    EXPECT_TRUE(PollUntil(shares, &out, [&] { return has(SHCNE_NETUNSHARE, "/srv/nfs"); }));
    // Two shares, each added once and removed once, give 4; a share reported twice for one write
    // would raise the count.
    EXPECT_EQ(out.size(), 4u) << Describe(out);
}

// Without --watch and without the right to use fanotify, the home folder is watched with
// inotify. Runs the monitor in a child that has dropped root.
TEST(NonRoot, WithoutFanotifyWatchesTheHomeFolder) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to switch to the nobody user";
    TempTree home;
    chmod(home.path().c_str(), 0755);
    ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
    // The ids are dropped in the child because the change cannot be undone, and the parent needs
    // root for the tests after this one. Status 2 means that the drop failed, 1 that Start did,
    // with its error as the text.
    const ChildOutcome child = InChild([&](std::string& text) {
        setenv("HOME", home.path().c_str(), 1);
        // Groups go first and the user id last: once the user id is no longer root's, the process
        // may not change its groups. Setting the real, effective and saved ids together leaves no
        // way back to root.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            return 2;
        kestro::kernel::ChangeMonitor monitor([](std::vector<Change>&&) {});
        QString summary, error;
        const bool ok = monitor.Start({}, &summary, &error);
        text = (ok ? summary : error).toStdString();
        return ok ? 0 : 1;
    });
    ASSERT_EQ(child.status, 0) << child.text;
    // The one folder counted is the home folder itself, as the test makes none inside it.
    EXPECT_EQ(child.text, "watching " + home.path() + " recursively with inotify (1 folder)");
}

} // namespace
