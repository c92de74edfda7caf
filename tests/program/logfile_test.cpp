// The log file of the built program, headless: what it refuses to open, what it does with
// whatever others put beside the log, where the log goes without a Documents folder, its
// permissions, a full disk, a folder it cannot write into, and the exit status.

#include "programfixture.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::lstat(Encoded(path).constData(), &st) == 0 ? st.st_mode : 0;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

class KestroLog : public HeadlessProgram {
protected:
    QString Documents() const { return m_home.path() + "/Documents"; }
    QString Companion(const QString& log) const {
        const QFileInfo info(log);
        return info.absolutePath() + "/." + info.fileName() + ".kestro-save-" +
               QString::number(m_process.processId());
    }
    // Creates files in the watched folder, one logged line each.
    void Touch(const QString& prefix, int count) {
        for (int i = 0; i < count; ++i)
            QFile(Watched() + QString("/%1%2").arg(prefix).arg(i)).open(QIODevice::WriteOnly);
    }
    // The file holds the first lines printed, a line with text among them, and nothing else.
    // (Lines of other programs' mounts may come between the test's own, so a test waits for
    // a save that took any of its lines, not for a given line count.)
    bool WaitForFileThrough(const QString& path, const QString& text) {
        QDeadlineTimer deadline(10000);
        do {
            const QByteArray file = ReadAll(path);
            const QStringList lines = Lines();
            QByteArray expected;
            for (const QString& line : lines) {
                expected += line.toUtf8() + "\r\n";
                if (file == expected && file.contains(text.toUtf8()))
                    return true;
            }
            m_process.waitForReadyRead(100);
        } while (!deadline.hasExpired());
        return false;
    }
    QByteArray PrintedRecords() {
        QByteArray expected;
        for (const QString& line : Lines())
            expected += line.toUtf8() + "\r\n";
        return expected;
    }
};

// What another user with the right to write into the log's folder may put at the companion's
// name: the program neither waits on it nor writes through it, and the log goes on.
struct Planted {
    const char* name;
    bool needsRoot;
};
void PrintTo(const Planted& p, std::ostream* os) {
    *os << p.name;
}

