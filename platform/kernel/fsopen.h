#pragma once

#include <QByteArray>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/types.h>

namespace kestro::kernel {

// Opens a folder by absolute path without following a symlink in any component, so that a
// name replaced by a link cannot lead the watcher somewhere it was not asked to go. A path
// longer than the kernel takes in one call (PATH_MAX) is opened piece by piece, each piece
// relative to the folder the one before it ended in. Returns the descriptor, or -1 with
// errno set.
int OpenDirNoFollow(const QByteArray& path);

// Reads a small regular file without following a symlink at its last component (shares).
bool ReadSmallFile(int dirFd, const char* name, QByteArray* text);

// The /proc link of an open descriptor: reaches a folder at any depth where a call takes only
// a path (inotify has no *at call).
QByteArray FdPath(int fd);

// Calls fn(name, d_type, d_ino) for every entry of an open folder but "." and "..". Reads
// with getdents64, so the descriptor stays the caller's (opendir would take it over).
// false with errno set when reading fails.
template <class Fn> bool ForEachEntry(int dirFd, Fn&& fn) {
    alignas(8) char buf[32768];
    for (;;) {
        const ssize_t n = getdents64(dirFd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t pos = 0; pos < n;) {
            dirent64 entry;
            memcpy(&entry, buf + pos, offsetof(dirent64, d_name));
            const char* name = buf + pos + offsetof(dirent64, d_name);
            pos += entry.d_reclen;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            fn(name, entry.d_type, entry.d_ino);
        }
    }
}

} // namespace kestro::kernel
