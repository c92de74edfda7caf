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
#include "sourcereader.h"
#include "ueventwatcher.h"

#include <QDir>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

QString JoinText(const std::vector<QByteArray>& paths) {
    QStringList texts;
    for (const QByteArray& p : paths)
        texts << PathToText(p);
    return texts.join(QLatin1String(", "));
}

QString Folders(qsizetype n) {
    return n == 1 ? QStringLiteral("1 folder") : QStringLiteral("%1 folders").arg(n);
}

} // namespace

struct ChangeMonitor::Impl {
    ChangeBatchFn sink;
    NoticeFn notice = [](const QString& text) { Note(text); };
    Sources sources;                // gathered by Start, then handed to the reader
    MountWatcher* mounts = nullptr; // among them: the table fanotify marks and follows
    std::unique_ptr<SourceReader> reader;
    bool namesProcesses = false;

    bool CanonicalFolders(const QByteArrayList& folders, std::vector<QByteArray>* out,
                          QString* error);
    template <class Source> Source* StartSystemSource();
    void StartSystemSources();
    bool StartFileWatcher(const WatchScope& scope, const std::vector<QByteArray>& folders,
                          QString* summary, QString* error);
    bool StartFanotify(const std::vector<QByteArray>& folders, ProcessNaming naming,
                       QString* summary, QString* error);
    bool StartInotify(const std::vector<QByteArray>& folders, QString* summary, QString* error);
    bool StartService(const WatchScope::Service& service, QString* summary, QString* error);
};

ChangeMonitor::ChangeMonitor(ChangeBatchFn sink) : d(std::make_unique<Impl>()) {
    d->sink = std::move(sink);
}

ChangeMonitor::~ChangeMonitor() = default;

void ChangeMonitor::ConsumerIdle() {
    if (d->reader)
        d->reader->ConsumerIdle();
}

bool ChangeMonitor::NamesProcesses() const {
    return d->reader && d->namesProcesses;
}

void ChangeMonitor::SetNoticeHandler(NoticeFn notice) {
    d->notice = std::move(notice);
}

// Start-up order: the mount table comes first because fanotify marks what it lists; the
// reader thread starts last, once every source is open, so nothing it reads is half set up.
bool ChangeMonitor::Start(const WatchScope& scope, QString* summary, QString* error) {
    if (d->reader) {
        *error = QStringLiteral("the change monitor is already running");
        return false;
    }
    std::vector<QByteArray> folders;
    if (!d->CanonicalFolders(scope.folders, &folders, error))
        return false;
    // Resolved once, now: the sources name a change by its folder's real path.
    std::vector<QByteArray> resolved;
    for (const QByteArray& folder : scope.excluded)
        resolved.push_back(ResolveAtStart(folder));
    Exclusions excluded(std::move(resolved));
    if (scope.service.on) {
        if (!d->StartService(scope.service, summary, error))
            return false;
    } else if (scope.systemSources) {
        d->StartSystemSources();
    }
    if (!scope.service.on && !d->StartFileWatcher(scope, folders, summary, error)) {
        d->mounts = nullptr;
        d->sources.clear();
        return false;
    }
    if (!excluded.Empty())
        *summary += QStringLiteral("; changes at or below %1 are not logged")
                        .arg(JoinText(excluded.Folders()));
    auto reader = std::make_unique<SourceReader>(std::exchange(d->sources, {}), std::move(excluded),
                                                 d->sink, d->notice);
    d->mounts = nullptr; // the reader's from now on
    if (!reader->Start(error))
        return false;
    d->reader = std::move(reader);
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
            *error =
                QStringLiteral("cannot watch %1: %2").arg(PathToText(given), ErrnoText(failed));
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

} // namespace

// The system sources add to the file changes; one that cannot start is reported and the rest
// go on, since file changes matter most.
template <class Source> Source* ChangeMonitor::Impl::StartSystemSource() {
    auto source = std::make_unique<Source>();
    QString error;
    if (!source->Start(&error)) {
        notice(QStringLiteral("%1; watching goes on without it.").arg(error));
        return nullptr;
    }
    sources.push_back(std::move(source));
    return static_cast<Source*>(sources.back().get());
}

