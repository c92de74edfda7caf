// What each hand-written formatter of a logged line costs against the library's way of writing
// the same text: the time stamp (against QDateTime::toString and QString::asprintf), the syslog
// datagram's header (against snprintf and QString::asprintf) and the JSON line (against
// QJsonDocument). Each pair is run over the same records; prints nanoseconds per line, the
// median of the rounds, and whether the library's bytes are the same.
//
//     bench/format_bench [LINES_PER_ROUND] [ROUNDS]

#include "changeevents.h"
#include "jsonline.h"
#include "logline.h"
#include "logrecord.h"
#include "syslogformat.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kestro;

namespace {

const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// The records of a burst: paths as in the per-line benchmark, times some hours apart over many
// years, so that no digit stays the same; with their offset from UTC, as the program's clock
// gives them (a QDateTime in Qt's local time looks the zone up at every call).
std::vector<LogRecord> Records(int n) {
    std::vector<LogRecord> records;
    records.reserve(size_t(n));
    const QDateTime start(QDate(2024, 2, 27), QTime(23, 59, 50), Qt::OffsetFromUTC, 3600);
    for (int i = 0; i < n; ++i)
        records.push_back(LogRecord::Event(
            Level::Value(i % 3), start.addSecs(qint64(i) * 7919), SHCNE_CREATE,
            QStringLiteral("/home/user/projects/tree/folder%1/file%2.txt").arg(i / 100).arg(i),
            i % 4 == 0 ? QStringLiteral("/home/user/b%1").arg(i) : QString()));
    return records;
}

QString StampToString(const QDateTime& t) {
    return t.toString(u"dd.MM.yyyy hh:mm:ss");
}

QString StampAsprintf(const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", d.day(), d.month(), d.year(),
                             h.hour(), h.minute(), h.second());
}

QByteArray DatagramSnprintf(const LogRecord& r, int facility, qint64 pid) {
    const QDate d = r.time.date();
    const QTime t = r.time.time();
    char header[64];
    const int n =
        std::snprintf(header, sizeof header, "<%d>%.3s %2d %02d:%02d:%02d Kestro[%lld]: ",
                      facility * 8 + r.level.Severity(), kMonths + 3 * (d.month() - 1), d.day(),
                      t.hour(), t.minute(), t.second(), static_cast<long long>(pid));
    QByteArray out(header, n);
    out += r.Message().toUtf8();
    return out;
}

QByteArray DatagramAsprintf(const LogRecord& r, int facility, qint64 pid) {
    const QDate d = r.time.date();
    const QTime t = r.time.time();
    return QString::asprintf("<%d>%.3s %2d %02d:%02d:%02d Kestro[%lld]: ",
                             facility * 8 + r.level.Severity(), kMonths + 3 * (d.month() - 1),
                             d.day(), t.hour(), t.minute(), t.second(), static_cast<long long>(pid))
               .toUtf8() +
           r.Message().toUtf8();
}

QByteArray JsonDocument(const LogRecord& r) {
    QJsonArray paths;
    for (const QString& item : r.Items())
        paths.append(item);
    const QJsonObject object{{QStringLiteral("time"), QString::fromLatin1(IsoLocalTime(r.time))},
                             {QStringLiteral("level"), QString(r.level.Word())},
                             {QStringLiteral("event"), r.event},
                             {QStringLiteral("paths"), paths},
                             {QStringLiteral("line"), r.line}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

template <class Result> using Formatter = std::function<Result(const LogRecord&)>;

// Nanoseconds per record of each formatter, the median of the rounds. The formatters take
// turns in every round, so that a machine whose speed drifts weighs on all of them alike; each
// result's size is summed, so that no call can be left out.
template <class Result>
std::vector<double> NsPerLine(const std::vector<LogRecord>& records, int rounds,
                              const std::vector<Formatter<Result>>& formatters) {
    std::vector<std::vector<double>> ns(formatters.size());
    qsizetype sink = 0;
    for (int round = 0; round < rounds; ++round) {
        for (size_t f = 0; f < formatters.size(); ++f) {
            QElapsedTimer timer;
            timer.start();
            for (const LogRecord& r : records)
                sink += formatters[f](r).size();
            ns[f].push_back(double(timer.nsecsElapsed()) / double(records.size()));
        }
    }
    if (sink == 0)
        std::puts("");
    std::vector<double> medians;
    for (std::vector<double>& each : ns) {
        std::sort(each.begin(), each.end());
        medians.push_back(each[each.size() / 2]);
    }
    return medians;
}

// The hand-written formatter first, then the library's ways.
template <class Result>
void Compare(const char* what, const std::vector<LogRecord>& records, int rounds,
             const std::vector<std::pair<const char*, Formatter<Result>>>& formatters) {
    std::vector<Formatter<Result>> each;
    for (const auto& named : formatters)
        each.push_back(named.second);
    const std::vector<double> ns = NsPerLine(records, rounds, each);
    for (size_t f = 0; f < formatters.size(); ++f) {
        const bool same = f == 0 || std::all_of(records.begin(), records.end(), [&](const auto& r) {
                              return each[0](r) == each[f](r);
                          });
        const char* bytes = f == 0 ? "" : same ? "  same bytes" : "  other bytes";
        std::printf("%-16s %-13s %8.1f ns/line%s\n", f == 0 ? what : "", formatters[f].first, ns[f],
                    bytes);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::vector<LogRecord> records = Records(n);
    std::printf("%d lines a round, median of %d rounds\n", n, rounds);

    Compare<QString>("time stamp", records, rounds,
                     {{"hand-written", [](const LogRecord& r) { return FormatTimeStamp(r.time); }},
                      {"toString", [](const LogRecord& r) { return StampToString(r.time); }},
                      {"asprintf", [](const LogRecord& r) { return StampAsprintf(r.time); }}});
    Compare<QByteArray>(
        "syslog datagram", records, rounds,
        {{"hand-written",
          [](const LogRecord& r) { return SyslogDatagram(r, kFacilityDaemon, 4242); }},
         {"snprintf",
          [](const LogRecord& r) { return DatagramSnprintf(r, kFacilityDaemon, 4242); }},
         {"asprintf",
          [](const LogRecord& r) { return DatagramAsprintf(r, kFacilityDaemon, 4242); }}});
    Compare<QByteArray>("JSON line", records, rounds,
                        {{"hand-written", JsonLine}, {"QJsonDocument", JsonDocument}});
    return 0;
}
