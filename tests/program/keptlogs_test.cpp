// Nothing lost between runs, headless: the log a run replaces is kept beside it, the older
// copies moving up; and one program per log file, claimed by a lock the kernel drops.

#include "programfixture.h"

#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class KeptLogs : public HeadlessProgram {
protected:
    QString Documents() const { return m_home.path() + "/Documents"; }
    QString Kept(int n) const { return Documents() + QString("/Kestro.%1.txt").arg(n); }

    // One run: started, a line logged and saved by the end, ended by SIGTERM. Returns the log
    // it left.
    QByteArray OneRun(const QStringList& more = {}) {
        m_stdout.clear();
        m_stderr.clear();
        RunWatching(more);
        QFile(Watched() + "/one").open(QIODevice::WriteOnly);
        QDeadlineTimer deadline(30000);
        while (Lines().filter("/one").isEmpty() && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        EXPECT_EQ(Lines().filter("/one").size(), 1) << Stderr().toStdString();
        EXPECT_EQ(Terminate(), 0);
        return ReadAll(more.isEmpty() ? LogPath() : more.last());
    }

    // A second start beside the running one, with the same environment; its status.
    int SecondStart(const QStringList& arguments, QByteArray* out, QByteArray* err) {
        QProcess second;
        second.setProcessEnvironment(m_process.processEnvironment());
        second.start(KESTRO_PROGRAM, arguments);
        EXPECT_TRUE(second.waitForFinished(60000));
        *out = second.readAllStandardOutput();
        *err = second.readAllStandardError();
        return second.exitCode();
    }
};

// Each start keeps the log before it as Kestro.1.txt; the copies move up to .5, and the
// oldest goes.
TEST_F(KeptLogs, ThreeStartsShiftTheCopiesUpToFive) {
    ASSERT_TRUE(QDir().mkpath(Documents()));
    WriteAll(LogPath(), "run 0\r\n");
    for (int n = 1; n <= 5; ++n)
        WriteAll(Kept(n), QString("kept %1\r\n").arg(n).toUtf8());

    std::vector<QByteArray> runs{"run 0\r\n"};
    for (int start = 1; start <= 3; ++start)
        runs.push_back(OneRun());

    EXPECT_EQ(ReadAll(LogPath()), runs[3]);
    EXPECT_EQ(ReadAll(Kept(1)), runs[2]);
    EXPECT_EQ(ReadAll(Kept(2)), runs[1]);
    EXPECT_EQ(ReadAll(Kept(3)), runs[0]);
    EXPECT_EQ(ReadAll(Kept(4)), "kept 1\r\n");
    EXPECT_EQ(ReadAll(Kept(5)), "kept 2\r\n");
    EXPECT_FALSE(QFileInfo::exists(Kept(6)));
    EXPECT_NE(runs[1], runs[2]) << "each run's own start line";
    EXPECT_TRUE(runs[3].contains("Kestro started."));
}

// A FILE named on the command line is kept under the name its own form gives.
struct NameCase {
    const char* name;
    const char* kept;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class KeptFileName : public KeptLogs, public ::testing::WithParamInterface<NameCase> {};

TEST_P(KeptFileName, IsKeptBesideIt) {
    const QString file = m_home.path() + '/' + GetParam().name;
    WriteAll(file, "earlier content\n");
    const QByteArray log = OneRun({file});
    EXPECT_EQ(ReadAll(m_home.path() + '/' + GetParam().kept), "earlier content\n");
    EXPECT_FALSE(log.contains("earlier content"));
    EXPECT_TRUE(log.contains("File Created: => " + Watched().toUtf8() + "/one")) << log.data();
}

INSTANTIATE_TEST_SUITE_P(Names, KeptFileName,
                         ::testing::Values(NameCase{"mine.log", "mine.1.log"},
                                           NameCase{"noextension", "noextension.1"},
                                           NameCase{".hidden", ".hidden.1"},
                                           NameCase{"archive.tar.gz", "archive.tar.1.gz"}),
                         [](const auto& row) {
                             std::string name = row.param.kept;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The copy is made once per log and run, however many saves follow; and it is the program's
// own doing, not a change to log, though the log's folder is watched.
TEST_F(KeptLogs, CopiedOnceAndNotLogged) {
    ASSERT_TRUE(QDir().mkpath(Documents()));
    WriteAll(LogPath(), "before\r\n");
    WriteAll(Kept(1), "older\r\n");
    Run({"--watch", m_home.path()});
    ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    for (int i = 0; i < 25; ++i)
        QFile(Watched() + QString("/f%1").arg(i)).open(QIODevice::WriteOnly);
    ASSERT_TRUE(WaitForLines(26)) << Lines().join('\n').toStdString();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(ReadAll(Kept(1)), "before\r\n");
    EXPECT_EQ(ReadAll(Kept(2)), "older\r\n");
    EXPECT_FALSE(QFileInfo::exists(Kept(3)));
    EXPECT_EQ(Lines().filter("/Documents/"), QStringList())
        << "the program's own moves:\n"
        << Lines().filter("/Documents/").join('\n').toStdString();
    EXPECT_TRUE(Lines().first().endsWith("Kestro started."));
}

// Where the copies cannot move up (a folder holds the oldest one's name), the start says so
// once and logs as ever; nothing that was kept is lost.
TEST_F(KeptLogs, ACopyThatCannotBeMadeIsReportedAndTheLogGoesOn) {
    ASSERT_TRUE(QDir().mkpath(Kept(5) + "/inside"));
    WriteAll(LogPath(), "before\r\n");
    WriteAll(Kept(4), "kept 4\r\n");
    const QByteArray log = OneRun();
    EXPECT_TRUE(Stderr().contains("cannot keep the earlier content of " + LogPath()))
        << Stderr().toStdString();
    EXPECT_EQ(Stderr().count("cannot keep"), 1);
    EXPECT_TRUE(log.contains("Kestro started."));
    EXPECT_EQ(ReadAll(Kept(4)), "kept 4\r\n");
    EXPECT_TRUE(QFileInfo(Kept(5) + "/inside").isDir());
}

// Where the file system refuses the file a second name (here the kernel's protected hard
// links: another user's file that the program may read but not write), its content is copied,
// whole, as readable as the file was.
TEST_F(KeptLogs, WhereNoSecondNameCanBeMadeTheContentIsCopied) {
    QFile setting("/proc/sys/fs/protected_hardlinks");
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 ||
        !setting.open(QIODevice::ReadOnly) || setting.readAll().trimmed() != "1")
        GTEST_SKIP() << "needs root, setpriv and protected hard links to run as nobody";
    const QString folder = m_home.path() + "/shared";
    const QString log = folder + "/theirs.txt";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray earlier = QByteArray("root's earlier lines\n").repeated(10000);
    WriteAll(log, earlier);
    ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0644), 0);
    for (const QString& path : {folder, Watched(), m_home.path() + "/runtime"})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(m_home.path()).constData(), 0755), 0);

    m_process.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         KESTRO_PROGRAM, "--watch", Watched(), log});
    ASSERT_TRUE(m_process.waitForStarted(5000));
    ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    QFile(Watched() + "/one").open(QIODevice::WriteOnly);
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_EQ(Terminate(), 0) << Stderr().toStdString();

    const QString kept = folder + "/theirs.1.txt";
    EXPECT_EQ(ReadAll(kept), earlier);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "a copy, not a second name of root's file";
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(ReadAll(log).contains("/one")) << ReadAll(log).left(200).data();
    EXPECT_FALSE(Stderr().contains("cannot keep")) << Stderr().toStdString();
}

