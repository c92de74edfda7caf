/*
 * Composes, splits and rewrites paths as bytes, undoes octal escapes and resolves symbolic links.
 * ResolveAtStart walks a path name by name, taking names from a stack that PushNames fills, and
 * goes up and down with ParentPath and JoinPath. Only it and LinkTarget ask the file system; the
 * rest works on the bytes alone.
 */
#include "pathops.h"

#include <QList>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestro::kernel {

QByteArray JoinPath(const QByteArray& dir, QByteArrayView name) {
    if (name.isEmpty())
        return dir;
    QByteArray path;
    path.reserve(dir.size() + name.size() + 1);
    path += dir;
    if (!path.endsWith('/'))
        path += '/';
    path += name;
    return path;
}

QByteArray ParentPath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray BaseName(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// With from "/a/b" and to "/x", "/a/b/c" keeps its tail "/c" and becomes "/x/c"; "/a/bc" is left
// alone, as no "/" follows the prefix.
bool Rebase(QByteArray* path, const QByteArray& from, const QByteArray& to) {
    if (!PathAtOrWithin(*path, from))
        return false;
    *path = to + path->mid(from.size());
    return true;
}

namespace {

bool IsOctal(char c, char highest = '7') {
    return c >= '0' && c <= highest;
}

} // namespace

QByteArray UnescapeOctal(const QByteArray& text) {
    if (!text.contains('\\'))
        return text;
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Three digits, the first at most 3: one byte, never more.
        if (c == '\\' && i + 3 < text.size() && IsOctal(text[i + 1], '3') && IsOctal(text[i + 2]) &&
            IsOctal(text[i + 3])) {
            // For "\040" this is 0, 4 << 3 and 0 together: 32, a blank.
            out +=
                char(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Links followed while resolving one path, as the kernel allows (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// The names of a path in reverse order, so that the next one is taken from the back; "." and
// empty names (doubled or trailing "/") say nothing.
void PushNames(const QByteArray& path, std::vector<QByteArray>* names) {
    const QList<QByteArray> parts = path.split('/');
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (!part->isEmpty() && *part != ".")
            names->push_back(*part);
    }
}

QByteArray LinkTarget(const QByteArray& link) {
    char target[PATH_MAX];
    const ssize_t n = readlink(link.constData(), target, sizeof target);
    // readlink cuts a long target without an error, so a full buffer counts as a failure. The
    // empty result makes the caller keep the link's own name.
    return n > 0 && size_t(n) < sizeof target ? QByteArray(target, n) : QByteArray();
}

} // namespace

QByteArray ResolveAtStart(const QByteArray& path) {
    QByteArray resolved = "/";
    std::vector<QByteArray> names;
    PushNames(path, &names);
    QList<QByteArray> rest; // from the first name that does not exist on: kept as named
    int links = 0;
    while (!names.empty()) {
        const QByteArray name = std::move(names.back());
        names.pop_back();
        // Links before this point are already resolved, so ".." leads to the real parent folder.
        // After a missing name it just cancels that name, and once none is left the lookup on disk
        // resumes.
        if (name == "..") {
            if (rest.isEmpty())
                resolved = ParentPath(resolved);
            else
                rest.removeLast();
            continue;
        }
        if (!rest.isEmpty()) {
            rest.append(name);
            continue;
        }
        const QByteArray next = JoinPath(resolved, name);
        struct stat st = {};
        // Whatever the error, the name counts as missing, and those after it are kept without a
        // lookup.
        if (lstat(next.constData(), &st) != 0) {
            rest.append(name);
            continue;
        }
        // From the 41st link on, links are kept as plain names, which ends a loop of links.
        const QByteArray target =
            S_ISLNK(st.st_mode) && ++links <= kMaxLinks ? LinkTarget(next) : QByteArray();
        if (target.isEmpty()) {
            resolved = next;
            continue;
        }
        // A relative target starts from the link's folder, which resolved still holds. For
        // "/a/l/x" with l leading to "../b", the names "..", "b", "x" follow "/a" and give "/b/x".
        if (target.startsWith('/'))
            resolved = "/";
        PushNames(target, &names);
    }
    for (const QByteArray& name : rest)
        resolved = JoinPath(resolved, name);
    return resolved;
}

} // namespace kestro::kernel