void ChangeMonitor::Impl::StartSystemSources() {
    mounts = StartSystemSource<MountWatcher>();
    StartSystemSource<UeventWatcher>();
    StartSystemSource<ShareWatcher>();
}

// The file watcher is chosen in this order: fanotify where it is asked for (by name, or
// automatically for the whole file system) and permitted; else inotify, unless fanotify was
// asked for by name.
bool ChangeMonitor::Impl::StartFileWatcher(const WatchScope& scope,
                                           const std::vector<QByteArray>& folders, QString* summary,
                                           QString* error) {
    using Method = WatchScope::Method;
    const bool fanotifyOnly = scope.method == Method::Fanotify;
    const bool fanotifyFirst = scope.method == Method::Auto && folders.empty();
    QString why; // fanotify's failure, where inotify takes its place
    if ((fanotifyOnly || fanotifyFirst) &&
        StartFanotify(folders, scope.processNaming, summary, fanotifyOnly ? error : &why))
        return true;
    return !fanotifyOnly && StartInotify(folders, summary, error);
}

bool ChangeMonitor::Impl::StartFanotify(const std::vector<QByteArray>& folders,
                                        ProcessNaming naming, QString* summary, QString* error) {
    auto fanotify = std::make_unique<FanotifyWatcher>();
    // Unprivileged processes may create a fanotify group too (since Linux 5.13) but not mark
    // a file system: only a mark shows that fanotify is really permitted.
    if (!fanotify->Init(naming, error) ||
        !fanotify->Start(mounts ? mounts->Table() : CurrentMounts(), folders, error))
        return false;
    if (mounts) {
        FanotifyWatcher* f = fanotify.get();
        mounts->SetTableListener([f](const std::vector<MountEntry>& t) { f->OnMountsChanged(t); });
    }
    const QString marks = fanotify->MarkedMountPoints().join(QLatin1String(", "));
    *summary = folders.empty()
                   ? QStringLiteral("watching the whole file system with fanotify (marks on %1)")
                         .arg(marks)
                   : QStringLiteral("watching %1 recursively with fanotify (marks on %2)")
                         .arg(JoinText(folders), marks);
    namesProcesses = fanotify->NamesProcesses();
    sources.push_back(std::move(fanotify));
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
                         .arg(PathToText(given), ErrnoText(failed));
            return false;
        }
        roots.emplace_back(home);
    }
    auto inotify = std::make_unique<InotifyWatcher>(notice);
    if (!inotify->Start(roots, error))
        return false;
    *summary = QStringLiteral("watching %1 recursively with inotify (%2)")
                   .arg(JoinText(roots), Folders(inotify->FolderCount()));
    if (inotify->UnreadableCount() > 0)
        *summary +=
            QStringLiteral("; %1 could not be read").arg(Folders(inotify->UnreadableCount()));
    sources.push_back(std::move(inotify));
    return true;
}

QString ServiceJournalDenied() {
    return QStringLiteral(
        "you may not read the system journal, which holds the system service's lines: only "
        "root and the members of the groups systemd-journal and adm may. An administrator adds "
        "you to one with \"usermod -a -G systemd-journal USER\"; it counts from your next "
        "login.");
}

// The window for the system service watches nothing itself: its one source is the journal.
bool ChangeMonitor::Impl::StartService(const WatchScope::Service& service, QString* summary,
                                       QString* error) {
    auto source = std::make_unique<ServiceSource>(service.eventIdOf, notice);
    bool denied = false;
    if (!source->Open(&denied, error)) {
        if (denied)
            *error = ServiceJournalDenied();
        return false;
    }
    source->Start(service.cursor, service.newest);
    *summary = QStringLiteral("showing the system service's lines from the system journal");
    if (service.cursor.isEmpty() && source->HistoryLeft() == 0)
        *summary += QStringLiteral("; none is there yet, so this waits for the service (Kestro "
                                   "run as root, as its unit runs it) to log its first");
    namesProcesses = true;
    sources.push_back(std::move(source));
    return true;
}

} // namespace kestro::kernel
