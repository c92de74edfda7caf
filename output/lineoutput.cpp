#include "lineoutput.h"

#include "journaltransport.h"
#include "jsonline.h"
#include "outstream.h"
#include "syslogformat.h"
#include "syslogsocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro {

namespace {
LineOutput* g_output = nullptr;

bool ParseNumber(const char* from, const char* to, unsigned long long* value) {
    if (from == to || *from < '0' || *from > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(from, &end, 10);
    return errno == 0 && end == to;
}
} // namespace

std::unique_ptr<RecordTransport> SystemLogTransport(const QByteArray& socketPath) {
    const int facility = ::geteuid() == 0 ? kFacilityDaemon : kFacilityUser;
    if (!socketPath.isEmpty())
        return std::make_unique<SyslogSocket>(socketPath, facility);
    if (JournalTransport::Answers())
        return std::make_unique<JournalTransport>(facility);
    return std::make_unique<SyslogSocket>(QByteArrayLiteral("/dev/log"), facility);
}

bool IsJournalStream(int fd, const char* journalStream) {
    if (!journalStream)
        return false;
    const char* colon = std::strchr(journalStream, ':');
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat st {};
    return colon && ParseNumber(journalStream, colon, &device) &&
           ParseNumber(colon + 1, colon + std::strlen(colon), &inode) && ::fstat(fd, &st) == 0 &&
           device == st.st_dev && inode == st.st_ino;
}

LineOutput::LineOutput(const Config& config)
    : m_echo(config.json ? Echoed::Json : Echoed::PlainWhenHeadless) {
    if (!config.syslog)
        return;
    std::unique_ptr<RecordTransport> transport = SystemLogTransport(config.syslogSocket);
    // Under systemd, standard output goes to the journal too: echoed there, each line would be
    // in the journal twice.
    const bool journal = dynamic_cast<const JournalTransport*>(transport.get()) != nullptr;
    if (journal && IsJournalStream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM")))
        m_echo = Echoed::None;
    m_syslog = std::make_unique<RecordSender>(std::move(transport));
    Note(m_echo == Echoed::None
             ? QStringLiteral("each logged line also goes to %1, and not to standard output, "
                              "which goes there too.")
                   .arg(m_syslog->Name())
             : QStringLiteral("each logged line also goes to %1.").arg(m_syslog->Name()));
}

void LineOutput::Put(const LogRecord& record, bool headless) {
    if (m_echo == Echoed::Json)
        Echo(JsonLine(record));
    else if (m_echo == Echoed::PlainWhenHeadless && headless)
        Echo(record.line.toUtf8());
    if (m_syslog)
        m_syslog->Submit(record);
}

void SetLineOutput(LineOutput* output) {
    g_output = output;
}

void PassOn(const LogRecord& record, bool headless) {
    static LineOutput plain{LineOutput::Config{}};
    (g_output ? g_output : &plain)->Put(record, headless);
}

} // namespace kestro