// A second start on the same log, even by another path to it, ends at once and names the
// running one, which goes on with its log untouched.
TEST_F(KeptLogs, ASecondStartOnTheSameLogEndsWithOne) {
    ASSERT_TRUE(QDir().mkpath(Documents()));
    WriteAll(LogPath(), "before\r\n");
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    const QByteArray log = ReadAll(LogPath());
    ASSERT_TRUE(QFile::link(Documents(), m_home.path() + "/docs"));
    const QString pid = QString::number(m_process.processId());

    for (const QString& named : {QString(), m_home.path() + "/docs/Kestro.txt"}) {
        QStringList arguments{"--watch", Watched()};
        if (!named.isEmpty())
            arguments << named;
        QByteArray out;
        QByteArray err;
        EXPECT_EQ(SecondStart(arguments, &out, &err), 1) << err.data();
        const QString asNamed = named.isEmpty() ? LogPath() : named;
        EXPECT_TRUE(err.contains("Kestro: another Kestro (process " + pid.toUtf8() +
                                 ") is already running with the log " + asNamed.toUtf8() +
                                 "; this start ends."))
            << err.data();
        EXPECT_EQ(out, "") << "no start line of its own";
    }
    EXPECT_EQ(ReadAll(LogPath()), log);
    EXPECT_EQ(ReadAll(Kept(1)), "before\r\n");
    EXPECT_FALSE(QFileInfo::exists(Kept(2))) << "the second start moved the live log";

    QFile(Watched() + "/after").open(QIODevice::WriteOnly);
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_EQ(Terminate(), 0);
    EXPECT_TRUE(ReadAll(LogPath()).contains("/after"));
}

// The kernel drops the lock with the process, however it ends: after a SIGKILL, the next
// start runs.
TEST_F(KeptLogs, TheLockGoesWithAKilledProgram) {
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    const QByteArray killedLog = ReadAll(LogPath());
    m_process.kill();
    ASSERT_TRUE(m_process.waitForFinished(10000));

    const QByteArray log = OneRun();
    EXPECT_TRUE(log.contains("Kestro started.")) << Stderr().toStdString();
    EXPECT_FALSE(Stderr().contains("already running")) << Stderr().toStdString();
    EXPECT_EQ(ReadAll(Kept(1)), killedLog);
}

// --help names the files this user's start would use; a display that cannot be reached is
// a failure like any other, not a crash.
TEST_F(KeptLogs, HelpNamesTheFilesAndAnUnreachableDisplayEndsWithOne) {
    Run({"--help"});
    ASSERT_TRUE(m_process.waitForFinished(10000));
    EXPECT_EQ(m_process.exitCode(), 0);
    const QString help = QString::fromUtf8(m_process.readAllStandardOutput());
    EXPECT_TRUE(help.contains(LogPath())) << help.toStdString();
    EXPECT_TRUE(help.contains(m_home.path() + "/.config/Tobrek/KESTRO/Kestro.conf"))
        << help.toStdString();
    EXPECT_TRUE(help.contains("Kestro.1.txt"));

    QProcessEnvironment env = m_process.processEnvironment();
    env.insert("DISPLAY", ":4711");
    env.insert("QT_QPA_PLATFORM", "xcb");
    m_process.setProcessEnvironment(env);
    Run({"--watch", Watched()});
    ASSERT_TRUE(m_process.waitForFinished(30000));
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 1);
    EXPECT_TRUE(m_process.readAllStandardError().contains(":4711"));
    EXPECT_FALSE(QFileInfo::exists(LogPath()));
}

} // namespace
