#include "servicesource.h"

#include "changeevents.h"
#include "pathtext.h"

#include <QStringDecoder>
#include <algorithm>

namespace kestro::kernel {

namespace {

// A round reads at most this many records, so that a long history or a burst of the service's
// lines goes to the window in batches it takes at its own pace; the journal keeps the rest.
constexpr int kMostPerRound = 256;

// The service's texts are escaped already: valid UTF-8 without a control character. Anything
// else did not come from it as it is, and is escaped like a file name.
QString ServiceText(const QByteArray& bytes) {
    const bool plain = std::none_of(bytes.cbegin(), bytes.cend(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (plain) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(bytes);
        if (!utf8.hasError())
            return text;
    }
    return PathToText(bytes);
}

qint64 Number(const ServiceProcess& fields, const char* name, qint64 none) {
    bool ok = false;
    const qint64 n = fields.value(name).toLongLong(&ok);
    return ok ? n : none;
}

ProcessRef ProcessOf(const ServiceProcess& fields) {
    if (fields.isEmpty())
        return {};
    auto facts = std::make_shared<ProcessFacts>();
    const QByteArray& state = fields.value("KESTRO_PROCESS");
    facts->state = state == "outside" ? ProcessFacts::State::Outside
                   : state == "ended" ? ProcessFacts::State::Ended
                                      : ProcessFacts::State::Known;
    facts->pid = Number(fields, "KESTRO_PID", 0);
    facts->uid = Number(fields, "KESTRO_UID", -1);
    facts->loginUid = Number(fields, "KESTRO_LOGINUID", -1);
    QString comm = ServiceText(fields.value("KESTRO_COMM"));
    // A kernel thread is named in brackets, which the facts put around its name themselves.
    if (comm.size() > 2 && comm.startsWith(u'[') && comm.endsWith(u']') &&
        !fields.contains("KESTRO_EXE")) {
        facts->kernelThread = true;
        comm = comm.mid(1, comm.size() - 2);
    }
    facts->comm = comm;
    facts->exe = ServiceText(fields.value("KESTRO_EXE"));
    facts->unit = ServiceText(fields.value("KESTRO_UNIT"));
    facts->user = ServiceText(fields.value("KESTRO_USER"));
    facts->login = ServiceText(fields.value("KESTRO_LOGIN"));
    return facts;
}

} // namespace

bool ChangeOfEntry(const ServiceEntry& entry, const EventIdOfNameFn& eventIdOf, Change* change,
                   QString* unknown, LastProcess* last) {
    auto stamp = std::make_shared<ServiceStamp>();
    stamp->time = entry.time;
    stamp->cursor = entry.cursor;
    *change = Change{};
    if (entry.dropped >= 0) {
        stamp->level = QByteArrayLiteral("WARNING");
        change->eventId = SHCNE_UPDATEDIR;
        change->item1 = QStringLiteral("/");
        change->stamp = std::move(stamp);
        return true;
    }
    const QString name = ServiceText(entry.event);
    const std::optional<quint32> id = eventIdOf(name);
    if (!id) {
        *unknown = name;
        return false;
    }
    stamp->level = entry.level; // a word the view looks up, never shown as it is
    change->eventId = *id;
    change->item1 = ServiceText(entry.path1);
    change->item2 = ServiceText(entry.path2);
    if (!last) {
        change->process = ProcessOf(entry.process);
    } else {
        if (!last->facts || entry.process != last->fields) {
            last->fields = entry.process;
            last->facts = ProcessOf(entry.process);
        }
        change->process = last->facts;
    }
    change->stamp = std::move(stamp);
    return true;
}

ServiceSource::ServiceSource(EventIdOfNameFn eventIdOf, NoticeFn notice)
    : m_eventIdOf(std::move(eventIdOf)), m_notice(std::move(notice)) {
}

bool ServiceSource::Open(bool* denied, QString* error) {
    ServiceJournal::Opened opened = ServiceJournal::Opened::Empty;
    if (!m_journal.Open(&opened, error))
        return false;
    *denied = opened == ServiceJournal::Opened::Denied;
    return !*denied;
}

void ServiceSource::ReadSome(Changes* out) {
    std::vector<ServiceEntry> entries;
    m_more = m_journal.Read(&entries, kMostPerRound) == kMostPerRound;
    for (const ServiceEntry& entry : entries) {
        Change change;
        QString unknown;
        if (ChangeOfEntry(entry, m_eventIdOf, &change, &unknown, &m_lastProcess)) {
            out->push_back(std::move(change));
        } else if (!m_unknownSaid) {
            m_unknownSaid = true; // a newer service's event: said once, not for every record
            m_notice(QStringLiteral("the system service logs events this window does not know "
                                    "(%1, maybe more); they are not shown here")
                         .arg(unknown));
        }
        if (entry.dropped >= 0)
            m_notice(ServiceText(entry.message));
    }
}

} // namespace kestro::kernel
