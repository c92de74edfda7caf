#pragma once

// Where each logged line goes besides the log file and the list: standard output, as the
// plain line (headless) or as JSON (--json, with or without a display), and the system log
// (--syslog). Lines come in the order in which they go into the file.

#include "logrecord.h"
#include "recordsender.h"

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

    // Picks the way to the system log and what standard output echoes, and says which on
    // standard error.
    explicit LineOutput(const Config& config);

    void Put(const LogRecord& record, bool headless);

private:
    enum class Echoed {
        PlainWhenHeadless,
        Json,
        None, // standard output is the journal's stream, and the records go to the journal
    };
    Echoed m_echo = Echoed::PlainWhenHeadless;
    std::unique_ptr<RecordSender> m_syslog;
};

// The program's one output, set by main() while it runs; without it, the plain line is echoed
// when headless, as ever.
void SetLineOutput(LineOutput* output);
// Hands the logged line to the program's output.
void PassOn(const LogRecord& record, bool headless);

// The transport a configuration asks for: the given socket, else the journal where it
// answers, else /dev/log; facility daemon for root, user otherwise.
std::unique_ptr<RecordTransport> SystemLogTransport(const QByteArray& socketPath);

// Whether fd is the stream that journalStream names: systemd sets JOURNAL_STREAM to the device
// and inode numbers ("dev:ino", in decimal) of the journal's stream it connects a service's
// output to. A child whose output was sent elsewhere keeps the variable, but not the stream.
bool IsJournalStream(int fd, const char* journalStream);

} // namespace kestro
