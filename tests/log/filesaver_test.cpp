// The log file's save on its own: what the document-level tests cannot see. The companion
// holds the save before last, and both files stay open and locked; a folder that cannot be
// written into gets the file rewritten in place; whatever is planted at the companion's name
// is removed, never written through; a full disk fails the save and leaves the old log whole.

#include "childprocess.h"
#include "errnotext.h"
#include "log/filesaver.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kestro::FileSaver;

// A user without an account, as the tests that drop root run it.
constexpr uid_t kNobody = 65534;

struct stat StatOf(const QString& path) {
    struct stat st {};
    if (::lstat(Encoded(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_ino != 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether some open file holds the lock on the file at path: a lock of its own is refused.
bool Locked(const QString& path) {
    const int fd = ::open(Encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

// In the child: the rights of a user who owns nothing of the test's.
bool BecomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// A case's name for the test's: what it is, in the letters a test name may hold.
template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.what;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class SaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_saver.Attach(Log());
    }
    QString Log() const { return m_dir.path() + "/Kestro.txt"; }
    QString Companion() const { return m_saver.CompanionPath(); }
    QString Save(const QByteArray& bytes) { return m_saver.Save(bytes, {}); }

    QTemporaryDir m_dir;
    FileSaver m_saver; // goes before the folder
};

TEST_F(SaverTest, TheCompanionHoldsTheSaveBeforeLastAndBothStayOpenAndLocked) {
    ASSERT_EQ(Save("one\r\n"), "");
    const struct stat first = StatOf(Log());
    EXPECT_EQ(StatOf(Companion()).st_ino, 0u) << "a first save has nothing to exchange with";

    ASSERT_EQ(Save("one\r\ntwo\r\n"), "");
    EXPECT_EQ(ReadAll(Log()), "one\r\ntwo\r\n");
    EXPECT_EQ(ReadAll(Companion()), "one\r\n");
    ASSERT_EQ(Save("three\r\n"), "");
    EXPECT_EQ(ReadAll(Log()), "three\r\n") << "a longer companion is cut after the write";
    EXPECT_EQ(ReadAll(Companion()), "one\r\ntwo\r\n");
    // The two files only change places: the first save's file is the log again.
    EXPECT_TRUE(SameFile(StatOf(Log()), first));
    for (const QString& path : {Log(), Companion()}) {
        EXPECT_TRUE(Locked(path)) << path.toStdString();
        EXPECT_EQ(StatOf(path).st_mode & 07777, 0600u) << path.toStdString();
    }

    m_saver.Release();
    EXPECT_EQ(StatOf(Companion()).st_ino, 0u) << "the save before last goes with the saver";
    EXPECT_EQ(ReadAll(Log()), "three\r\n");
    EXPECT_FALSE(Locked(Log()));
}

// What another user who may write into the log's folder can put at the companion's name,
// before the first save or while the saver holds its companion. The save goes on; the
// planted node goes, and nothing is written through it.
struct Planting {
    const char* what;
    bool held;         // planted after two saves, in place of the companion the saver holds
    const char* reads; // what the planted node gives a reader after the save: unchanged
    void (*plant)(const QByteArray& at, const QByteArray& outside);
};

void PrintTo(const Planting& p, std::ostream* os) {
    *os << p.what;
}

void PlantFifo(const QByteArray& at, const QByteArray&) {
    ASSERT_EQ(::mkfifo(at.constData(), 0666), 0);
}
void PlantSymlink(const QByteArray& at, const QByteArray& outside) {
    ASSERT_EQ(::symlink(outside.constData(), at.constData()), 0);
}
void PlantHardLink(const QByteArray& at, const QByteArray& outside) {
    ASSERT_EQ(::link(outside.constData(), at.constData()), 0);
}
void PlantTheirFile(const QByteArray& at, const QByteArray&) {
    Touch(at, "theirs\n");
    ASSERT_EQ(::chown(at.constData(), kNobody, kNobody), 0);
}

const Planting kPlantings[] = {
    {"a FIFO", false, "", PlantFifo},
    {"a symbolic link", false, "outside\n", PlantSymlink},
    {"a hard link", false, "outside\n", PlantHardLink},
    {"another user's file", false, "theirs\n", PlantTheirFile},
    {"a FIFO for the held companion", true, "", PlantFifo},
    {"a symbolic link for the held companion", true, "outside\n", PlantSymlink},
    {"a hard link for the held companion", true, "outside\n", PlantHardLink},
    {"another user's file for the held companion", true, "theirs\n", PlantTheirFile},
};

class PlantedCompanion : public SaverTest, public ::testing::WithParamInterface<Planting> {};

TEST_P(PlantedCompanion, IsRemovedNeverWrittenThrough) {
    const Planting& p = GetParam();
    if (p.plant == PlantTheirFile && !IsRoot())
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString outside = m_dir.path() + "/outside.txt";
    WriteAll(outside, "outside\n");
    QByteArray before;
    if (p.held) {
        ASSERT_EQ(Save("one\r\n"), "");
        ASSERT_EQ(Save("one\r\ntwo\r\n"), "");
        before = "one\r\ntwo\r\n";
        ASSERT_EQ(::unlink(Encoded(Companion()).constData()), 0);
    }
    p.plant(Encoded(Companion()), Encoded(outside));
    // Opened by the test before the save: a FIFO then has a reader, so that a write through
    // it would arrive rather than block.
    const int planted = ::open(Encoded(Companion()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(planted, 0);

    ASSERT_EQ(Save(before + "three\r\n"), "");
    // Looked at before it is read: a FIFO in the log's place would block the read.
    ASSERT_TRUE(S_ISREG(StatOf(Log()).st_mode)) << "the planted node took the log's place";
    EXPECT_EQ(ReadAll(Log()), before + "three\r\n");
    char buffer[64];
    const ssize_t n = ::read(planted, buffer, sizeof buffer);
    ::close(planted);
    EXPECT_EQ(n > 0 ? QByteArray(buffer, n) : QByteArray(), QByteArray(p.reads));
    EXPECT_EQ(ReadAll(outside), "outside\n");
    EXPECT_EQ(StatOf(outside).st_nlink, 1u) << "the hard link is gone";
    // At the companion's name now: the save before last in a file of this user's, or nothing.
    const struct stat side = StatOf(Companion());
    if (p.held) {
        EXPECT_TRUE(S_ISREG(side.st_mode) && side.st_nlink == 1 && side.st_uid == ::geteuid());
        EXPECT_EQ(ReadAll(Companion()), before);
    } else {
        EXPECT_EQ(side.st_ino, 0u);
    }
    const QStringList entries =
        QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                       QDir::Name);
    EXPECT_EQ(entries,
              (p.held ? QStringList{QFileInfo(Companion()).fileName(), "Kestro.txt", "outside.txt"}
                      : QStringList{"Kestro.txt", "outside.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Nodes, PlantedCompanion, ::testing::ValuesIn(kPlantings),
                         CaseName<Planting>);

// A folder the saver cannot write into, holding a file it can: the file is rewritten in place,
// the one save that is not atomic, and the notice says that the log itself was written; a
// file with a second name is not rewritten, as that would write through to the other name.
// As nobody, so that root's right to write anywhere does not hide the folder's permissions.
struct InPlace {
    const char* what;
    QByteArray old;
    QByteArray bytes;
    bool secondName;
    const char* result; // the error, and whose name each notice gave
};

void PrintTo(const InPlace& c, std::ostream* os) {
    *os << c.what;
}

const InPlace kInPlace[] = {
    {"shorter", "an old log that is longer\r\n", "new\r\n", false, "|companion,log"},
    {"longer", "old\r\n", "a new log that is longer than the old one\r\n", false, "|companion,log"},
    {"a second name", "old\r\n", "new\r\n", true,
     "the folder cannot be written into, and the file has other names that a rewrite in place "
     "would write through|companion"},
};

class InPlaceSave : public ::testing::TestWithParam<InPlace> {};

TEST_P(InPlaceSave, RewritesTheFileWhereTheFolderRefusesACompanion) {
    const InPlace& c = GetParam();
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give the file to nobody and run as nobody";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(Encoded(dir.path()).constData(), 0755), 0); // root's: nobody may only look
    const QString log = dir.path() + "/Kestro.txt";
    WriteAll(log, c.old);
    ASSERT_EQ(::chown(Encoded(log).constData(), kNobody, kNobody), 0);
    const QByteArray second = Encoded(dir.path() + "/second.txt");
    if (c.secondName) {
        ASSERT_EQ(::link(Encoded(log).constData(), second.constData()), 0);
    }
    const struct stat before = StatOf(log);

    const ChildOutcome child = InChild([&](std::string& text) {
        if (!BecomeNobody())
            return 2;
        FileSaver saver;
        saver.Attach(log);
        QStringList told;
        const QString error = saver.Save(c.bytes, [&](const QString& path, const QString& side) {
            told << (path != log                     ? "another path"
                     : side.isEmpty()                ? "log"
                     : side == saver.CompanionPath() ? "companion"
                                                     : "another companion");
        });
        text = (error + u'|' + told.join(u',')).toStdString();
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.text;
    EXPECT_EQ(child.text, c.result);
    EXPECT_EQ(ReadAll(log), c.secondName ? c.old : c.bytes);
    EXPECT_TRUE(SameFile(StatOf(log), before)) << "rewritten in place, not replaced";
    EXPECT_EQ(StatOf(log).st_uid, kNobody);
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                             QDir::Name),
              c.secondName ? QStringList({"Kestro.txt", "second.txt"}) : QStringList{"Kestro.txt"});
}

INSTANTIATE_TEST_SUITE_P(Files, InPlaceSave, ::testing::ValuesIn(kInPlace), CaseName<InPlace>);

// A disk that fills during the save, on a small tmpfs in a mount namespace of the child's own:
// the save fails and says why, the log keeps its old content whole, and a save that fits
// afterwards goes through. Both ways a save writes: through the companion, and in place.
struct Full {
    const char* what;
    bool inPlace;
};

void PrintTo(const Full& c, std::ostream* os) {
    *os << c.what;
}

class FullDisk : public ::testing::TestWithParam<Full> {};

TEST_P(FullDisk, FailsTheSaveAndLeavesTheOldLogWhole) {
    if (!IsRoot())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(Encoded(dir.path()).constData(), 0755), 0);
    const QString disk = dir.path() + "/disk";
    ASSERT_TRUE(QDir().mkpath(disk));
    const QString log = disk + "/Kestro.txt";
    // 64 KiB hold the old log and the save that fits afterwards, not the save that fills it.
    const QByteArray old(24 * 1024, 'o');
    const QByteArray filling(48 * 1024, 'f');
    const QByteArray fits(8 * 1024, 's');
    const bool inPlace = GetParam().inPlace;

    const ChildOutcome child = InChild([&](std::string& text) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("kestro-test", Encoded(disk).constData(), "tmpfs", 0, "size=64k,mode=0755") !=
                0) {
            text = "cannot mount a tmpfs here: " + kestro::ErrnoText(errno).toStdString();
            return 77;
        }
        QStringList seen;
        FileSaver saver;
        if (inPlace) {
            WriteAll(log, old);
            if (::chown(Encoded(log).constData(), kNobody, kNobody) != 0 || !BecomeNobody())
                return 2;
            saver.Attach(log);
        } else {
            saver.Attach(log);
            seen << saver.Save(old, {});
        }
        const QString error = saver.Save(inPlace ? filling + filling : filling, {});
        seen << error << (ReadAll(log) == old ? "old log whole" : "old log damaged");
        seen << saver.Save(fits, {}) << (ReadAll(log) == fits ? "saved" : "not saved");
        text = seen.join(u'|').toStdString();
        return 0;
    });
    if (child.status == 77)
        GTEST_SKIP() << child.text;
    ASSERT_EQ(child.status, 0) << child.text;
    const QString full = kestro::ErrnoText(ENOSPC);
    EXPECT_EQ(child.text, ((inPlace ? QStringList{} : QStringList{""}) +
                           QStringList{full, "old log whole", "", "saved"})
                              .join(u'|')
                              .toStdString());
}

INSTANTIATE_TEST_SUITE_P(Saves, FullDisk,
                         ::testing::Values(Full{"exchange", false}, Full{"in place", true}),
                         CaseName<Full>);

} // namespace
