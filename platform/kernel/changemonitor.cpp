#include "changemonitor.h"

#include "errnotext.h"
#include "exclusions.h"
#include "fanotifywatcher.h"
#include "inotifywatcher.h"
#include "mountwatcher.h"
#include "outstream.h"
#include "pathops.h"
#include "pathtext.h"
#include "sharewatcher.h"
#include "ueventwatcher.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestro::kernel {

namespace {

QString Text(const QByteArray& path) {
    return PathToText(path);
}

QString JoinText(const std::vector<QByteArray>& paths) {
    QStringList texts;
    for (const QByteArray& p : paths)
        texts << Text(p);
    return texts.join(QLatin1String(", "));
}

QString Folders(qsizetype n) {
    return n == 1 ? QStringLiteral("1 folder") : QStringLiteral("%1 folders").arg(n);
}

} // namespace

struct ChangeMonitor::Impl {
    ChangeBatchFn sink;
    NoticeFn notice = [](const QString& text) { Note(text); };
    std::unique_ptr<MountWatcher> mounts;
    std::unique_ptr<UeventWatcher> uevents;
    std::unique_ptr<ShareWatcher> shares;
    std::unique_ptr<FanotifyWatcher> fanotify;
    std::unique_ptr<InotifyWatcher> inotify;
    std::vector<WatchSource*> sources;
    Exclusions excluded;
    int stopFd = -1;
    int idleFd = -1; // the consumer has caught up
    std::thread reader;

    bool CanonicalFolders(const QByteArrayList& folders, std::vector<QByteArray>* out,
                          QString* error);
    void StartSystemSources();
    bool StartFileWatcher(const WatchScope& scope, const std::vector<QByteArray>& folders,
                          QString* summary, QString* error);
    bool StartFanotify(const std::vector<QByteArray>& folders, QString* summary, QString* error);
    bool StartInotify(const std::vector<QByteArray>& folders, QString* summary, QString* error);
    void Run();
    bool Gather();
};

ChangeMonitor::ChangeMonitor(ChangeBatchFn sink) : d(std::make_unique<Impl>()) {
    d->sink = std::move(sink);
}

ChangeMonitor::~ChangeMonitor() {
    if (d->reader.joinable()) {
        const quint64 one = 1;
        if (write(d->stopFd, &one, sizeof one) != sizeof one)
            Note(QStringLiteral("cannot stop the change reader"), errno);
        d->reader.join();
    }
    if (d->stopFd >= 0)
        close(d->stopFd);
    if (d->idleFd >= 0)
        close(d->idleFd);
}

void ChangeMonitor::ConsumerIdle() {
    if (d->idleFd < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = write(d->idleFd, &one, sizeof one); // never full
}

void ChangeMonitor::SetNoticeHandler(NoticeFn notice) {
    d->notice = std::move(notice);
}

// Start-up order: the mount table comes first because fanotify marks what it lists; the
// reader thread starts last, once every source is open, so nothing it reads is half set up.
bool ChangeMonitor::Start(const WatchScope& scope, QString* summary, QString* error) {
    if (d->reader.joinable()) {
        *error = QStringLiteral("the change monitor is already running");
        return false;
    }
    std::vector<QByteArray> folders;
    if (!d->CanonicalFolders(scope.folders, &folders, error))
        return false;
    // Resolved once, now: the sources name a change by its folder's real path.
    std::vector<QByteArray> excluded;
    for (const QByteArray& folder : scope.excluded)
        excluded.push_back(ResolveAtStart(folder));
    d->excluded = Exclusions(std::move(excluded));
    if (scope.systemSources)
        d->StartSystemSources();
    if (!d->StartFileWatcher(scope, folders, summary, error)) {
        d->sources.clear();
        return false;
    }
    d->stopFd = eventfd(0, EFD_CLOEXEC);
    d->idleFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->stopFd < 0 || d->idleFd < 0) {
        *error = QStringLiteral("cannot create the reader's stop signal: %1").arg(ErrnoText(errno));
        return false;
    }
    if (!scope.excluded.isEmpty())
        *summary += QStringLiteral("; changes at or below %1 are not logged")
                        .arg(JoinText(d->excluded.Folders()));
    d->reader = std::thread([this] { d->Run(); });
    return true;
}

