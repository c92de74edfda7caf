#include "watchlimit.h"

#include <cstdio>

namespace kestro::kernel {

namespace {

qint64 ReadNumber(const char* file) {
    qint64 value = -1;
    if (FILE* f = fopen(file, "re")) {
        char buf[32] = {};
        bool ok = false;
        if (fgets(buf, sizeof buf, f))
            value = QByteArray(buf).trimmed().toLongLong(&ok);
        fclose(f);
        if (!ok || value < 0)
            value = -1;
    }
    return value;
}

} // namespace

WatchLimit PickWatchLimit(qint64 system, qint64 ownNamespace) {
    // In the first user namespace both files hold the very same number; the system's file
    // is the one people know. Elsewhere the namespace's file only names the lower limit.
    if (ownNamespace >= 0 && (system < 0 || ownNamespace < system))
        return {kNamespaceWatchLimitFile, ownNamespace};
    return {kSystemWatchLimitFile, system};
}

WatchLimit CurrentWatchLimit() {
    return PickWatchLimit(ReadNumber(kSystemWatchLimitFile), ReadNumber(kNamespaceWatchLimitFile));
}

qint64 CurrentQueueLimit() {
    return ReadNumber(kQueueLimitFile);
}

} // namespace kestro::kernel
