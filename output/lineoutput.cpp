#include "lineoutput.h"

#include "journaltransport.h"
#include "jsonline.h"
#include "outstream.h"
#include "syslogsocket.h"

#include <cstdlib>
#include <unistd.h>

namespace kestro {

namespace {

LineOutput* g_output = nullptr;

// The line itself on standard output.
class PlainEcho final : public LineSink {
public:
    void Put(const LogRecord& record) override { Echo(record.line.toUtf8()); }
};

// The record as one JSON object a line on standard output.
class JsonEcho final : public LineSink {
public:
    void Put(const LogRecord& record) override { Echo(JsonLine(record)); }
};

} // namespace

std::unique_ptr<RecordTransport> SystemLogTransport(const QByteArray& socketPath) {
    const int facility = ::geteuid() == 0 ? kFacilityDaemon : kFacilityUser;
    if (!socketPath.isEmpty())
        return std::make_unique<SyslogSocket>(socketPath, facility);
    if (JournalTransport::Answers())
        return std::make_unique<JournalTransport>(facility);
    return std::make_unique<SyslogSocket>(QByteArrayLiteral("/dev/log"), facility);
}

// Standard output echoes the line when there is no window to show it, or JSON when asked for:
// unless it is the journal's own stream and the records go to the journal, where each line
// would be twice.
LineOutput::LineOutput(const Config& config, bool headless) {
    std::unique_ptr<RecordTransport> transport;
    bool echoIntoJournal = false;
    if (config.syslog) {
        transport = SystemLogTransport(config.syslogSocket);
        echoIntoJournal = dynamic_cast<const JournalTransport*>(transport.get()) &&
                          IsJournalStream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
    }
    if (!echoIntoJournal && config.json)
        m_sinks.push_back(std::make_unique<JsonEcho>());
    else if (!echoIntoJournal && headless)
        m_sinks.push_back(std::make_unique<PlainEcho>());
    if (!transport)
        return;
    auto sender = std::make_unique<RecordSender>(std::move(transport));
    Note(echoIntoJournal ? QStringLiteral("each logged line also goes to %1, and not to standard "
                                          "output, which goes there too.")
                               .arg(sender->Name())
                         : QStringLiteral("each logged line also goes to %1.").arg(sender->Name()));
    m_sinks.push_back(std::move(sender));
}

void LineOutput::Put(const LogRecord& record) {
    for (const std::unique_ptr<LineSink>& sink : m_sinks)
        sink->Put(record);
}

void SetLineOutput(LineOutput* output) {
    g_output = output;
}

void PassOn(const LogRecord& record) {
    if (g_output)
        g_output->Put(record);
}

} // namespace kestro
