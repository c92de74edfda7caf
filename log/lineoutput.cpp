/*
 * Sends a record to standard output, the system log or both, and holds the pointer through which
 * the program reaches that output. The constructor settles the system log's transport once; Put
 * then hands records to the sender built on it.
 */
#include "log/lineoutput.h"

#include "log/journalsink.h"
#include "log/jsonline.h"
#include "log/syslogformat.h"
#include "log/syslogsocket.h"
#include "outstream.h"

#include <unistd.h>

namespace kestro {

namespace {
// Not owned: nothing here deletes it, so whoever sets it keeps the object alive.
LineOutput* g_output = nullptr;
} // namespace

std::unique_ptr<RecordTransport> SystemLogTransport(const QByteArray& socketPath) {
    const int facility = ::geteuid() == 0 ? kFacilityDaemon : kFacilityUser;
    if (!socketPath.isEmpty())
        return std::make_unique<SyslogSocket>(socketPath, facility);
    if (JournalSink::Answers())
        return std::make_unique<JournalSink>(facility);
    return std::make_unique<SyslogSocket>(QByteArrayLiteral("/dev/log"), facility);
}

LineOutput::LineOutput(const Config& config) : m_json(config.json) {
    if (!config.syslog)
        return;
    m_syslog = std::make_unique<RecordSender>(SystemLogTransport(config.syslogSocket));
    Note(QStringLiteral("each logged line also goes to %1.").arg(m_syslog->Name()));
}

void LineOutput::Put(const LogRecord& record, bool headless) {
    // JSON wins over the plain line, so a record is echoed at most once; with neither, standard
    // output gets nothing.
    if (m_json)
        Echo(JsonLine(record));
    else if (headless)
        Echo(record.line.toUtf8());
    if (m_syslog)
        m_syslog->Submit(record);
}

void SetLineOutput(LineOutput* output) {
    g_output = output;
}

LineOutput* GetLineOutput() {
    return g_output;
}

} // namespace kestro
