#pragma once

// Paths as the kernel gives them, bytes with no encoding, composed and taken apart in memory:
// a path deeper than PATH_MAX can never be read back from the kernel.

#include <QByteArray>
#include <QByteArrayView>

namespace kestro::kernel {

// dir + "/" + name; dir itself for an empty name (an event about the folder itself).
QByteArray JoinPath(const QByteArray& dir, QByteArrayView name);
// Everything before the last "/" ("/" for a top-level name).
QByteArray ParentPath(const QByteArray& path);
// Everything after the last "/".
QByteArray BaseName(const QByteArray& path);

// Whether path lies below folder (not folder itself).
inline bool PathWithin(const QByteArray& path, const QByteArray& folder) {
    return path.size() > folder.size() && path.startsWith(folder) &&
           (folder.endsWith('/') || path[folder.size()] == '/');
}
inline bool PathAtOrWithin(const QByteArray& path, const QByteArray& folder) {
    return path == folder || PathWithin(path, folder);
}

// A folder renamed from `from` to `to` takes everything below it along: a path at or below
// `from` is rewritten to the same place below `to`. Returns whether it was.
bool Rebase(QByteArray* path, const QByteArray& from, const QByteArray& to);
// Rebase for every path a container holds (the values of a map).
template <class Paths> void RebaseAll(Paths* paths, const QByteArray& from, const QByteArray& to) {
    for (QByteArray& path : *paths)
        Rebase(&path, from, to);
}

// A path named at the start (absolute) as it is matched from then on: symbolic links resolved
// in the longest part of it that exists now (a link to what does not exist yet included), the
// rest kept by name. A link made later anywhere along it is never followed, so that whoever may
// make one cannot move a watched or excluded folder onto one of their choice.
QByteArray ResolveAtStart(const QByteArray& path);

// Undoes the \ooo escapes with which the mount table and exportfs write blanks, tabs,
// newlines and backslashes in paths. Anything else stays as it is.
QByteArray UnescapeOctal(const QByteArray& text);

} // namespace kestro::kernel
