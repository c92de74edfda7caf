/*
 * Decodes the system's error text from the locale's encoding.
 */
#include "errnotext.h"

#include <cstring>

namespace kestro {

QString ErrnoText(int error) {
    char buffer[256];
    // GNU strerror_r may leave buffer unused, so its result is read.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

} // namespace kestro
