#pragma once

// Files opened without waiting, and only when they are regular files.

#include <QString>
#include <sys/types.h>

namespace kestro {

// Opens path for reading without waiting (a FIFO would block the open until some writer
// came) and only when it is a regular file. Returns the descriptor, or -1 with the reason.
int OpenRegularFile(const QString& path, QString* error);

// Why a file of this type is refused where a regular file is wanted, in plain words.
QString NotRegularText(mode_t mode);

} // namespace kestro
