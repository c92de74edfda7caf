#include "inotifyevent.h"

#include <sys/inotify.h>

namespace kestro::kernel {

namespace {

// The kernel sets one of these in each event (IN_ISDIR and IN_UNMOUNT aside); should it ever
// set more, the first one in this order counts.
constexpr struct {
    quint32 flag;
    FileOp op;
} kOps[] = {
    {IN_Q_OVERFLOW, FileOp::Overflow},  {IN_IGNORED, FileOp::Ignored},
    {IN_MOVED_FROM, FileOp::MovedFrom}, {IN_MOVED_TO, FileOp::MovedTo},
    {IN_CREATE, FileOp::Created},       {IN_DELETE, FileOp::Deleted},
    {IN_MODIFY, FileOp::Written},       {IN_CLOSE_WRITE, FileOp::WriteClosed},
    {IN_ATTRIB, FileOp::Attributes},    {IN_DELETE_SELF, FileOp::SelfDeleted},
    {IN_MOVE_SELF, FileOp::SelfMoved},
};

} // namespace

InotifyEvent DecodeInotify(const inotify_event& ev) {
    InotifyEvent out;
    for (const auto& [flag, op] : kOps) {
        if (ev.mask & flag) {
            out.op = op;
            break;
        }
    }
    out.wd = ev.wd;
    out.cookie = ev.cookie;
    out.isDir = ev.mask & IN_ISDIR;
    if (ev.len > 0)
        out.name = ev.name;
    return out;
}

} // namespace kestro::kernel
