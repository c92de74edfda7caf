#pragma once

#include "logrecord.h"

namespace kestro {

// One place each logged line goes besides the log file and the list. Records come on the
// user-interface thread, in the order in which their lines go into the file; a sink never
// waits for a slow reader.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Put(const LogRecord& record) = 0;
};

} // namespace kestro
