#pragma once

#include "fileop.h"
#include "processinfo.h"

#include <QByteArray>
#include <QByteArrayView>

struct fanotify_event_metadata;

namespace kestro::kernel {

// One file-handle record of a fanotify event: a folder with the name of an entry in it, or
// the item itself. Points into the buffer the event was read into, and is valid as long as
// that is.
struct FanotifyObject {
    quint64 fsid = 0;
    const unsigned char* handle = nullptr; // a struct file_handle, possibly unaligned
    QByteArrayView name;                   // empty: the folder itself

    bool Valid() const { return handle != nullptr; }
    // What the folder cache knows it by (see HandleKey); empty when not valid.
    QByteArray Key() const;
};

// One fanotify event in the watcher's terms. Events on one name that were still queued
// arrive merged into one, so an event may say that several things happened.
struct FanotifyEvent {
    quint32 ops = 0; // bits of FileOp
    bool isDir = false;
    FanotifyObject where;         // the entry an event is about
    FanotifyObject from, to;      // the two ends of a rename
    FanotifyObject target;        // the item itself, where the kernel reports it
    qint32 pid = 0;               // the acting process's, as this pid namespace sees it; 0: outside
    int pidfd = kNoPidfdReported; // the record's pidfd until it is closed, or what the
                                  // kernel said instead (see processinfo.h)
    ProcessRef process;           // what is known of that process, once resolved

    bool Has(FileOp op) const { return ops & (1u << unsigned(op)); }
    // Whether the record tells of a change at all, not only of a program run.
    bool Changes() const { return ops & ~(1u << unsigned(FileOp::Executed)); }
};

// Decodes the event that starts at raw; md is its metadata, copied out to be aligned.
FanotifyEvent DecodeFanotify(const fanotify_event_metadata& md, const char* raw);

// The key of a file handle: the file system's id, the handle's type and its bytes. The same
// for a handle from an event and one from name_to_handle_at.
QByteArray HandleKey(quint64 fsid, int handleType, const void* bytes, qsizetype size);
// A file system id (fsid_t, as statfs and the events give it) as one number.
quint64 FsidOf(const void* fsid);

} // namespace kestro::kernel
