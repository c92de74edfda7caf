// Logged lines as JSON, as syslog datagrams and as journal fields: every output carries the
// line's own parts, whatever a file name holds.

#include "log/jsonline.h"
#include "log/logline.h"
#include "log/syslogformat.h"
#include "watch/eventrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

const QDateTime kTime(QDate(2026, 12, 6), QTime(20, 51, 0), Qt::OffsetFromUTC, 3600);

LogRecord Event(QChar level, const QString& name, const QString& item1, const QString& item2) {
    return {FormatEventLine(QString(level), name, kTime, item1, item2),
            kTime,
            level,
            name,
            item1,
            item2};
}

// A text as UTF-8 can carry it: a lone surrogate has no UTF-8 form and becomes a stand-in.
QString AsUtf8(const QString& text) {
    return QString::fromUtf8(text.toUtf8());
}

struct JsonCase {
    const char* what;
    LogRecord record;
    const char* level;
    QStringList paths;
};
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.what;
}

class Json : public ::testing::TestWithParam<JsonCase> {};

TEST_P(Json, GivesOneValidObjectWithExactlyItsMembers) {
    const JsonCase& c = GetParam();
    const QByteArray json = JsonLine(c.record);
    for (const char byte : json)
        EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << "a control byte breaks the line";
    EXPECT_TRUE(QUtf8StringView(json).isValidUtf8());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject o = doc.object();
    EXPECT_EQ(o.keys(), (QStringList{"event", "level", "line", "paths", "time"}));
    EXPECT_EQ(o["time"].toString(), "2026-12-06T20:51:00+01:00");
    EXPECT_EQ(o["level"].toString(), c.level);
    EXPECT_EQ(o["event"].toString(), c.record.event);
    EXPECT_EQ(o["line"].toString(), AsUtf8(c.record.line));
    QStringList paths;
    for (const QJsonValue& p : o["paths"].toArray())
        paths << p.toString();
    QStringList expected;
    for (const QString& p : c.paths)
        expected << AsUtf8(p);
    EXPECT_EQ(paths, expected);
}

// The encoder is right for any text, not only for escaped paths: quotes, backslashes, every
// control character, separators and lone surrogates.
const QString kHostile = QStringLiteral("/a\"b\\c\n\r\t\x01\x1f\x7f =>  x\u2028\u00e9") +
                         QChar(0xd800) + QStringLiteral("\"}");

INSTANTIATE_TEST_SUITE_P(
    Records, Json,
    ::testing::Values(
        JsonCase{"start", StartRecord(FormatStartLine(kTime), kTime), "INFORMATION", {}},
        JsonCase{"rename",
                 Event('I', "File Renamed", "/srv/a.txt", "/srv/b => c.txt"),
                 "INFORMATION",
                 {"/srv/a.txt", "/srv/b => c.txt"}},
        JsonCase{
            "warning", Event('W', "File Changed", "/srv/x.cfg", {}), "WARNING", {"/srv/x.cfg"}},
        JsonCase{"alert", Event('A', "Media Inserted", "/media/usb", {}), "ALERT", {"/media/usb"}},
        JsonCase{"emptyitem", Event('I', "File Created", {}, {}), "INFORMATION", {""}},
        JsonCase{"hostile",
                 Event('A', "File Created", kHostile, kHostile),
                 "ALERT",
                 {kHostile, kHostile}}),
    [](const ::testing::TestParamInfo<JsonCase>& p) { return std::string(p.param.what); });

TEST(JsonTime, WritesTheOffsetOfTheLinesOwnZone) {
    const QDate d(2026, 7, 1);
    EXPECT_EQ(IsoLocalTime(QDateTime(d, QTime(9, 5, 7), Qt::OffsetFromUTC, 0)),
              "2026-07-01T09:05:07+00:00");
    EXPECT_EQ(IsoLocalTime(QDateTime(d, QTime(23, 0), Qt::OffsetFromUTC, -19800)),
              "2026-07-01T23:00:00-05:30");
}

struct SyslogCase {
    QChar level;
    int facility;
    const char* datagram;
};
void PrintTo(const SyslogCase& c, std::ostream* os) {
    *os << c.datagram;
}

class Syslog : public ::testing::TestWithParam<SyslogCase> {};

// The level is the priority, the day is padded with a blank as glibc's syslog() does, and
// the message is the line without its level and time stamp.
TEST_P(Syslog, WritesTheDatagramThatSyslogWrites) {
    const SyslogCase& c = GetParam();
    const LogRecord r = Event(c.level, "File Created", "/srv/a => b.txt", {});
    EXPECT_EQ(SyslogDatagram(r, c.facility, 42), QByteArray(c.datagram));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Syslog,
    ::testing::Values(
        SyslogCase{'I', kFacilityDaemon,
                   "<30>Dec  6 20:51:00 Kestro[42]: File Created: => /srv/a => b.txt"},
        SyslogCase{'W', kFacilityDaemon,
                   "<28>Dec  6 20:51:00 Kestro[42]: File Created: => /srv/a => b.txt"},
        SyslogCase{'A', kFacilityDaemon,
                   "<25>Dec  6 20:51:00 Kestro[42]: File Created: => /srv/a => b.txt"},
        SyslogCase{'A', kFacilityUser,
                   "<9>Dec  6 20:51:00 Kestro[42]: File Created: => /srv/a => b.txt"}));

// The paths come from the event's items, not from splitting the line at its arrows.
TEST(JournalFields, CarryTheItemsApart) {
    const LogRecord rename = Event('W', "File Renamed", "/srv/a => b", "/srv/c");
    EXPECT_EQ(JournalFields(rename, kFacilityDaemon),
              (QByteArrayList{"MESSAGE=File Renamed: => /srv/a => b => /srv/c", "PRIORITY=4",
                              "SYSLOG_FACILITY=3", "SYSLOG_IDENTIFIER=Kestro",
                              "KESTRO_LEVEL=WARNING", "KESTRO_EVENT=File Renamed",
                              "KESTRO_PATH=/srv/a => b", "KESTRO_PATH2=/srv/c"}));
    const LogRecord start = StartRecord(FormatStartLine(kTime), kTime);
    EXPECT_EQ(JournalFields(start, kFacilityUser),
              (QByteArrayList{"MESSAGE=Kestro started.", "PRIORITY=6", "SYSLOG_FACILITY=1",
                              "SYSLOG_IDENTIFIER=Kestro", "KESTRO_LEVEL=INFORMATION",
                              "KESTRO_EVENT=Kestro started."}));
}

} // namespace
