/*
 * Turns one raw fanotify event into a FanotifyEvent: the mask becomes FileOp bits, and the info
 * records behind the metadata fill in folder, rename ends, target and pidfd. DecodeFanotify steps
 * through the records by their own lengths and hands those with a file handle to ReadObject, which
 * stores pointers into the read buffer. Key and HandleKey copy a handle into an owned key that can
 * outlive that buffer.
 */
#include "fanotifyevent.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>

namespace kestro::kernel {

namespace {

// Rows do not exclude each other: a merged mask with FAN_CREATE and FAN_MODIFY sets both the
// Created and the Written bit.
constexpr struct {
    quint64 flags;
    FileOp op;
} kOps[] = {
    {FAN_Q_OVERFLOW, FileOp::Overflow},
    {FAN_RENAME, FileOp::Renamed},
    // Kernels before 5.17 see a rename as a move out and a move in; inside the scope too,
    // those are reported as a deletion and a creation.
    {FAN_CREATE | FAN_MOVED_TO, FileOp::Created},
    {FAN_MODIFY, FileOp::Written},
    {FAN_ATTRIB, FileOp::Attributes},
    {FAN_CLOSE_WRITE, FileOp::WriteClosed},
    {FAN_DELETE | FAN_MOVED_FROM, FileOp::Deleted},
    {FAN_OPEN_EXEC, FileOp::Executed},
};

FanotifyObject* ObjectFor(FanotifyEvent* ev, int infoType) {
    switch (infoType) {
    case FAN_EVENT_INFO_TYPE_DFID_NAME:
    case FAN_EVENT_INFO_TYPE_DFID:
        return &ev->where;
    case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
        return &ev->from;
    case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
        return &ev->to;
    case FAN_EVENT_INFO_TYPE_FID:
        return &ev->target;
    default:
        return nullptr;
    }
}

// One record of len bytes at p: fsid, file handle and, for a folder's record, a name.
void ReadObject(const char* p, qsizetype len, FanotifyObject* obj) {
    const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(p);
    file_handle fh = {};
    memcpy(&fh, info->handle, sizeof fh);
    const char* nameStart =
        reinterpret_cast<const char*>(info->handle) + sizeof fh + fh.handle_bytes;
    // With an 8-byte handle the name starts at 4 + 8 + 8 + 8 = 28. A handle that would end past
    // the record leaves obj untouched.
    if (nameStart > p + len)
        return;
    obj->fsid = FsidOf(&info->fsid);
    obj->handle = info->handle;
    const int type = info->hdr.info_type;
    if (type == FAN_EVENT_INFO_TYPE_FID || type == FAN_EVENT_INFO_TYPE_DFID)
        return;
    // The limit keeps a name without a terminator from running into the next record.
    obj->name =
        QByteArrayView(nameStart, qsizetype(strnlen(nameStart, size_t(p + len - nameStart))));
    if (obj->name == ".") // the folder itself
        obj->name = {};
}

} // namespace

FanotifyEvent DecodeFanotify(const fanotify_event_metadata& md, const char* raw) {
    FanotifyEvent ev;
    for (const auto& [flags, op] : kOps) {
        if (md.mask & flags)
            ev.ops |= 1u << unsigned(op);
    }
    ev.isDir = md.mask & FAN_ONDIR;
    ev.pid = md.pid;
    const char* p = raw + md.metadata_len;
    const char* end = raw + md.event_len;
    while (end - p >= qsizetype(sizeof(fanotify_event_info_header))) {
        fanotify_event_info_header hdr;
        memcpy(&hdr, p, sizeof hdr);
        // A length of zero would keep p in place forever, and one past the event would read
        // outside it; either ends the walk, keeping what was decoded so far.
        if (hdr.len < sizeof hdr || end - p < hdr.len)
            break;
        if (hdr.info_type == FAN_EVENT_INFO_TYPE_PIDFD &&
            hdr.len >= sizeof(fanotify_event_info_pidfd)) {
            // The descriptor is open in this process, so whoever takes the event must close it.
            memcpy(&ev.pidfd, p + offsetof(fanotify_event_info_pidfd, pidfd), sizeof ev.pidfd);
        } else if (FanotifyObject* obj = ObjectFor(&ev, hdr.info_type);
                   obj && hdr.len >= sizeof(fanotify_event_info_fid) + sizeof(file_handle)) {
            ReadObject(p, hdr.len, obj);
        }
        p += hdr.len;
    }
    return ev;
}

QByteArray FanotifyObject::Key() const {
    if (!Valid())
        return {};
    file_handle fh = {};
    memcpy(&fh, handle, sizeof fh);
    return HandleKey(fsid, fh.handle_type, handle + sizeof fh, qsizetype(fh.handle_bytes));
}

QByteArray HandleKey(quint64 fsid, int handleType, const void* bytes, qsizetype size) {
    // The three copies fill the whole array: 8 + 4 + size bytes, so 20 for an 8-byte handle.
    QByteArray key(qsizetype(sizeof fsid + sizeof handleType) + size, Qt::Uninitialized);
    char* at = key.data();
    memcpy(at, &fsid, sizeof fsid);
    memcpy(at + sizeof fsid, &handleType, sizeof handleType);
    memcpy(at + sizeof fsid + sizeof handleType, bytes, size_t(size));
    return key;
}

quint64 FsidOf(const void* fsid) {
    quint64 v = 0;
    memcpy(&v, fsid, sizeof v);
    return v;
}

} // namespace kestro::kernel
