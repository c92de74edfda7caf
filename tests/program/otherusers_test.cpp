// What another user can put in the built program's way: a runtime folder that anyone may
// write into, with the lock's name held or linked to a file of the program's user; a lock
// file that is not the user's own; a socket that answers for a program of someone else's;
// and a log file that is theirs.

#include "programfixture.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Users without an account, as setpriv runs them.
constexpr uid_t kOther = 42421;
constexpr uid_t kThird = 42422;

struct stat StatOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(Encoded(path).constData(), &st), 0) << path.toStdString();
    return st;
}

bool CanBeAnotherUser() {
    return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0 && !::getpwuid(kOther) &&
           !::getpwuid(kThird);
}

QStringList As(uid_t uid) {
    const QString id = QString::number(uid);
    return {"--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

class OtherUsers : public HeadlessProgram {
protected:
    void SetUp() override {
        HeadlessProgram::SetUp();
        if (!CanBeAnotherUser())
            GTEST_SKIP() << "needs root and setpriv, and uids " << kOther << " and " << kThird
                         << " free, to run as other users";
        // Other users may pass through to the folders the test makes for them.
        ASSERT_EQ(::chmod(Encoded(m_home.path()).constData(), 0755), 0);
        ASSERT_TRUE(QDir().mkpath(Shared()));
        ASSERT_EQ(::chmod(Encoded(Shared()).constData(), 01777), 0);
        ASSERT_TRUE(QDir().mkpath(Documents()));
        // Where the locks go when the runtime folder is not used: the test's own.
        ASSERT_TRUE(QDir().mkpath(Temporary()));
        SetEnv("TMPDIR", Temporary());
    }

    void TearDown() override {
        HeadlessProgram::TearDown();
        for (QProcess* process : {&m_holder, &m_xvfb}) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    QString Shared() const { return m_home.path() + "/shared"; } // as /tmp is
    QString Documents() const { return m_home.path() + "/Documents"; }
    QString Temporary() const { return m_home.path() + "/tmp"; }
    QString Runtime() const { return m_home.path() + "/runtime"; }
    void SetEnv(const QString& name, const QString& value) {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert(name, value);
        m_process.setProcessEnvironment(env);
    }
    // The lock file's path without its ending ("lock" and "sock" follow), in folder, for the
    // log at path: named from the log's real folder and its name.
    static QString LockStem(const QString& folder, const QString& log) {
        const QFileInfo info(log);
        const QByteArray canonical = Encoded(QFileInfo(info.absolutePath()).canonicalFilePath()) +
                                     '/' + Encoded(info.fileName());
        const QByteArray key =
            QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex().left(32);
        return folder + "/kestro-" + QString::fromLatin1(key) + '.';
    }
    // Another program that holds the lock (unless lock is "-") and answers "shown" on socket;
    // uid 0 for one of the test's own user.
    void StartHolder(uid_t uid, const QString& lock, const QString& socket) {
        QStringList arguments{KESTRO_LOCK_HOLDER, lock, socket};
        if (uid != 0)
            arguments = As(uid) + arguments;
        m_holder.start(uid != 0 ? "/usr/bin/setpriv" : arguments.takeFirst(), arguments);
        ASSERT_TRUE(m_holder.waitForStarted(5000));
        QDeadlineTimer deadline(10000);
        while (!m_holder.canReadLine() && m_holder.waitForReadyRead(deadline.remainingTime())) {
        }
        ASSERT_EQ(m_holder.readLine(), "ready\n") << m_holder.readAllStandardError().data();
    }
    // A display of the test's own for the program (a bare X server is enough); false where
    // there is no Xvfb.
    bool UseDisplay() {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            return false;
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        QDeadlineTimer deadline(30000);
        while (!m_xvfb.canReadLine() && m_xvfb.waitForReadyRead(deadline.remainingTime())) {
        }
        const QByteArray display = m_xvfb.readLine().trimmed();
        EXPECT_FALSE(display.isEmpty()) << m_xvfb.readAllStandardError().data();
        SetEnv("DISPLAY", ':' + QString::fromLatin1(display));
        SetEnv("QT_QPA_PLATFORM", "xcb");
        return true;
    }
    // The program's end, when it ends by itself.
    int Ended() {
        EXPECT_TRUE(m_process.waitForFinished(30000));
        Stderr();
        return m_process.exitCode();
    }
    // Waits for a save that holds text.
    bool WaitForFile(const QString& path, const QByteArray& text) {
        QDeadlineTimer deadline(30000);
        while (!ReadAll(path).contains(text) && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        return ReadAll(path).contains(text);
    }
    void TouchTen(const QString& prefix) {
        for (int i = 0; i < 10; ++i)
            QFile(Watched() + QString("/%1%2").arg(prefix).arg(i)).open(QIODevice::WriteOnly);
    }

    QProcess m_holder;
    QProcess m_xvfb;
};

// A runtime folder that another user can write into is not used: the locks go into the
// fallback folder, with a note. Neither what another user's program answers there, nor a
// hard link at the lock's name to a file of this user's, has any effect, with or without a
// display.
struct Planting {
    const char* name;
    bool holder; // another user's program holds the lock's name and answers; else a hard link
    bool display;
};
void PrintTo(const Planting& p, std::ostream* os) {
    *os << p.name;
}

class WritableRuntimeFolder : public OtherUsers, public ::testing::WithParamInterface<Planting> {};

TEST_P(WritableRuntimeFolder, IsNotUsed) {
    const QString stem = LockStem(Shared(), LogPath());
    const QString victim = m_home.path() + "/victim.txt";
    WriteAll(victim, "the victim's own lines\n");
    if (GetParam().holder)
        ASSERT_NO_FATAL_FAILURE(StartHolder(kOther, stem + "lock", stem + "sock"));
    else
        ASSERT_EQ(::link(Encoded(victim).constData(), Encoded(stem + "lock").constData()), 0);
    SetEnv("XDG_RUNTIME_DIR", Shared());
    if (GetParam().display && !UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";

    ASSERT_NO_FATAL_FAILURE(RunWatching());
    EXPECT_TRUE(
        Stderr().contains("Kestro: cannot use the runtime folder XDG_RUNTIME_DIR=" + Shared() +
                          " (it is not a folder of this user's alone, mode "
                          "0700); the locks of the logs are in " +
                          Temporary() + "/kestro-0 instead.\n"))
        << Stderr().toStdString();
    EXPECT_TRUE(QFileInfo(LockStem(Temporary() + "/kestro-0", LogPath()) + "lock").isFile());
    EXPECT_EQ(Terminate(), 0) << Stderr().toStdString();
    EXPECT_TRUE(LogFile().contains("Kestro started.")) << LogFile().constData();
    EXPECT_EQ(ReadAll(victim), "the victim's own lines\n");
    EXPECT_EQ(m_holder.state(), GetParam().holder ? QProcess::Running : QProcess::NotRunning);
}

INSTANTIATE_TEST_SUITE_P(Cases, WritableRuntimeFolder,
                         ::testing::Values(Planting{"HolderHeadless", true, false},
                                           Planting{"HolderWithDisplay", true, true},
                                           Planting{"HardLinkHeadless", false, false},
                                           Planting{"HardLinkWithDisplay", false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// In the user's own runtime folder, whatever is at the lock's name and is not a file of the
// user's alone is neither written through nor taken for a lock: the log goes on without one,
// and says so.
class PlantedLockFile : public OtherUsers, public ::testing::WithParamInterface<const char*> {};

TEST_P(PlantedLockFile, IsNeitherWrittenNorTakenForALock) {
    const std::string kind = GetParam();
    const QString lock = LockStem(Runtime(), LogPath()) + "lock";
    const QString planted = kind == "otheruser" ? lock : m_home.path() + "/victim.txt";
    WriteAll(planted, "not a lock\n");
    if (kind == "hardlink")
        ASSERT_EQ(::link(Encoded(planted).constData(), Encoded(lock).constData()), 0);
    else if (kind == "symlink")
        ASSERT_EQ(::symlink(Encoded(planted).constData(), Encoded(lock).constData()), 0);
    else
        ASSERT_EQ(::chown(Encoded(lock).constData(), kOther, kOther), 0);

    ASSERT_NO_FATAL_FAILURE(RunWatching());
    EXPECT_TRUE(
        Stderr().contains("cannot make sure that no other Kestro writes the log " + LogPath()))
        << Stderr().toStdString();
    EXPECT_EQ(Terminate(), 0) << Stderr().toStdString();
    EXPECT_TRUE(LogFile().contains("Kestro started."));
    EXPECT_EQ(ReadAll(planted), "not a lock\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedLockFile,
                         ::testing::Values("hardlink", "symlink", "otheruser"),
                         [](const auto& row) { return std::string(row.param); });

// A second start with a display trusts the answer "shown" only from a program of its own
// user: another user's socket at the name (moved there, as only it could be into a folder of
// this user's alone) does not end it as handed over.
struct Answerer {
    const char* name;
    uid_t uid;
    int status;
};
void PrintTo(const Answerer& a, std::ostream* os) {
    *os << a.name;
}

class SecondStartAnswer : public OtherUsers, public ::testing::WithParamInterface<Answerer> {};

TEST_P(SecondStartAnswer, CountsOnlyFromTheSameUser) {
    const QString stem = LockStem(Runtime(), LogPath());
    WriteAll(stem + "lock", "1\n");
    const int lock = ::open(Encoded(stem + "lock").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    ASSERT_NO_FATAL_FAILURE(StartHolder(GetParam().uid, "-", Shared() + "/answer"));
    ASSERT_EQ(
        ::rename(Encoded(Shared() + "/answer").constData(), Encoded(stem + "sock").constData()), 0);
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";

    Run({"--watch", Watched()});
    EXPECT_EQ(Ended(), GetParam().status) << Stderr().toStdString();
    EXPECT_EQ(Stderr().contains("another Kestro (process 1) is already running with the log " +
                                LogPath() + " and did not show its window; this start ends."),
              GetParam().status == 1)
        << Stderr().toStdString();
    ::close(lock);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondStartAnswer,
                         ::testing::Values(Answerer{"SameUser", 0, 0},
                                           Answerer{"OtherUser", kOther, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// A log file of another user's, in a folder where root may replace it, lends root's log
// none of its permissions: the saved log is root's alone.
struct Theirs {
    const char* name;
    bool asFile; // given as FILE in the shared folder; else the default log
    mode_t mode;
};
void PrintTo(const Theirs& t, std::ostream* os) {
    *os << t.name;
}

class AnotherUsersLog : public OtherUsers, public ::testing::WithParamInterface<Theirs> {};

TEST_P(AnotherUsersLog, BecomesRootsAlone) {
    const QString log = GetParam().asFile ? Shared() + "/theirs.txt" : LogPath();
    WriteAll(log, "their lines\n");
    ASSERT_EQ(::chown(Encoded(log).constData(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(Encoded(log).constData(), GetParam().mode), 0);

    ASSERT_NO_FATAL_FAILURE(RunWatching(GetParam().asFile ? QStringList{log} : QStringList{}));
    // A save every ten lines (the default log's start line among them); the second exchanges
    // the two files again.
    for (const QString round : {"a", "b"}) {
        TouchTen(round);
        ASSERT_TRUE(WaitForFile(log, "/" + round.toUtf8() + "8")) << ReadAll(log).constData();
        const struct stat st = StatOf(log);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << round.toStdString();
    }
    EXPECT_EQ(Terminate(), 0);
    EXPECT_FALSE(Stderr().contains("belongs to another user")) << Stderr().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, AnotherUsersLog,
                         ::testing::Values(Theirs{"SharedFolder0666", true, 0666},
                                           Theirs{"Documents0644", false, 0644}),
                         [](const auto& row) { return std::string(row.param.name); });

// Where the save must rewrite another user's file in place, the file stays theirs, as it
// was, and the start says so once: a folder the program's user cannot write into, a sticky
// folder of someone else's, and a folder that even root cannot change (immutable).
struct InPlace {
    const char* name;
    uid_t runAs; // 0: root
    mode_t folderMode;
    bool immutable;
};
void PrintTo(const InPlace& c, std::ostream* os) {
    *os << c.name;
}

class InPlaceLog : public OtherUsers, public ::testing::WithParamInterface<InPlace> {
protected:
    void TearDown() override {
        if (m_immutable)
            QProcess::execute("chattr", {"-i", Folder()});
        OtherUsers::TearDown();
    }
    QString Folder() const { return m_home.path() + "/theirs"; }
    bool m_immutable = false;
};

TEST_P(InPlaceLog, StaysTheirsAndIsSaidOnce) {
    const QString log = Folder() + "/log.txt";
    ASSERT_TRUE(QDir().mkpath(Folder()));
    const QByteArray earlier = QByteArray("their old line\n").repeated(300); // longer than the log
    WriteAll(log, earlier);
    ASSERT_EQ(::chown(Encoded(log).constData(), kThird, kThird), 0);
    ASSERT_EQ(::chmod(Encoded(log).constData(), 0666), 0);
    ASSERT_EQ(::chmod(Encoded(Folder()).constData(), GetParam().folderMode), 0);
    if (GetParam().immutable) {
        if (QProcess::execute("chattr", {"+i", Folder()}) != 0)
            GTEST_SKIP() << "chattr +i does not work here";
        m_immutable = true;
    }

    const QStringList arguments{"--watch", Watched(), log};
    if (GetParam().runAs != 0) {
        for (const QString& path : {Watched(), Runtime()})
            ASSERT_EQ(::chown(Encoded(path).constData(), GetParam().runAs, GetParam().runAs), 0);
        m_process.start("/usr/bin/setpriv",
                        As(GetParam().runAs) + QStringList{KESTRO_PROGRAM} + arguments);
        ASSERT_TRUE(m_process.waitForStarted(5000));
        ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    } else {
        ASSERT_NO_FATAL_FAILURE(RunWatching({log}));
    }
    const QString note = "Kestro: the log file " + log + " belongs to another user (uid " +
                         QString::number(kThird) +
                         "), and Kestro cannot replace it in its folder: each save rewrites it in "
                         "place, so it stays theirs, and whatever it holds is theirs to read.\n";
    EXPECT_TRUE(Stderr().contains(note)) << Stderr().toStdString();
    for (const QString round : {"a", "b"}) {
        TouchTen(round);
        ASSERT_TRUE(WaitForFile(log, "/" + round.toUtf8() + "8")) << Stderr().toStdString();
    }
    EXPECT_EQ(Terminate(), 0) << Stderr().toStdString();
    EXPECT_EQ(Stderr().count(note), 1) << Stderr().toStdString();
    EXPECT_FALSE(ReadAll(log).contains("their old line")) << "cut to the log's length";
    // Kept where the folder takes a file: a copy, as the saves rewrite the file itself.
    if (GetParam().folderMode & S_ISVTX) {
        EXPECT_EQ(ReadAll(Folder() + "/log.1.txt"), earlier);
    }
    const struct stat st = StatOf(log);
    EXPECT_EQ(st.st_uid, kThird);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceLog,
                         ::testing::Values(InPlace{"FolderNotWritable", kOther, 0755, false},
                                           InPlace{"StickyFolder", kOther, 01777, false},
                                           InPlace{"ImmutableFolderAsRoot", 0, 0755, true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
