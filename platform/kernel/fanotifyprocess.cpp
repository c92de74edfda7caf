// The process behind each change. Each record is resolved right after the read that brought
// it, in record order, so that the pidfds the kernel put in for the read's records are closed
// at once; a record of a process running a program (FAN_OPEN_EXEC, in the same marks) tells
// the cache that the process it knows runs another one now.
#include "fanotifywatcher.h"
#include "pathops.h"
#include "pathtext.h"

#include <algorithm>
#include <dirent.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

constexpr qsizetype kMaxExecFolders = 4096;

long OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    long count = 0;
    while (const dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1; // the listing's own
}

} // namespace

// The kernel installs a descriptor for every record of a read, and a 64 KiB read may bring
// a few thousand records: far past the usual soft limit of 1024 descriptors, which would leave
// the rest of the program none. The soft limit is raised as far as a whole read needs (within
// the hard limit; no further, as programs started from here inherit it), and where that is not
// enough each read is kept to as many records as leave kSpareDescriptors free.
void FanotifyWatcher::LimitReadsToDescriptors() {
    constexpr long kLeastRecord = FAN_EVENT_METADATA_LEN;
    const long open = OpenDescriptors();
    rlimit limit{};
    if (open < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        readBytes_ = kLeastRead;
        return;
    }
    const rlim_t wanted = rlim_t(open + kSpareDescriptors + kReadBytes / kLeastRecord);
    if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = std::min(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const long free = long(std::min<rlim_t>(limit.rlim_cur, wanted)) - open - kSpareDescriptors;
    readBytes_ = std::clamp<qsizetype>(free * kLeastRecord, kLeastRead, kReadBytes);
}

void FanotifyWatcher::NameProcesses(size_t first) {
    processes_.NewRead();
    for (size_t i = first; i < events_.size(); ++i) {
        FanotifyEvent& ev = events_[i];
        if (naming_ != ProcessNaming::Off && !ev.Has(FileOp::Overflow)) {
            if (ev.Changes())
                ev.process = processes_.Resolve(ev.pid, ev.pidfd);
            if (ev.Has(FileOp::Executed))
                processes_.Exec(ev.pid, ev.pidfd, ExecFile(ev.where));
        }
        if (ev.pidfd >= 0)
            close(ev.pidfd);
        ev.pidfd = kNoPidfdReported;
    }
}

// The path of a program file run, as its record names it. Its folder is looked up now, apart
// from the folders of the batch's changes, which are placed where they were when the batch
// began: a program's folder seldom moves, and its path only stands in for an executable that
// /proc would not show.
QString FanotifyWatcher::ExecFile(const FanotifyObject& obj) {
    if (!obj.Valid())
        return {};
    const QByteArray key = obj.Key();
    QByteArray folder = dirCache_.value(key);
    if (folder.isEmpty()) {
        const auto known = execFolders_.constFind(key);
        if (known != execFolders_.cend()) {
            folder = *known;
        } else {
            folder = LookUp(obj);
            if (execFolders_.size() >= kMaxExecFolders)
                execFolders_.clear();
            execFolders_.insert(key, folder);
        }
    }
    return folder.isEmpty() ? QString() : PathToText(JoinPath(folder, obj.name));
}

// A change followed in the batch by its process's exec may have been resolved after that
// exec, when /proc named the new program already: such a change keeps the process's id and
// users but no name or executable. (An exec whose record is read only in a later batch came
// after every change resolved in this one: each batch ends with a read that finds the queue
// empty, unless it reached its bounds in a backlog.)
void FanotifyWatcher::ForgetProgramsBeforeExec() {
    QSet<qint32> execLater;
    for (auto ev = events_.rbegin(); ev != events_.rend(); ++ev) {
        if (ev->Has(FileOp::Executed))
            execLater.insert(ev->pid);
        if (ev->process && !execLater.isEmpty() && execLater.contains(ev->pid))
            ev->process = ProcessResolver::WithoutProgram(ev->process);
    }
}

} // namespace kestro::kernel