class PlantedCompanion : public KestroLog, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedCompanion, NeitherHangsNorWritesThrough) {
    if (GetParam().needsRoot && !IsRoot())
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString outside = m_home.path() + "/outside.txt";
    WriteAll(outside, "not the log\n");
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    const QString companion = Companion(LogPath());
    const QByteArray side = Encoded(companion);
    ::unlink(side.constData());
    int keep = -1; // the planted file itself, to read it after its name is gone
    const std::string kind = GetParam().name;
    if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(side.constData(), 0666), 0);
    } else if (kind == "symlink") {
        ASSERT_EQ(::symlink(Encoded(outside).constData(), side.constData()), 0);
    } else if (kind == "hardlink") {
        ASSERT_EQ(::link(Encoded(outside).constData(), side.constData()), 0);
    } else {
        WriteAll(companion, "not the log\n");
        ASSERT_EQ(::chown(side.constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(side.constData(), 0666), 0);
        keep = ::open(side.constData(), O_RDONLY | O_CLOEXEC);
    }

    for (int round = 0; round < 2; ++round) { // the second save writes the companion in place
        Touch(QString("r%1-").arg(round), 10);
        ASSERT_TRUE(WaitForFileThrough(LogPath(), QString("/r%1-").arg(round)))
            << ReadAll(LogPath()).constData() << Stderr().toStdString();
    }
    EXPECT_EQ(ReadAll(outside), "not the log\n");
    EXPECT_EQ(ModeOf(outside) & 07777, 0644u);
    if (keep >= 0) {
        char buffer[64] = {};
        EXPECT_EQ(::pread(keep, buffer, sizeof buffer, 0), 12);
        EXPECT_STREQ(buffer, "not the log\n");
        ::close(keep);
    }
    EXPECT_FALSE(Stderr().contains("Cannot save")) << Stderr().toStdString();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(LogFile(), PrintedRecords());
    EXPECT_FALSE(QFileInfo::exists(companion)) << "the companion goes at the end";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedCompanion,
                         ::testing::Values(Planted{"fifo", false}, Planted{"symlink", false},
                                           Planted{"hardlink", false}, Planted{"otherowner", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Companions that killed runs left are cleared at start; one that a running program holds
// locked, anything that is not a regular file, and another log's companion stay.
TEST_F(KestroLog, StaleCompanionsAreRemovedAtStartHeldOnesKept) {
    ASSERT_TRUE(QDir().mkpath(Documents()));
    const QString stale = Documents() + "/.Kestro.txt.kestro-save-999999";
    const QString held = Documents() + "/.Kestro.txt.kestro-save-999998";
    const QString fifo = Documents() + "/.Kestro.txt.kestro-save-999997";
    const QString other = Documents() + "/.Other.txt.kestro-save-999996";
    for (const QString& path : {stale, held, other})
        WriteAll(path, "old save\n");
    ASSERT_EQ(::mkfifo(Encoded(fifo).constData(), 0600), 0);
    const int lock = ::open(Encoded(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_EQ(ReadAll(held), "old save\n");
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
    EXPECT_EQ(ReadAll(other), "old save\n");
    EXPECT_EQ(Terminate(), 0);
    ::close(lock);
}

// A FILE that is no regular file is refused at once, however long nobody writes to it, and
// is left as it was.
class NodeAsFile : public KestroLog, public ::testing::WithParamInterface<const char*> {};

TEST_P(NodeAsFile, IsRefusedAndLeftAsItWas) {
    const std::string kind = GetParam();
    QString node = m_home.path() + "/node";
    if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(Encoded(node).constData(), 0600), 0);
    } else if (!IsRoot()) {
        GTEST_SKIP() << "device nodes need root";
    } else if (kind == "device") {
        ASSERT_EQ(::mknod(Encoded(node).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else {
        node = "/dev/null";
    }
    struct stat before {};
    ASSERT_EQ(::stat(Encoded(node).constData(), &before), 0);
    Run({"--watch", Watched(), node});
    ASSERT_TRUE(m_process.waitForFinished(10000)) << "the start hangs";
    EXPECT_EQ(m_process.exitCode(), 1);
    EXPECT_TRUE(Stderr().contains("Cannot open the file \"" + node + "\": it is a"))
        << Stderr().toStdString();
    EXPECT_TRUE(Stderr().contains("not a regular file")) << Stderr().toStdString();
    EXPECT_TRUE(Lines().isEmpty());
    struct stat after {};
    ASSERT_EQ(::stat(Encoded(node).constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NodeAsFile, ::testing::Values("fifo", "device", "devnull"),
                         [](const auto& row) { return std::string(row.param); });

// Without a Documents folder the log goes into the home folder; without a home folder to
// write into either, the start ends and says why.
TEST_F(KestroLog, WithoutADocumentsFolderTheHomeFolderTakesTheLog) {
    WriteAll(Documents(), "a file where the folder would be\n");
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_TRUE(Stderr().contains("cannot use the Documents folder " + Documents()))
        << Stderr().toStdString();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(ReadAll(m_home.path() + "/Kestro.txt"), PrintedRecords());
    EXPECT_EQ(ReadAll(Documents()), "a file where the folder would be\n");

    const QString homeFile = m_home.path() + "/home-is-a-file";
    WriteAll(homeFile, "");
    QProcessEnvironment env = m_process.processEnvironment();
    env.insert("HOME", homeFile);
    m_process.setProcessEnvironment(env);
    m_stderr.clear();
    m_stdout.clear();
    Run({"--watch", Watched()});
    ASSERT_TRUE(m_process.waitForFinished(10000));
    EXPECT_EQ(m_process.exitCode(), 1);
    EXPECT_TRUE(Stderr().contains("no folder for the log file")) << Stderr().toStdString();
    EXPECT_TRUE(Stderr().contains(homeFile + " (Not a directory)")) << Stderr().toStdString();
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(ReadAll(homeFile), "");
}

// A log the program makes is its owner's alone, whatever the umask; an existing file keeps
// its permissions, but set-id bits go to no file of the program's.
struct ModeCase {
    const char* name;
    mode_t before; // 0: no file yet, the default log
    mode_t after;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class LogFileMode : public KestroLog, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LogFileMode, AfterSaves) {
    m_process.setChildProcessModifier([] { ::umask(022); });
    QString log = LogPath();
    QStringList arguments;
    if (GetParam().before != 0) {
        log = m_home.path() + "/mine.txt";
        WriteAll(log, "");
        ASSERT_EQ(::chmod(Encoded(log).constData(), GetParam().before), 0);
        arguments << log;
    }
    RunWatching(arguments);
    for (int round = 0; round < 2; ++round) {
        Touch(QString("r%1-").arg(round), 10);
        ASSERT_TRUE(WaitForFileThrough(log, QString("/r%1-").arg(round)));
        EXPECT_EQ(ModeOf(log) & 07777, GetParam().after) << round;
        EXPECT_EQ(ModeOf(Companion(log)) & 07777, GetParam().after) << round;
    }
    EXPECT_EQ(Terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFileMode,
                         ::testing::Values(ModeCase{"New", 0, 0600},
                                           ModeCase{"Existing0640", 0640, 0640},
                                           ModeCase{"SetId", 06755, 0755}),
                         [](const auto& row) { return std::string(row.param.name); });

// A FILE in a folder that the program's user cannot write into, the file itself writable:
// saved in place, never with a companion, and the save itself is not logged while another
// program's change of the file is.
TEST_F(KestroLog, FolderThatCannotBeWrittenIntoIsSavedInPlace) {
    if (!IsRoot() || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as nobody (root writes into any folder)";
    const QString folder = Watched() + "/readonly";
    const QString log = folder + "/log.txt";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(Encoded(folder).constData(), 0755), 0);
    WriteAll(log, QByteArray(5000, 'x')); // longer than what the save writes
    for (const QString& path : {Watched(), log, m_home.path() + "/runtime"})
        ASSERT_EQ(::chown(Encoded(path).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(Encoded(log).constData(), 0600), 0);
    ASSERT_EQ(::chmod(Encoded(m_home.path()).constData(), 0755), 0);

    m_process.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         KESTRO_PROGRAM, "--watch", Watched(), log});
    ASSERT_TRUE(m_process.waitForStarted(5000));
    ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    Touch("f", 10);
    ASSERT_TRUE(WaitForFileThrough(log, "/f")) << ReadAll(log).constData();
    Touch("after", 1);
    ASSERT_TRUE(WaitForLine("/after0"));
    EXPECT_FALSE(Lines().join('\n').contains("log.txt")) << "the save's own write is logged";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"log.txt"});
    EXPECT_EQ(ModeOf(log) & 07777, 0600u);

    {
        QFile other(log);
        ASSERT_TRUE(other.open(QIODevice::Append));
        other.write("another program\r\n");
    }
    EXPECT_TRUE(WaitForLine("File Changed: => " + log)) << Lines().join('\n').toStdString();
    EXPECT_FALSE(Stderr().contains("Cannot save")) << Stderr().toStdString();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(ReadAll(log), PrintedRecords());
    struct stat st {};
    ASSERT_EQ(::stat(Encoded(log).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// A disk that is full: one report however many saves fail, the lines kept and saved once
// there is room again, and an end that says what is lost when the last save fails too.
class FullDisk : public KestroLog {
protected:
    void SetUp() override {
        KestroLog::SetUp();
        if (!IsRoot())
            GTEST_SKIP() << "mounting a small tmpfs on the Documents folder needs root";
        ASSERT_TRUE(QDir().mkpath(Documents()));
        if (::mount("kestro-test", Encoded(Documents()).constData(), "tmpfs", 0,
                    "size=256k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        m_mounted = true;
    }
    void TearDown() override {
        KestroLog::TearDown(); // the program goes first: it holds files on the tmpfs
        if (m_mounted) {
            EXPECT_EQ(::umount2(Encoded(Documents()).constData(), MNT_DETACH), 0)
                << std::strerror(errno);
        }
    }
    // Fills the tmpfs to the last byte.
    void Fill() {
        const int fd = ::open(Encoded(Documents() + "/filler").constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), block.size()) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    int CountOf(const QString& text) { return Stderr().count(text); }
    bool m_mounted = false;
};

TEST_F(FullDisk, ReportsOnceKeepsTheLinesAndSaysWhatIsLostAtTheEnd) {
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    Fill();
    // Long names, so that every save needs more room than the last.
    const QString longName = QString(200, 'n');
    Touch("full-" + longName + "-", 60);
    ASSERT_TRUE(WaitForLine("/full-" + longName + "-59"));
    ASSERT_TRUE(WaitForStderr("Cannot save the log to"));
    EXPECT_EQ(CountOf("Cannot save the log to"), 1) << Stderr().toStdString();
    EXPECT_TRUE(Stderr().contains("No space left on device")) << Stderr().toStdString();

    ASSERT_TRUE(QFile::remove(Documents() + "/filler"));
    Touch("room-", 10);
    ASSERT_TRUE(WaitForFileThrough(LogPath(), "/room-")) << Stderr().toStdString();
    EXPECT_TRUE(LogFile().contains("/full-" + longName.toUtf8() + "-59\r\n"));

    Fill();
    Touch("lost-" + longName + "-", 25);
    ASSERT_TRUE(WaitForLine("/lost-" + longName + "-24"));
    const QByteArray saved = LogFile();
    EXPECT_EQ(Terminate(), 1);
    const int lost = int(Lines().size()) - int(saved.count("\r\n"));
    EXPECT_GE(lost, 1);
    EXPECT_TRUE(Stderr().contains(
        QString("Kestro ends, and the %1 lines logged since the last save are lost.").arg(lost)))
        << Stderr().toStdString();
    EXPECT_EQ(LogFile(), saved) << "the file stays as the last save left it";
    // One report before the room came back, at most one after it, and the one at the end.
    EXPECT_LE(CountOf("Cannot save the log to"), 3) << Stderr().toStdString();
}

TEST_F(KestroLog, UsageErrorsEndWithTwoOtherFailuresWithOne) {
    const struct {
        QStringList arguments;
        int status;
    } cases[] = {
        {{"--no-such-option"}, 2},
        {{"--watch"}, 2},
        {{"--watch", "/dev/null"}, 2}, // there, and not a folder
        {{"one.txt", "two.txt"}, 2},
        {{"--watch", Watched(), m_home.path() + "/absent/log.txt"}, 1},
    };
    for (const auto& row : cases) {
        Run(row.arguments);
        ASSERT_TRUE(m_process.waitForFinished(10000));
        EXPECT_EQ(m_process.exitCode(), row.status) << row.arguments.join(' ').toStdString();
        const QByteArray error = m_process.readAllStandardError();
        EXPECT_TRUE(error.contains("Kestro: ")) << error.constData();
    }
}

} // namespace
