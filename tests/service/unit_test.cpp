// The installed service unit: systemd-analyze verify passes on it, and its hardening,
// approximated without systemd (a mount namespace with read-only mounts, a /dev of its own,
// no new privileges and the bounding set), still lets the program see the whole file system.

#include "programfixture.h"

#include <QTemporaryDir>
#include <unistd.h>

namespace {

QString RunTool(const QString& program, const QStringList& arguments, int* status) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
        *status = -1;
        return program + " did not run: " + p.errorString();
    }
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

TEST(ServiceUnit, TheInstalledUnitVerifiesAndNamesTheInstalledProgram) {
    QTemporaryDir prefix;
    int status = 0;
    const QString installed =
        RunTool(KESTRO_CMAKE, {"--install", KESTRO_BUILD_DIR, "--prefix", prefix.path()}, &status);
    ASSERT_EQ(status, 0) << installed.toStdString();
    const QString unit = prefix.path() + "/lib/systemd/system/Kestro.service";
    QFile file(unit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << installed.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("ExecStart=" + prefix.path() +
                              "/bin/Kestro --syslog --exclude "
                              "/var/lib/kestro --exclude /var/log/journal"))
        << text.toStdString();
    const QString verified = RunTool("systemd-analyze", {"verify", unit}, &status);
    EXPECT_EQ(status, 0) << verified.toStdString();
    EXPECT_TRUE(verified.trimmed().isEmpty()) << verified.toStdString();
}

// ProtectSystem=strict, ProtectHome=read-only, ProtectKernelTunables, PrivateDevices,
// StateDirectory, NoNewPrivileges and CapabilityBoundingSet, as far as a shell can make them.
const char kHarden[] = R"(set -e
state=$1; shift
mount --make-rprivate /
for m in $(awk '{print $5}' /proc/self/mountinfo | sort -u); do
  case $m in /proc*|/sys*|/dev*) continue;; esac
  mount --bind "$m" "$m" 2>/dev/null || continue
  mount -o remount,bind,ro "$m" 2>/dev/null || true
done
for m in /proc/sys /sys; do mount --bind $m $m && mount -o remount,bind,ro $m; done
mount --bind /dev/null "$state/.null"
mount -t tmpfs -o mode=755 tmpfs /dev
touch /dev/null && mount --bind "$state/.null" /dev/null
mount --bind "$state" "$state" && mount -o remount,bind,rw "$state"
exec setpriv --no-new-privs --bounding-set -all,+sys_admin,+dac_read_search "$@"
)";

class Hardened : public HeadlessProgram {};

TEST_F(Hardened, TheWholeFileSystemIsStillSeen) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: mount namespaces and fanotify";
    const QString state = m_home.path();
    QFile(state + "/.null").open(QIODevice::WriteOnly);
    // The program's own HOME is its state folder, and its runtime folder within it is
    // writable, as in the unit.
    m_process.start("unshare", {"--mount", "sh", "-c", kHarden, "harden", state, KESTRO_PROGRAM,
                                "--exclude", state});
    ASSERT_TRUE(m_process.waitForStarted(5000));
    ASSERT_TRUE(WaitForStderr("watching the whole file system with fanotify"))
        << Stderr().toStdString();
    ASSERT_TRUE(WaitForLines(1));
    std::vector<std::unique_ptr<QTemporaryDir>> places;
    for (const char* top : {"/home", "/srv", "/tmp"}) {
        if (!QDir(top).exists())
            continue;
        places.push_back(std::make_unique<QTemporaryDir>(QString(top) + "/kestro-hardened-XXXXXX"));
        ASSERT_TRUE(places.back()->isValid());
        QFile(places.back()->path() + "/seen.txt").open(QIODevice::WriteOnly);
    }
    for (const auto& place : places) {
        const QString want = "File Created: => " + place->path() + "/seen.txt";
        QDeadlineTimer deadline(30000);
        while (Lines().filter(want).isEmpty() && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        EXPECT_FALSE(Lines().filter(want).isEmpty()) << want.toStdString();
    }
    EXPECT_TRUE(Lines().filter(state).isEmpty()) << "its own saves are left out";
    EXPECT_TRUE(QFile::exists(state + "/Documents/Kestro.txt"));
    EXPECT_FALSE(Stderr().contains("cannot make sure")) << "the claim on the log is made";
    EXPECT_EQ(Terminate(), 0);
}

} // namespace