// Links are resolved in the longest part of each path that exists now (a link to a folder not
// made yet included) and the rest is taken by name, as for the exclusions: a folder that is not
// there yet goes on as named, for the watcher to wait for, and a link made on the rest of its
// way later is never followed.
bool ChangeMonitor::Impl::CanonicalFolders(const QByteArrayList& folders,
                                           std::vector<QByteArray>* out, QString* error) {
    for (const QByteArray& given : folders) {
        const QByteArray resolved = ResolveAtStart(given);
        struct stat st {};
        int failed = 0;
        if (stat(resolved.constData(), &st) == 0)
            failed = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        else if (errno != ENOENT && errno != ENOTDIR)
            failed = errno;
        if (failed != 0) {
            *error = QStringLiteral("cannot watch %1: %2").arg(Text(given), ErrnoText(failed));
            return false;
        }
        out->push_back(resolved);
    }
    return true;
}

namespace {

std::vector<MountEntry> CurrentMounts() {
    std::vector<MountEntry> table;
    const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        table = ReadMountTable(fd);
        close(fd);
    }
    return table;
}

// These sources add to the file changes; one that cannot start is reported and the rest
// go on, since file changes matter most.
void StartOne(WatchSource* source, bool ok, const QString& error, const NoticeFn& notice,
              std::vector<WatchSource*>* sources) {
    if (ok)
        sources->push_back(source);
    else
        notice(QStringLiteral("Kestro: %1; watching goes on without it.").arg(error));
}

} // namespace

void ChangeMonitor::Impl::StartSystemSources() {
    QString error;
    mounts = std::make_unique<MountWatcher>();
    StartOne(mounts.get(), mounts->Start(&error), error, notice, &sources);
    uevents = std::make_unique<UeventWatcher>();
    StartOne(uevents.get(), uevents->Start(&error), error, notice, &sources);
    shares = std::make_unique<ShareWatcher>();
    StartOne(shares.get(), shares->Start(&error), error, notice, &sources);
}

bool ChangeMonitor::Impl::StartFileWatcher(const WatchScope& scope,
                                           const std::vector<QByteArray>& folders, QString* summary,
                                           QString* error) {
    using Method = WatchScope::Method;
    if (scope.method == Method::Fanotify)
        return StartFanotify(folders, summary, error);
    QString why;
    if (scope.method == Method::Auto && folders.empty() && StartFanotify(folders, summary, &why))
        return true;
    return StartInotify(folders, summary, error);
}

bool ChangeMonitor::Impl::StartFanotify(const std::vector<QByteArray>& folders, QString* summary,
                                        QString* error) {
    fanotify = std::make_unique<FanotifyWatcher>();
    // Unprivileged processes may create a fanotify group too (since Linux 5.13) but not mark
    // a file system: only a mark shows that fanotify is really permitted.
    if (!fanotify->Init(error) ||
        !fanotify->Start(mounts ? mounts->Table() : CurrentMounts(), folders, error)) {
        fanotify.reset();
        return false;
    }
    if (mounts) {
        FanotifyWatcher* f = fanotify.get();
        mounts->SetTableListener([f](const std::vector<MountEntry>& t) { f->OnMountsChanged(t); });
    }
    sources.push_back(fanotify.get());
    const QString marks = fanotify->MarkedMountPoints().join(QLatin1String(", "));
    *summary =
        folders.empty()
            ? QStringLiteral("Kestro: watching the whole file system with fanotify (marks on %1)")
                  .arg(marks)
            : QStringLiteral("Kestro: watching %1 recursively with fanotify (marks on %2)")
                  .arg(JoinText(folders), marks);
    return true;
}

