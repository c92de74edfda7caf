#pragma once

// The earlier logs kept beside a log: before a run first replaces a log file's content, that
// content is kept as NAME.1.EXT, and the copies kept before it move up, to NAME.5.EXT at most.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kestro {

constexpr int kKeptLogs = 5;

// The name of the nth kept copy of a file: "Kestro.txt" gives "Kestro.1.txt"; a name without
// an extension, or whose only dot leads it (".log"), gives "name.1". Bytes, as the kernel
// gives names: no encoding is assumed.
QByteArray KeptLogName(const QByteArray& fileName, int n);

// Keeps the content of the log at path as its first kept copy, moving the older copies up and
// dropping the oldest. Nothing is done when there is no such file, or it is empty. The copy
// is a second name of the same file wherever the file system allows, so that it costs no
// write; the saves never write into the old file, they put a new one in its place (a file
// that they must rewrite in place is copied instead). Returns
// the reason when the content could not be kept (empty on success); touched receives the
// paths that were made or moved.
QString KeepEarlierLog(const QString& path, QStringList* touched);

} // namespace kestro
