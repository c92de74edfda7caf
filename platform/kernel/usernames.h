#pragma once

#include <QString>

namespace kestro::kernel {

// The name of a user id from the system's user database, or empty where it has none. The
// database may sit behind a network service (NSS), so each id is looked up once and kept;
// never call this on a reader thread, where a slow answer would hold up every change.
QString UserName(qint64 uid);

} // namespace kestro::kernel
