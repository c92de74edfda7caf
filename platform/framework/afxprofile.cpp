#include "afxprofile.h"

#include "outstream.h"
#include "pathtext.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool SameStamp(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What is wrong with a file that is not read, after its name.
QString Oddity(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return QStringLiteral("is larger than 1 MiB (%1 bytes)").arg(st.st_size);
    const char* kind = S_ISFIFO(st.st_mode)                         ? "a named pipe"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISDIR(st.st_mode)                        ? "a folder"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "something else";
    return QStringLiteral("is %1, not a regular file").arg(QLatin1String(kind));
}

} // namespace

bool CWinApp::Profile::Acceptable(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size <= kMaxSize;
}

CWinApp::Profile::~Profile() {
    Close();
    CloseFolder();
}

// A time stamp this close to now may still be followed by a change that keeps it: the file
// system's clock moves in ticks.
bool CWinApp::Profile::Recent(const timespec& stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 ns = (now.tv_sec - stamp.tv_sec) * 1000000000LL + (now.tv_nsec - stamp.tv_nsec);
    return ns < 100 * 1000000LL;
}

void CWinApp::Profile::Close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void CWinApp::Profile::CloseFolder() {
    if (folderFd >= 0)
        ::close(folderFd);
    folderFd = -1;
}

bool CWinApp::Profile::StillAbsent() const {
    struct stat st {};
    return folderFd >= 0 && ::fstat(folderFd, &st) == 0 && st.st_nlink > 0 &&
           st.st_mtim.tv_sec == folderSeen.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == folderSeen.st_mtim.tv_nsec && !folderSeenRecent &&
           !Recent(st.st_mtim);
}

void CWinApp::Profile::WatchNearestFolder() {
    CloseFolder();
    for (QString folder = QFileInfo(path).path(); !folder.isEmpty();) {
        folderFd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            if (::fstat(folderFd, &folderSeen) != 0)
                CloseFolder();
            // Seen within a tick of a change, the stamp proves nothing later on.
            folderSeenRecent = folderFd >= 0 && Recent(folderSeen.st_mtim);
            return;
        }
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return;
        folder = parent;
    }
}

CWinApp::Profile::State CWinApp::Profile::Look(struct stat* st) {
    if (fd >= 0 && ::fstat(fd, st) == 0 && st->st_nlink > 0) {
        if (st->st_size <= kMaxSize)
            return State::Usable;
        Close();
        return Refuse(*st, 0);
    }
    Close();
    if (StillAbsent())
        return State::Absent;
    if (oddSeen && StillOdd())
        return State::Odd;
    return OpenChecked(st);
}

// The file is looked at through a descriptor that opens nothing (O_PATH: a named pipe gets no
// reader, a device is not opened), and opened for reading only once it is a regular file.
CWinApp::Profile::State CWinApp::Profile::OpenChecked(struct stat* st) {
    const QByteArray name = QFile::encodeName(path);
    const int probe = ::open(name.constData(), O_PATH | O_CLOEXEC);
    if (probe < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            oddSeen = false;
            WatchNearestFolder();
            return State::Absent;
        }
        *st = {};
        return Refuse(*st, error);
    }
    if (::fstat(probe, st) != 0 || !Acceptable(*st)) {
        ::close(probe);
        return Refuse(*st, 0);
    }
    // Reopened through the probe, it is the file that was checked, whatever the path names by
    // now; without /proc, the path is opened again, without waiting, and checked once more.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(probe);
    int reader = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
    if (reader < 0 && errno == ENOENT)
        reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const int error = reader < 0 ? errno : 0;
    ::close(probe);
    if (reader < 0)
        return Refuse(*st, error);
    if (::fstat(reader, st) != 0 || !Acceptable(*st)) {
        ::close(reader);
        return Refuse(*st, 0);
    }
    fd = reader;
    oddSeen = false;
    CloseFolder();
    return State::Usable;
}

// Counts the file as absent, and says so once for each change of it.
CWinApp::Profile::State CWinApp::Profile::Refuse(const struct stat& st, int error) {
    if (!oddSeen || error != oddError || !SameStamp(st, odd)) {
        if (error != 0)
            kestro::Note(QStringLiteral("the default settings apply, as the settings file %1 "
                                        "cannot be read")
                             .arg(kestro::PathToText(path)),
                         error);
        else
            kestro::Note(QStringLiteral("the settings file %1 %2; the default settings apply.")
                             .arg(kestro::PathToText(path), Oddity(st)));
    }
    odd = st;
    oddError = error;
    oddSeen = true;
    CloseFolder();
    return State::Odd;
}

// One status call by path, which opens nothing.
bool CWinApp::Profile::StillOdd() const {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == oddError;
    return SameStamp(st, odd);
}

QSettings* CWinApp::Profile::Fresh() {
    // One look per message: a handler that reads a setting at every test of a loop sees the
    // file as it was when its message arrived, and costs one status call, not many.
    const quint64 message = depth > 0 ? serial : 0;
    if (loaded && message != 0 && lookedInMessage == message)
        return settings.get();
    lookedInMessage = message;
    struct stat st {};
    const bool nowUsable = Look(&st) == State::Usable;
    bool changed = !loaded || nowUsable != usable;
    if (!changed && nowUsable) {
        changed = st.st_ino != seen.st_ino || st.st_size != seen.st_size ||
                  st.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
                  st.st_mtim.tv_nsec != seen.st_mtim.tv_nsec;
        if (!changed && (seenRecent || Recent(st.st_mtim))) {
            changed = ReadContent() != content;
            // Read again a tick after its last change, the content is settled.
            seenRecent = seenRecent && Recent(st.st_mtim);
        }
    }
    if (changed)
        Load(nowUsable, st);
    return settings.get();
}

