#pragma once

#include <QByteArray>
#include <QString>

namespace kestro {

// The 16-bit text of a Linux path. Valid UTF-8 is decoded as is; every byte of an invalid
// sequence, every control character and the backslash are written as visible escapes, so that
// no file name can break or forge a log line.
QString PathToText(const QByteArray& path);
// The same for a path the program holds as text: escaped as the bytes it names on disk.
QString PathToText(const QString& path);

} // namespace kestro
