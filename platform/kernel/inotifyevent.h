#pragma once

#include "fileop.h"

struct inotify_event;

namespace kestro::kernel {

// One inotify event in the watcher's terms. The name points into the buffer the event was
// read into, and is valid as long as that is.
struct InotifyEvent {
    FileOp op = FileOp::None;
    int wd = -1;
    quint32 cookie = 0; // the same in both halves of one rename
    bool isDir = false;
    const char* name = ""; // the entry of the watched folder; empty: the folder itself

    bool AboutFolder() const { return name[0] == 0; }
};

InotifyEvent DecodeInotify(const inotify_event& ev);

} // namespace kestro::kernel