void CWinApp::Profile::Load(bool nowUsable, const struct stat& st) {
    values.clear();
    settings.reset();
    content = nowUsable ? ReadContent() : QByteArray();
    if (content.size() > kMaxSize) { // it grew after it was looked at
        struct stat now {};
        ::fstat(fd, &now);
        Close();
        Refuse(now, 0);
        nowUsable = false;
        content.clear();
    }
    if (nowUsable)
        settings = std::make_unique<QSettings>(ReadPath(), QSettings::IniFormat);
    seen = st;
    seenRecent = nowUsable && Recent(st.st_mtim);
    usable = nowUsable;
    loaded = true;
}

// The content, and one byte more than kMaxSize at most, from the descriptor that was checked.
QByteArray CWinApp::Profile::ReadContent() const {
    QByteArray data;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return data;
    data.resize(std::min<qsizetype>(st.st_size + 4096, kMaxSize + 1));
    qsizetype got = 0;
    for (;;) {
        const ssize_t n =
            ::pread(fd, data.data() + got, static_cast<size_t>(data.size() - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
        if (got == data.size() && got <= kMaxSize) // grown since: read on, as far as the limit
            data.resize(std::min<qsizetype>(2 * got, kMaxSize + 1));
        else if (got == data.size())
            break;
    }
    data.truncate(got);
    return data;
}

// The settings library reads by name: the name of the checked descriptor, where there is one,
// so that what it reads is the file looked at and not whatever the path names a moment later.
QString CWinApp::Profile::ReadPath() const {
    const QString self = QStringLiteral("/proc/self/fd/%1").arg(fd);
    return ::access(QFile::encodeName(self).constData(), R_OK) == 0 ? self : path;
}

bool CWinApp::Profile::MayWrite(bool quiet) const {
    struct stat st {};
    // Looked at without opening it: a named pipe or a device is never written through.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        if (!quiet)
            kestro::Note(
                QStringLiteral("the settings are not saved, as the settings file %1 cannot "
                               "be looked at")
                    .arg(kestro::PathToText(path)),
                errno);
        return false;
    }
    if (Acceptable(st))
        return true;
    if (!quiet)
        kestro::Note(QStringLiteral("the settings are not saved, as the settings file %1 %2.")
                         .arg(kestro::PathToText(path), Oddity(st)));
    return false;
}

void CWinApp::SetRegistryKey(const QString& key) {
    m_registryKey = key;
    m_profile = std::make_unique<Profile>();
    m_profile->path = ProfileFilePath();
}

QString CWinApp::ProfileFilePath() const {
    QString root = m_registryKey;
    root.replace(u'\\', u'/');
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + root +
           u'/' + m_pszAppName + QStringLiteral(".conf");
}

QString CWinApp::GetProfileString(const QString& section, const QString& entry,
                                  const QString& defaultValue) {
    if (m_profile->path.isEmpty())
        m_profile->path = ProfileFilePath();
    QSettings* settings = m_profile->Fresh();
    auto& values = m_profile->values;
    auto known = std::find_if(values.cbegin(), values.cend(), [&](const Profile::Known& k) {
        return k.entry == entry && k.section == section;
    });
    if (known == values.cend()) {
        values.push_back(
            {section, entry, settings ? settings->value(section + u'/' + entry) : QVariant()});
        known = values.cend() - 1;
    }
    const QVariant& value = known->value;
    if (!value.isValid())
        return defaultValue;
    // An unquoted value with commas, as a user may type it into the file, reads as a list;
    // joined again it is the text that was typed, less blanks around the commas.
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return value.toStringList().join(u',');
    return value.toString();
}

namespace {
const QString kPlacementSection = QStringLiteral("Window");
const QString kPlacementEntry = QStringLiteral("Placement");
} // namespace

QByteArray CWinApp::LoadWindowPlacement() {
    return QByteArray::fromBase64(GetProfileString(kPlacementSection, kPlacementEntry).toLatin1());
}

void CWinApp::StoreWindowPlacement(const QByteArray& placement) {
    if (m_profile->path.isEmpty())
        m_profile->path = ProfileFilePath();
    // An odd settings file was reported when it was read; the placement goes unsaved. An
    // unchanged one is not written either: the file keeps its form as its user left it.
    if (placement == LoadWindowPlacement() || !m_profile->MayWrite(true))
        return;
    QSettings settings(m_profile->path, QSettings::IniFormat);
    settings.setValue(kPlacementSection + u'/' + kPlacementEntry,
                      QString::fromLatin1(placement.toBase64()));
    settings.sync();
    m_profile->Forget();
}

BOOL CWinApp::WriteProfileString(const QString& section, const QString& entry,
                                 const QString& value) {
    if (m_profile->path.isEmpty())
        m_profile->path = ProfileFilePath();
    if (!m_profile->MayWrite())
        return FALSE;
    QSettings settings(m_profile->path, QSettings::IniFormat);
    settings.setValue(section + u'/' + entry, value);
    settings.sync();
    const bool written = settings.status() == QSettings::NoError;
    m_profile->Forget(); // the next read takes the file as written
    return written;
}