bool ChangeMonitor::Impl::StartInotify(const std::vector<QByteArray>& folders, QString* summary,
                                       QString* error) {
    std::vector<QByteArray> roots = folders;
    if (roots.empty()) {
        char home[PATH_MAX];
        const QByteArray given = QFile::encodeName(QDir::homePath());
        if (!realpath(given.constData(), home)) {
            const int failed = errno;
            *error = QStringLiteral("cannot watch the home folder %1: %2")
                         .arg(Text(given), ErrnoText(failed));
            return false;
        }
        roots.emplace_back(home);
    }
    inotify = std::make_unique<InotifyWatcher>(notice);
    if (!inotify->Start(roots, error))
        return false;
    sources.push_back(inotify.get());
    *summary = QStringLiteral("Kestro: watching %1 recursively with inotify (%2)")
                   .arg(JoinText(roots), Folders(inotify->FolderCount()));
    if (inotify->UnreadableCount() > 0)
        *summary +=
            QStringLiteral("; %1 could not be read").arg(Folders(inotify->UnreadableCount()));
    return true;
}

// The reader's pause after a round that found changes: at least this long, and then until
// the consumer has caught up, at most the longer time.
constexpr long kLeastGatherUs = 300;
constexpr int kMostGatherMs = 2;

// The reader thread: everything the kernel queues is read here as soon as it arrives, and
// what one round of reading produced goes to the sink as one batch.
void ChangeMonitor::Impl::Run() {
    std::vector<pollfd> fds;
    fds.push_back({stopFd, POLLIN, 0});
    for (WatchSource* s : sources)
        fds.push_back({s->Fd(), s->PollEvents(), 0});
    for (;;) {
        int timeout = -1;
        for (WatchSource* s : sources) {
            const int t = s->TimeoutMs();
            if (t >= 0 && (timeout < 0 || t < timeout))
                timeout = t;
        }
        const int rc = poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno != EINTR) {
            notice(QStringLiteral("Kestro: watching stopped: %1").arg(ErrnoText(errno)));
            return;
        }
        if (fds[0].revents)
            return;
        Changes batch;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (rc > 0 && fds[i + 1].revents)
                sources[i]->OnReady(&batch);
        }
        for (WatchSource* s : sources)
            s->OnTimeout(&batch);
        if (!excluded.Empty())
            excluded.Apply(&batch);
        if (batch.empty())
            continue;
        sink(std::move(batch));
        if (!Gather())
            return;
    }
}

// A moment's pause lets the kernel gather the next events, so that in a burst one read takes
// hundreds instead of a few; the queue holds thousands, far more than arrive meanwhile. Once
// the consumer has caught up, the pause ends early, so the end of a burst is read soon after
// it happens; a lone change is read the moment it does. A queue more than half full is read
// on at once: a flood fills it faster than it is read, and what overflows is lost. Every
// round still polls every source and the stop signal, and each read is bounded, so nothing
// else waits on the flood. Returns false when the reader is to stop.
bool ChangeMonitor::Impl::Gather() {
    quint64 caughtUp = 0;
    if (std::any_of(sources.begin(), sources.end(),
                    [](WatchSource* s) { return s->Backlogged(); })) {
        // The consumer's signal is stale by the next pause.
        [[maybe_unused]] const ssize_t n = read(idleFd, &caughtUp, sizeof caughtUp);
        return true;
    }
    pollfd stop = {stopFd, POLLIN, 0};
    const timespec least{0, kLeastGatherUs * 1000};
    if (ppoll(&stop, 1, &least, nullptr) > 0)
        return false;
    pollfd pause[] = {{stopFd, POLLIN, 0}, {idleFd, POLLIN, 0}};
    if (poll(pause, 2, kMostGatherMs) > 0 && pause[0].revents)
        return false;
    [[maybe_unused]] const ssize_t n = read(idleFd, &caughtUp, sizeof caughtUp);
    return true;
}

} // namespace kestro::kernel
