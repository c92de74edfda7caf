#include "filesaver.h"

#include "errnotext.h"
#include "pathtext.h"
#include "regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro {
namespace {

// Every file this code opens by name: a FIFO must not block the open, a symbolic link must
// not lead the write elsewhere, and a terminal must not become the program's own.
constexpr int kNoWait = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// The program's user, asked once: a save asks for it three times.
uid_t OwnUser() {
    static const uid_t user = ::geteuid();
    return user;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file that this program may write as its companion: nobody else's, and reachable by no
// other name, so that writing it cannot write anything else.
bool OwnSingleFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == OwnUser();
}

// Whether this program may replace files of other users in a sticky folder.
bool MayReplaceOthersFiles() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// The folder cannot be written into: the file itself may still be.
bool FolderRefused(int error) {
    return error == EACCES || error == EPERM;
}

// Writes bytes over the start of the file, then cuts what is left of a longer content.
// Returns the error, 0 on success.
int WriteWhole(int fd, const QByteArray& bytes, off_t oldSize) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += n;
    }
    if (oldSize > bytes.size() && ::ftruncate(fd, bytes.size()) != 0)
        return errno;
    return 0;
}

// A companion that a run left behind when it was killed. A running program holds the lock
// on its companion for as long as it runs; the process id in the name alone would mislead
// once the id is reused, or when seen from another process namespace.
void RemoveIfStale(int dir, const QByteArray& name) {
    struct stat st {};
    // Only this user's regular files: a FIFO would block, and another user's file is theirs.
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != OwnUser())
        return;
    const int fd = ::openat(dir, name.constData(), O_RDONLY | kNoWait);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && SameFile(st, opened) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, opened))
        ::unlinkat(dir, name.constData(), 0);
    ::close(fd);
}

void RemoveStaleCompanions(int dir, const QByteArray& fileName) {
    const QByteArray prefix = '.' + fileName + ".kestro-save-";
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    QList<QByteArray> found;
    while (const dirent* entry = ::readdir(list)) {
        const QByteArray name(entry->d_name);
        const QByteArray pid = name.mid(prefix.size());
        if (name.startsWith(prefix) && !pid.isEmpty() &&
            std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            found.append(name);
    }
    ::closedir(list);
    for (const QByteArray& name : found)
        RemoveIfStale(dir, name);
}

} // namespace

FileSaver::~FileSaver() {
    Release();
}

void FileSaver::Attach(const QString& path) {
    const QFileInfo info(path);
    if (info.absoluteFilePath() == m_path)
        return;
    Release();
    m_path = info.absoluteFilePath();
    m_folder = QFile::encodeName(info.absolutePath());
    m_name = QFile::encodeName(info.fileName());
    m_side = '.' + m_name + ".kestro-save-" + QByteArray::number(::getpid());
    m_companionPath = info.absoluteDir().filePath(QFile::decodeName(m_side));
    const int dir = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        RemoveStaleCompanions(dir, m_name);
        ::close(dir);
    }
}

QString FileSaver::CompanionPath() const {
    return m_companionPath;
}

bool SavedInPlace(int dir, const struct stat& file) {
    struct stat folder {};
    if (::fstat(dir, &folder) != 0)
        return false;
    // As the kernel judges the exchange: the right to write into the folder, and in a sticky
    // one, to take the file out of it.
    return ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0 ||
           ((folder.st_mode & S_ISVTX) && folder.st_uid != OwnUser() && file.st_uid != OwnUser() &&
            !MayReplaceOthersFiles());
}

