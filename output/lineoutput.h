#pragma once

// Where each logged line goes besides the log file and the list: standard output, as the
// plain line (headless) or as JSON (--json, with or without a display), and the system log
// (--syslog). Lines come in the order in which they go into the file.

#include "linesink.h"
#include "logrecord.h"
#include "recordsender.h"

#include <QByteArray>
#include <memory>
#include <vector>

namespace kestro {

class LineOutput {
public:
    struct Config {
        bool json = false;
        bool syslog = false;
        QByteArray syslogSocket; // empty: the journal where it answers, else /dev/log
    };

    // Builds the sinks the configuration asks for, deciding here, once, what standard output
    // echoes, and says on standard error where the lines also go.
    LineOutput(const Config& config, bool headless);

    // Hands the record to every sink, in the order they were built.
    void Put(const LogRecord& record);

private:
    std::vector<std::unique_ptr<LineSink>> m_sinks;
};

// The program's one output, set by main() while it runs. Without one (a test that has no
// main()), logged lines go nowhere beside the file and the list.
void SetLineOutput(LineOutput* output);
// Hands the logged line to the program's output.
void PassOn(const LogRecord& record);

// The transport a configuration asks for: the given socket, else the journal where it
// answers, else /dev/log; facility daemon for root, user otherwise.
std::unique_ptr<RecordTransport> SystemLogTransport(const QByteArray& socketPath);

} // namespace kestro
