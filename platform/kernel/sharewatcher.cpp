/*
 * Reports folders that start or stop being shared through Samba user shares or NFS exports. Start
 * sets inotify watches where shares are declared and takes a first snapshot, which it does not
 * report. OnReady drains the event queue and, if a name that matters was touched, sets the watches
 * again, reads every declaration anew and emits the difference to shares_. The events are only a
 * trigger: the paths come from the text of the files.
 */
#include "sharewatcher.h"

#include "changeevents.h"
#include "errnotext.h"
#include "fsopen.h"
#include "pathops.h"

#include <QList>
#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

// IN_CLOSE_WRITE comes once a writer has closed the file, and the move events catch a file
// replaced by rename. With IN_ONLYDIR and IN_DONT_FOLLOW the add fails for a plain file or a
// symlink, which AddWatches then treats like a missing folder.
constexpr quint32 kMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                          IN_ONLYDIR | IN_DONT_FOLLOW;

void ForEachFile(const QByteArray& dirPath, const std::function<void(int, const char*)>& fn) {
    const int fd = OpenDirNoFollow(dirPath);
    if (fd < 0)
        return;
    ForEachEntry(fd, [&](const char* name, unsigned char, ino_t) {
        if (name[0] != '.')
            fn(fd, name);
    });
    close(fd);
}

} // namespace

ShareWatcher::~ShareWatcher() {
    if (fd_ >= 0)
        close(fd_);
}

bool ShareWatcher::Start(QString* error) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        *error = QStringLiteral("cannot watch shared folders: %1").arg(ErrnoText(errno));
        return false;
    }
    // The watches come before the first read: a change between the two stays queued and causes
    // another read, while the reverse order would miss it.
    AddWatches();
    shares_ = ReadShares();
    return true;
}

// A declaration folder that does not exist yet is watched through its parent, so that
// sharing still works once Samba or the NFS server is installed.
void ShareWatcher::AddWatches() {
    watches_.clear();
    auto add = [&](const QByteArray& dir, const QByteArray& only) {
        const int wd = inotify_add_watch(fd_, dir.constData(), kMask);
        if (wd >= 0)
            watches_.push_back({wd, only});
        return wd >= 0;
    };
    for (const QByteArray& dir : {where_.usershares, where_.exportsDir}) {
        if (!add(dir, {}))
            add(ParentPath(dir), BaseName(dir));
    }
    // With the default places and no exports.d, this add and the fallback above both watch /etc
    // and get the same descriptor; watches_ then holds it twice, once for each name.
    add(ParentPath(where_.exports), BaseName(where_.exports));
}

void ShareWatcher::OnReady(Changes* out) {
    alignas(inotify_event) char buf[16384];
    bool relevant = false;
    ssize_t n = 0;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
        for (ssize_t pos = 0; pos < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + pos);
            pos += ssize_t(sizeof(inotify_event)) + ev->len;
            for (const Watch& w : watches_) {
                if (w.wd == ev->wd && (w.only.isEmpty() || (ev->len && w.only == ev->name)))
                    relevant = true;
            }
        }
    }
    if (!relevant)
        return;
    AddWatches(); // a folder may have appeared; adding a watch twice keeps the first
    std::set<QByteArray> now = ReadShares();
    // With shares_ {/a, /b} and now {/b, /c}, /c is emitted as shared and /a as unshared. A path
    // declared for both Samba and NFS is one entry, so dropping one declaration emits nothing.
    for (const QByteArray& path : now) {
        if (!shares_.count(path))
            Emit(out, SHCNE_NETSHARE, path);
    }
    for (const QByteArray& path : shares_) {
        if (!now.count(path))
            Emit(out, SHCNE_NETUNSHARE, path);
    }
    shares_ = std::move(now);
}

std::set<QByteArray> ShareWatcher::ReadShares() const {
    std::set<QByteArray> shares;
    ForEachFile(where_.usershares, [&](int dirFd, const char* name) {
        QByteArray text;
        if (ReadSmallFile(dirFd, name, &text)) {
            const QByteArray path = ParseUsershare(text);
            if (!path.isEmpty())
                shares.insert(path);
        }
    });
    auto addExports = [&](int dirFd, const char* name) {
        QByteArray text;
        if (ReadSmallFile(dirFd, name, &text))
            shares.merge(ParseExports(text));
    };
    const int etc = OpenDirNoFollow(ParentPath(where_.exports));
    if (etc >= 0) {
        addExports(etc, BaseName(where_.exports).constData());
        close(etc);
    }
    ForEachFile(where_.exportsDir, [&](int dirFd, const char* name) {
        if (QByteArray(name).endsWith(".exports"))
            addExports(dirFd, name);
    });
    return shares;
}

std::set<QByteArray> ShareWatcher::ParseExports(const QByteArray& text) {
    std::set<QByteArray> shares;
    QByteArray joined = text;
    joined.replace("\\\n", " ");
    for (QByteArray line : joined.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QByteArray path;
        if (line.startsWith('"')) {
            const qsizetype close = line.indexOf('"', 1);
            // For "/srv/my docs" in quotes, close is 13 and mid(1, 12) takes the text between
            // them; without a closing quote, -1 takes the rest of the line.
            path = line.mid(1, close < 0 ? -1 : close - 1);
        } else {
            qsizetype blank = 0;
            while (blank < line.size() && line[blank] != ' ' && line[blank] != '\t')
                ++blank;
            path = line.left(blank);
        }
        // Unescaped only after the cut, so a blank written as an octal escape does not end the
        // path.
        path = UnescapeOctal(path);
        if (path.startsWith('/'))
            shares.insert(path);
    }
    return shares;
}

QByteArray ShareWatcher::ParseUsershare(const QByteArray& text) {
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("path="))
            return line.mid(5).trimmed();
    }
    return {};
}

} // namespace kestro::kernel
