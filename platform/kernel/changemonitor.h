#pragma once

#include "change.h"
#include "processinfo.h"
#include "servicesource.h"

#include <QByteArrayList>
#include <QString>
#include <memory>

namespace kestro::kernel {

// What to watch, chosen once at start-up.
struct WatchScope {
    // The paths are the file system's bytes, absolute. --watch folders, recursively; empty:
    // choose automatically.
    QByteArrayList folders;
    // Changes at or below these are not handed on (whole path components compared): a
    // service's own folder, or the journal's, whose writes the service itself causes.
    QByteArrayList excluded;

    // How file changes are read. Auto: inotify for the folders above, else fanotify on the
    // whole file system when permitted, else inotify on the home folder. Fanotify with folders
    // marks the file systems that hold them and keeps only changes inside the folders (lets
    // the file-operation tests run the fanotify reader on a temporary tree).
    enum class Method { Auto, Inotify, Fanotify };
    Method method = Method::Auto;

    // Mount table, kernel uevents and shares. Off only where a test wants file changes alone.
    bool systemSources = true;

    // How fanotify names the process behind each change; inotify never does.
    ProcessNaming processNaming = ProcessNaming::StartTime;

    // The system service's lines, read back from the system journal, in place of every
    // source above (--service): the ids of its events' names come from the program, and
    // reading goes on after the line at cursor (empty: the newest of this boot), with at
    // most `newest` lines of history. Its lines name their processes as the service did.
    struct Service {
        bool on = false;
        EventIdOfNameFn eventIdOf;
        QByteArray cursor;
        int newest = 0;
    };
    Service service;
};

// What a user who may not read the system journal is told, naming the groups that may.
QString ServiceJournalDenied();

// Runs the kernel sources (fanotify or inotify, mount table, uevents, shares) for one scope.
class ChangeMonitor {
public:
    explicit ChangeMonitor(ChangeBatchFn sink);
    ~ChangeMonitor(); // stops and joins every reader thread
    ChangeMonitor(const ChangeMonitor&) = delete;
    ChangeMonitor& operator=(const ChangeMonitor&) = delete;

    // Starts watching. On success *summary says what is watched and how (one line, plain
    // words, for kestro::Note); on failure *error says what failed and why, and nothing runs.
    bool Start(const WatchScope& scope, QString* summary, QString* error);

    // Where notices go. Unless set, to kestro::Note, which puts them on standard error as
    // the program wants them; the kernel tests set it to read them. Set it before Start,
    // which hands it to the sources.
    void SetNoticeHandler(NoticeFn notice);

    // Whether the changes name the process behind them: the file watcher that started is
    // fanotify, and naming is not off.
    bool NamesProcesses() const;

    // Tells the reader that everything it handed over has been dealt with: it stops gathering
    // and reads at once. Any thread.
    void ConsumerIdle();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kestro::kernel
