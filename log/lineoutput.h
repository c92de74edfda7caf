#pragma once

// Where each logged line goes besides the log file and the list: standard output, as the
// plain line (headless) or as JSON (--json, with or without a display), and the system log
// (--syslog). Lines come in the order in which they go into the file.

#include "log/logrecord.h"
#include "log/recordsender.h"

#include <QString>
#include <memory>

namespace kestro {

class LineOutput {
public:
    struct Config {
        bool json = false;
        bool syslog = false;
        QByteArray syslogSocket; // empty: the journal where it answers, else /dev/log
    };

    // Picks the way to the system log and says which on standard error.
    explicit LineOutput(const Config& config);

    void Put(const LogRecord& record, bool headless);

private:
    bool m_json;
    std::unique_ptr<RecordSender> m_syslog;
};

// The program's one output, set by main() while it runs; none by default, and then the
// document echoes the plain line when headless, as ever.
void SetLineOutput(LineOutput* output);
LineOutput* GetLineOutput();

// The transport a configuration asks for: the given socket, else the journal where it
// answers, else /dev/log; facility daemon for root, user otherwise.
std::unique_ptr<RecordTransport> SystemLogTransport(const QByteArray& socketPath);

} // namespace kestro
