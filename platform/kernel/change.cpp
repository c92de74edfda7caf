/*
 * Builds change records that carry each path as text and raw bytes.
 */
#include "change.h"

#include "pathtext.h"

namespace kestro::kernel {

void Emit(Changes* out, quint32 id, const QByteArray& path1, const QByteArray& path2) {
    // Process and stamp, not listed here, keep their empty defaults.
    out->push_back(
        {id, PathToText(path1), path2.isEmpty() ? QString() : PathToText(path2), path1, path2});
}

} // namespace kestro::kernel
