/*
 * Byte-level path helpers that work on the text alone and do not touch the file system.
 */
#include "pathops.h"

namespace kestro::kernel {

QByteArray JoinPath(const QByteArray& dir, QByteArrayView name) {
    if (name.isEmpty())
        return dir;
    QByteArray path;
    path.reserve(dir.size() + name.size() + 1);
    path += dir;
    // Root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
    if (!path.endsWith('/'))
        path += '/';
    path += name;
    return path;
}

QByteArray ParentPath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // Both "/etc" (slash at 0) and a name without a slash (-1) give "/".
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray BaseName(const QByteArray& path) {
    // Without a slash, -1 + 1 = 0 keeps the whole text; a path ending in a slash gives an empty
    // name.
    return path.mid(path.lastIndexOf('/') + 1);
}

// Moving "/a/b" to "/x" turns "/a/b/c" into "/x/c"; a path outside from is left unchanged.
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
            out +=
                char(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            // With the loop's own step this passes all four characters of the escape.
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace kestro::kernel
