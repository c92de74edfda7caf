#pragma once

#include <QByteArray>

namespace kestro::watch {

// Opens a folder by absolute path without following a symlink in any component, so that a
// name replaced by a link cannot lead the watcher somewhere it was not asked to go.
// Returns the descriptor, or -1 with errno set.
int OpenDirNoFollow(const QByteArray& path);

// Reads a small regular file without following a symlink at its last component (shares).
bool ReadSmallFile(int dirFd, const char* name, QByteArray* text);

} // namespace kestro::watch
