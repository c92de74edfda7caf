// One round of reading: the records the kernel has queued, read before any of their folders
// is looked up, and those folders placed where they were when the records' changes happened.
//
// A record names its folder by handle, and a handle is looked up now, not when the change
// happened: a folder moved after a change but before its record is read would name the
// change by the folder's new path (and an exclusion would judge it by that path). Renames
// read in the same batch tell where a folder was before; undone from the last to the first,
// they put each folder looked up where it was at the start of the batch, and from there the
// records move it along in order, as they move the folders known before.
#include "fanotifywatcher.h"
#include "pathops.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/fanotify.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

bool MovesFolder(const FanotifyEvent& ev) {
    return ev.isDir && ev.Has(FileOp::Renamed);
}

} // namespace

void FanotifyWatcher::OnReady(Changes* out) {
    if (!batch_)
        batch_ = std::make_unique_for_overwrite<char[]>(size_t(kBatchBytes));
    batchUsed_ = 0;
    reads_ = 0;
    events_.clear();
    early_.clear();
    born_.clear();
    if (!ReadQueued())
        return;
    // Whatever the kernel queued while folders were looked up is read too, and looked at
    // again, until a read finds nothing new: a rename made before a look-up is then among the
    // records read (as far as the batch's bounds allow).
    size_t first = 0;
    while (LookUpFolders(first)) {
        const size_t before = events_.size();
        if (!ReadQueued())
            break;
        first = before;
        if (std::any_of(events_.begin() + qsizetype(before), events_.end(), MovesFolder)) {
            // A folder looked up may have moved since: every one is looked up again.
            first = 0;
            early_.clear();
            born_.clear();
        }
    }
    PlaceFoldersAtTheStart();
    ForgetProgramsBeforeExec();
    for (const FanotifyEvent& ev : events_) {
        if (!ev.Changes())
            continue;
        // Every line a record completes carries that record's process.
        const size_t before = out->size();
        Handle(ev, out);
        for (size_t i = before; i < out->size(); ++i)
            (*out)[i].process = ev.process;
    }
}

// Appends what the kernel has queued to the batch, within its bounds, so that one busy file
// system cannot starve the other sources; false when nothing came. The reads that follow a
// look-up often bring one record each: the bound is the batch's bytes, and a number of reads
// well above what a burst needs.
bool FanotifyWatcher::ReadQueued() {
    const size_t before = events_.size();
    while (reads_ < kMaxReads && kBatchBytes - batchUsed_ >= kLeastRead) {
        char* buf = batch_.get() + batchUsed_;
        const quint64 readAt = ProcessResolver::Now();
        const ssize_t n = read(fd_, buf, size_t(std::min(readBytes_, kBatchBytes - batchUsed_)));
        if (n < 0 && errno == EAGAIN)
            processes_.QueueEmptyAt(readAt);
        if (n <= 0)
            break;
        ++reads_;
        const size_t firstOfRead = events_.size();
        batchUsed_ += n; // whole records, each a multiple of 4 bytes long
        // Events carry names, so they follow each other at any 4-byte boundary; each header
        // is copied out before its 64-bit fields are read.
        ssize_t off = 0;
        while (n - off >= ssize_t(sizeof(fanotify_event_metadata))) {
            fanotify_event_metadata md;
            memcpy(&md, buf + off, sizeof md);
            if (md.event_len < FAN_EVENT_METADATA_LEN || md.event_len > n - off)
                break;
            if (md.vers == FANOTIFY_METADATA_VERSION)
                events_.push_back(DecodeFanotify(md, buf + off));
            if (md.fd >= 0) // not sent with file handles, but never leak one
                close(md.fd);
            off += md.event_len;
        }
        NameProcesses(firstOfRead);
    }
    return events_.size() > before;
}

// Looks up, as they are now, the folders of the events from `first` on that the records
// before do not place, and both folders of every folder's rename, which the paths of the
// changes before it depend on. Returns whether it found any.
bool FanotifyWatcher::LookUpFolders(size_t first) {
    bool looked = false;
    for (size_t i = first; i < events_.size(); ++i) {
        const FanotifyEvent& ev = events_[i];
        if (!ev.Changes())
            continue;
        LookUpFolder(ev.where, false, &looked);
        LookUpFolder(ev.from, MovesFolder(ev), &looked);
        LookUpFolder(ev.to, MovesFolder(ev), &looked);
        // Its creation places a new folder, before anything happens inside it.
        if (ev.isDir && ev.Has(FileOp::Created) && ev.target.Valid())
            born_.insert(ev.target.Key());
    }
    return looked;
}

void FanotifyWatcher::LookUpFolder(const FanotifyObject& obj, bool always, bool* looked) {
    if (!obj.Valid())
        return;
    const QByteArray key = obj.Key();
    if (early_.contains(key) || (!always && (dirCache_.contains(key) || born_.contains(key))))
        return;
    const QByteArray path = LookUp(obj);
    early_.insert(key, path); // empty: gone, and looked up once only
    *looked = *looked || !path.isEmpty();
}

void FanotifyWatcher::PlaceFoldersAtTheStart() {
    if (early_.isEmpty())
        return;
    const auto placed = [this](const FanotifyObject& obj) {
        const QByteArray key = obj.Key();
        const QByteArray path = early_.value(key);
        return path.isEmpty() ? dirCache_.value(key) : path;
    };
    for (auto ev = events_.rbegin(); ev != events_.rend(); ++ev) {
        if (!MovesFolder(*ev))
            continue;
        const QByteArray from = placed(ev->from), to = placed(ev->to);
        if (!from.isEmpty() && !to.isEmpty())
            RebaseAll(&early_, JoinPath(to, ev->to.name), JoinPath(from, ev->from.name));
    }
    if (dirCache_.size() + early_.size() >= kMaxCachedFolders)
        dirCache_.clear();
    for (auto it = early_.cbegin(); it != early_.cend(); ++it) {
        if (!it->isEmpty())
            dirCache_.insert(it.key(), *it);
    }
}

} // namespace kestro::kernel
