#pragma once

// What a file-change interface says happened to one item, whichever interface it is. Each
// watcher decodes its kernel's flags into these through a table of its own; its bookkeeping
// (rename pairs, write sessions, the folders it knows) works on them; EventIdOf names the
// outcome with its event id.

#include "changeevents.h"

#include <QtGlobal>

namespace kestro::kernel {

enum class FileOp : quint8 {
    None,
    Created,     // made, or moved in from outside what is watched
    Deleted,     // deleted, or moved out of what is watched
    MovedFrom,   // a rename's first half, waiting for its second
    MovedTo,     // a rename's second half
    Renamed,     // both halves in one
    Written,     // content written: a change once the writer closes it
    WriteClosed, // closed after writing
    Attributes,  // permissions, owner, times, links
    SelfDeleted, // the watched folder itself
    SelfMoved,
    Overflow, // the kernel's queue ran over: events were lost
    Ignored,  // a watch ended
    Executed, // a file opened to run it: no change, only news of the process that ran it
};

// The event id of an operation that is a change of its own, for a file or for a folder; 0 for
// those that only feed the bookkeeping.
constexpr quint32 EventIdOf(FileOp op, bool isDir) {
    constexpr struct {
        FileOp op;
        quint32 file, folder;
    } kIds[] = {
        {FileOp::Created, SHCNE_CREATE, SHCNE_MKDIR},
        {FileOp::Deleted, SHCNE_DELETE, SHCNE_RMDIR},
        {FileOp::Renamed, SHCNE_RENAMEITEM, SHCNE_RENAMEFOLDER},
        {FileOp::WriteClosed, SHCNE_UPDATEITEM, SHCNE_UPDATEITEM},
        {FileOp::Attributes, SHCNE_ATTRIBUTES, SHCNE_ATTRIBUTES},
    };
    for (const auto& row : kIds) {
        if (row.op == op)
            return isDir ? row.folder : row.file;
    }
    return 0;
}

} // namespace kestro::kernel