QString FileSaver::StaysAnotherUsers() const {
    const int dir = ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat file {};
    const bool theirs =
        dir >= 0 && ::fstatat(dir, m_name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(file.st_mode) && file.st_uid != OwnUser() && SavedInPlace(dir, file);
    if (dir >= 0)
        ::close(dir);
    if (!theirs)
        return {};
    return QStringLiteral("the log file %1 belongs to another user (uid %2), and Kestro cannot "
                          "replace it in its folder: each save rewrites it in place, so it stays "
                          "theirs, and whatever it holds is theirs to read.")
        .arg(PathToText(m_path))
        .arg(file.st_uid);
}

QString FileSaver::Save(const QByteArray& bytes, const Notice& notice) {
    if (m_path.isEmpty())
        return ErrnoText(ENOENT);
    const int dir = ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return ErrnoText(errno);
    const QString error = SaveIn(dir, bytes, notice);
    ::close(dir);
    return error;
}

QString FileSaver::SaveIn(int dir, const QByteArray& bytes, const Notice& notice) {
    struct stat log {};
    const bool exists = ::fstatat(dir, m_name.constData(), &log, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return ErrnoText(errno);
    // A symbolic link is replaced, never followed; a device, a FIFO or a folder is never
    // replaced by a regular file.
    if (exists && !S_ISREG(log.st_mode) && !S_ISLNK(log.st_mode))
        return NotRegularText(log.st_mode);
    const bool regular = exists && S_ISREG(log.st_mode);
    if (notice)
        notice(m_path, m_companionPath);

    struct stat side {};
    if (const int error = ReadyCompanion(dir, &side)) {
        if (regular && FolderRefused(error))
            return RewriteInPlace(dir, bytes, notice);
        return ErrnoText(error);
    }
    // A file this program makes is its owner's alone: the log names every file its user
    // touches. An existing file of this user's keeps its permissions, but never set-id or
    // sticky bits; another user's file lends none, or a file they made readable and writable
    // to all would let them read the log and forge its lines. The mode is changed only where
    // it differs, since each change is a journal write.
    const mode_t mode = regular && log.st_uid == OwnUser() ? (log.st_mode & 0777) : 0600;
    if ((side.st_mode & 07777) != mode && ::fchmod(m_fd, mode) != 0)
        return ErrnoText(errno);
    // No fsync: a burst saves every ten lines, and waiting for the disk each time would cost
    // more than the events.
    if (const int error = WriteWhole(m_fd, bytes, side.st_size))
        return ErrnoText(error);
    if (regular) {
        if (::renameat2(dir, m_side.constData(), dir, m_name.constData(), RENAME_EXCHANGE) == 0) {
            AdoptCompanion(dir, log);
            return {};
        }
        if (FolderRefused(errno))
            return RewriteInPlace(dir, bytes, notice);
        if (errno != EINVAL)
            return ErrnoText(errno);
    }
    // No exchange where the file system cannot do it, or where there is no regular file yet.
    if (::renameat(dir, m_side.constData(), dir, m_name.constData()) != 0)
        return ErrnoText(errno);
    HoldAsLog(); // its file is the log now
    m_leftDev = 0;
    m_leftIno = 0;
    return {};
}

// The companion is held open, so that what is at its name can be told from what this program
// made: a FIFO put there would block the write forever, a hard link would carry the write
// into another file, and a file of another user would lend the log to them.
int FileSaver::ReadyCompanion(int dir, struct stat* st) {
    if (m_fd >= 0) {
        if (::fstatat(dir, m_side.constData(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st->st_dev == m_dev && st->st_ino == m_ino && OwnSingleFile(*st))
            return 0;
        CloseCompanion();
    }
    m_leftDev = 0; // whatever is at the name goes now
    m_leftIno = 0;
    int fd = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        fd = ::openat(dir, m_side.constData(), O_WRONLY | O_CREAT | O_EXCL | kNoWait, 0600);
        if (fd >= 0 || errno != EEXIST)
            break;
        // Whatever holds the name is not the companion: it goes, unread and unopened.
        if (::unlinkat(dir, m_side.constData(), 0) != 0 && errno != ENOENT &&
            (errno != EISDIR || ::unlinkat(dir, m_side.constData(), AT_REMOVEDIR) != 0))
            return errno;
    }
    if (fd < 0)
        return errno;
    // Held for the whole run, so that a later start knows it is no leftover.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (::fstat(fd, st) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_fd = fd;
    m_dev = st->st_dev;
    m_ino = st->st_ino;
    return 0;
}

// After the exchange the companion's name holds the log before it: it is the next save's
// companion, overwritten in place. On ext4, replacing a file by a rename or an emptied file
// makes the kernel write it out at once, which cost ten times more per save than the whole
// save does now. It is kept only when it is this user's own file with no other name.
//
// From the second save on, the two files are both this program's own and both held open:
// they only change places, so the save costs no open, no lock and no look beyond the one
// that the next save makes at the companion's name anyway.
void FileSaver::AdoptCompanion(int dir, const struct stat& exchanged) {
    if (m_logFd >= 0 && exchanged.st_dev == m_logDev && exchanged.st_ino == m_logIno) {
        std::swap(m_fd, m_logFd);
        std::swap(m_dev, m_logDev);
        std::swap(m_ino, m_logIno);
        m_leftDev = 0;
        m_leftIno = 0;
        return;
    }
    HoldAsLog(); // its file is the log now
    struct stat st {};
    m_leftDev = 0;
    m_leftIno = 0;
    if (::fstatat(dir, m_side.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    m_leftDev = st.st_dev;
    m_leftIno = st.st_ino;
    if (!OwnSingleFile(st))
        return;
    const int fd = ::openat(dir, m_side.constData(), O_WRONLY | kNoWait);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !SameFile(st, opened) || !OwnSingleFile(opened) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    if (opened.st_mode & 07000)
        ::fchmod(fd, opened.st_mode & 0777); // the log's set-id bits never stay on a file of ours
    m_fd = fd;
    m_dev = opened.st_dev;
    m_ino = opened.st_ino;
}

// The companion's file has become the log: it stays open (and locked), so that when it
// comes back to the companion's name it needs no opening again.
void FileSaver::HoldAsLog() {
    if (m_logFd >= 0)
        ::close(m_logFd);
    m_logFd = m_fd;
    m_logDev = m_dev;
    m_logIno = m_ino;
    m_fd = -1;
}

// The folder cannot be written into, but the file can: it is rewritten from its start and
// cut after, never emptied first, so that a failed write leaves at worst a mix of the new log
// and the end of the old one, never an empty file. Not atomic: the one exception.
QString FileSaver::RewriteInPlace(int dir, const QByteArray& bytes, const Notice& notice) {
    const int fd = ::openat(dir, m_name.constData(), O_WRONLY | kNoWait);
    if (fd < 0)
        return ErrnoText(errno);
    QString error;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error = ErrnoText(errno);
    else if (!S_ISREG(st.st_mode))
        error = NotRegularText(st.st_mode);
    else if (st.st_nlink != 1)
        error = QStringLiteral("the folder cannot be written into, and the file has other "
                               "names that a rewrite in place would write through");
    // The room is taken first: a disk that filled half way through would leave half a log.
    else if (bytes.size() > st.st_size &&
             ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes.size()) != 0 &&
             (errno == ENOSPC || errno == EDQUOT))
        error = ErrnoText(errno);
    if (error.isEmpty()) {
        if (const int failed = WriteWhole(fd, bytes, st.st_size))
            error = ErrnoText(failed);
        if (notice)
            notice(m_path, QString());
    }
    ::close(fd);
    return error;
}

void FileSaver::CloseCompanion() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void FileSaver::CloseLog() {
    if (m_logFd >= 0)
        ::close(m_logFd);
    m_logFd = -1;
}

void FileSaver::Release() {
    if (m_path.isEmpty())
        return;
    // Only what this program put at the companion's name goes, not what replaced it since.
    const int dir = ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dir >= 0 && ::fstatat(dir, m_side.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ((m_fd >= 0 && st.st_dev == m_dev && st.st_ino == m_ino) ||
         (st.st_dev == m_leftDev && st.st_ino == m_leftIno)))
        ::unlinkat(dir, m_side.constData(), 0);
    if (dir >= 0)
        ::close(dir);
    CloseCompanion();
    CloseLog();
    m_leftDev = 0;
    m_leftIno = 0;
    m_path.clear();
    m_companionPath.clear();
}

} // namespace kestro
