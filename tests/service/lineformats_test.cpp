// Logged lines as JSON, as syslog datagrams and as journal fields: every output carries the
// line's own parts, whatever a file name holds.

#include "changeevents.h"
#include "journalfields.h"
#include "journaltransport.h"
#include "jsonline.h"
#include "logrecord.h"
#include "syslogformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestro;

namespace {

// The zone is a fixed offset of one hour, not the machine's own, so the expected texts hold
// wherever the tests run. The day has one digit on purpose: the syslog cases need it to show the
// padding of "Dec  6".
const QDateTime kTime(QDate(2026, 12, 6), QTime(20, 51, 0), Qt::OffsetFromUTC, 3600);

// Gives each record the same time, so that cases differ only in what they pass. An empty second
// item means an event with one path, and the default process stands for an event without one.
LogRecord Event(Level level, quint32 id, const QString& item1, const QString& item2,
                ProcessRef process = {}) {
    return LogRecord::Event(level, kTime, id, item1, item2, std::move(process));
}

// The process of a change as the reader and the shell hand it on: texts escaped already.
ProcessRef Process(ProcessFacts::State state, qint64 pid, const QString& comm = {}) {
    // Fills only these three facts. The outputs are expected to leave out whatever stays unset, as
    // the cases for ended and outside processes check.
    auto facts = std::make_shared<ProcessFacts>();
    facts->state = state;
    facts->pid = pid;
    facts->comm = comm;
    return facts;
}

ProcessRef KnownProcess() {
    // The state stays at its default here, and the cases expect every fact set below to appear in
    // the output.
    auto facts = std::make_shared<ProcessFacts>();
    facts->pid = 4242;
    // The text holds a backslash, x, 0 and a as four plain characters, then a quote. JSON has to
    // escape the backslash and the quote once more, while a journal field carries them as they
    // are.
    facts->comm = QStringLiteral("ed\\x0a\"it");
    facts->exe = QStringLiteral("/usr/bin/ed it");
    facts->uid = 65534;
    facts->user = QStringLiteral("nobody");
    // Zero is a real login uid, root's, and must appear in the output rather than count as unset.
    facts->loginUid = 0;
    facts->login = QStringLiteral("root");
    facts->unit = QStringLiteral("session-3.scope");
    return facts;
}

ProcessRef KernelThread() {
    // Works on a copy of the facts that Process() made, to set two more of them. The name has no
    // brackets here; the expected "[kworker/u8:2]" shows that the output adds them for a kernel
    // thread.
    auto facts = std::make_shared<ProcessFacts>(
        *Process(ProcessFacts::State::Known, 97, QStringLiteral("kworker/u8:2")));
    facts->kernelThread = true;
    facts->uid = 0;
    return facts;
}

// A text as UTF-8 can carry it: a lone surrogate has no UTF-8 form and becomes a stand-in.
QString AsUtf8(const QString& text) {
    return QString::fromUtf8(text.toUtf8());
}

// One record with what its JSON must hold. `what` also becomes part of the test's name, so it must
// be unique in the list and consist of letters, digits or underscores.
struct JsonCase {
    const char* what;
    LogRecord record;
    const char* level;
    QStringList paths;
    // A record without a process still has the member, with the value null; cases that leave this
    // out check just that.
    QJsonValue process = QJsonValue::Null;
};
// GoogleTest finds this by the type of its argument and prints the case's name in place of its raw
// bytes. It has to stay in the namespace of the type.
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.what;
}

class Json : public ::testing::TestWithParam<JsonCase> {};

TEST_P(Json, GivesOneValidObjectWithExactlyItsMembers) {
    const JsonCase& c = GetParam();
    const QByteArray json = JsonLine(c.record);
    // A line feed inside the object would split it in two for a reader that goes line by line. The
    // cast matters where char is signed: the bytes of "é" would be negative there and fail the
    // comparison.
    for (const char byte : json)
        EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << "a control byte breaks the line";
    EXPECT_TRUE(QUtf8StringView(json).isValidUtf8());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject o = doc.object();
    // QJsonObject gives its keys sorted, so this proves which members there are but not their
    // order in the text. The loop below looks for them in the raw bytes instead.
    EXPECT_EQ(o.keys(), (QStringList{"event", "level", "line", "paths", "process", "time"}));
    qsizetype at = -1;
    for (const char* member : {"time", "level", "event", "paths", "line", "process"}) {
        // A path or line that holds such a text cannot be taken for the member, as its quotes are
        // written as \" in the JSON. A missing member gives -1, which is never greater than `at`,
        // so it fails here too.
        const qsizetype next = json.indexOf('"' + QByteArray(member) + "\":");
        EXPECT_GT(next, at) << member << " out of its order";
        at = next;
    }
    EXPECT_EQ(o["process"], c.process);
    EXPECT_EQ(o["time"].toString(), "2026-12-06T20:51:00+01:00");
    EXPECT_EQ(o["level"].toString(), c.level);
    EXPECT_EQ(o["event"].toString(), c.record.event);
    // The line and the paths are compared in the form that UTF-8 can carry. The hostile case has a
    // lone surrogate, which would differ from the decoded JSON if compared directly.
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

// The rename has " => " within its second path and must still give two paths, not three. An empty
// first item still counts as a path, giving one empty text, while the start record has none and an
// empty second item is left out. An ended process keeps its pid; one outside has no pid to show.
INSTANTIATE_TEST_SUITE_P(
    Records, Json,
    ::testing::Values(
        JsonCase{"start", LogRecord::Start(kTime), "INFORMATION", {}},
        JsonCase{"rename",
                 Event(Level::Information, SHCNE_RENAMEITEM, "/srv/a.txt", "/srv/b => c.txt"),
                 "INFORMATION",
                 {"/srv/a.txt", "/srv/b => c.txt"}},
        JsonCase{"warning",
                 Event(Level::Warning, SHCNE_UPDATEITEM, "/srv/x.cfg", {}),
                 "WARNING",
                 {"/srv/x.cfg"}},
        JsonCase{"alert",
                 Event(Level::Alert, SHCNE_MEDIAINSERTED, "/media/usb", {}),
                 "ALERT",
                 {"/media/usb"}},
        JsonCase{"emptyitem", Event(Level::Information, SHCNE_CREATE, {}, {}), "INFORMATION", {""}},
        JsonCase{"hostile",
                 Event(Level::Alert, SHCNE_CREATE, kHostile, kHostile),
                 "ALERT",
                 {kHostile, kHostile}},
        JsonCase{"process",
                 Event(Level::Information, SHCNE_CREATE, "/srv/a", {}, KnownProcess()),
                 "INFORMATION",
                 {"/srv/a"},
                 QJsonObject{{"pid", 4242},
                             {"name", "ed\\x0a\"it"},
                             {"exe", "/usr/bin/ed it"},
                             {"uid", 65534},
                             {"user", "nobody"},
                             {"loginuid", 0},
                             {"login", "root"},
                             {"unit", "session-3.scope"}}},
        JsonCase{"kernelthread",
                 Event(Level::Information, SHCNE_DELETE, "/srv/a", {}, KernelThread()),
                 "INFORMATION",
                 {"/srv/a"},
                 QJsonObject{{"pid", 97}, {"name", "[kworker/u8:2]"}, {"uid", 0}}},
        JsonCase{"ended",
                 Event(Level::Information, SHCNE_DELETE, "/srv/a", {},
                       Process(ProcessFacts::State::Ended, 77)),
                 "INFORMATION",
                 {"/srv/a"},
                 QJsonObject{{"pid", 77}, {"ended", true}}},
        JsonCase{"outside",
                 Event(Level::Information, SHCNE_DELETE, "/srv/a", {},
                       Process(ProcessFacts::State::Outside, 0)),
                 "INFORMATION",
                 {"/srv/a"},
                 QJsonObject{{"outside", true}}}),
    [](const ::testing::TestParamInfo<JsonCase>& p) { return std::string(p.param.what); });

// An offset of zero is written as +00:00, not as Z. The negative one has a half hour: -19800
// seconds are 5 hours and 30 minutes, where rounding the hours the wrong way would show.
TEST(JsonTime, WritesTheOffsetOfTheLinesOwnZone) {
    const QDate d(2026, 7, 1);
    EXPECT_EQ(IsoLocalTime(QDateTime(d, QTime(9, 5, 7), Qt::OffsetFromUTC, 0)),
              "2026-07-01T09:05:07+00:00");
    EXPECT_EQ(IsoLocalTime(QDateTime(d, QTime(23, 0), Qt::OffsetFromUTC, -19800)),
              "2026-07-01T23:00:00-05:30");
}

struct SyslogCase {
    Level level;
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
    const LogRecord r = Event(c.level, SHCNE_CREATE, "/srv/a => b.txt", {});
    EXPECT_EQ(SyslogDatagram(r, c.facility, 42), QByteArray(c.datagram));
}

// The number in front is the facility times 8 plus the severity: daemon is 3, so information gives
// 3 * 8 + 6 = 30, warning 28 and alert 25; user is 1, so alert gives 1 * 8 + 1 = 9. The arrow
// within the path must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Levels, Syslog,
    ::testing::Values(
        SyslogCase{Level::Information, kFacilityDaemon,
                   "<30>Dec  6 20:51:00 Kestro[42]: File Created: => /srv/a => b.txt"},
        SyslogCase{Level::Warning, kFacilityDaemon,
                   "<28>Dec  6 20:51:00 Kestro[42]: File Created: => /srv/a => b.txt"},
        SyslogCase{Level::Alert, kFacilityDaemon,
                   "<25>Dec  6 20:51:00 Kestro[42]: File Created: => /srv/a => b.txt"},
        SyslogCase{Level::Alert, kFacilityUser,
                   "<9>Dec  6 20:51:00 Kestro[42]: File Created: => /srv/a => b.txt"}));

// A datagram past kMaxDatagram bytes keeps the event's name and each path's start and end
// around a marker; cuts fall between characters, never inside an escape or a surrogate pair,
// and a short path gives its room to the long one.
struct LongCase {
    // Names the case in the test list. An empty item2 makes the message carry one path only, which
    // the test uses to decide how many parts it expects.
    const char* what;
    QString item1;
    QString item2;
};
void PrintTo(const LongCase& c, std::ostream* os) {
    *os << c.what;
}

class LongSyslog : public ::testing::TestWithParam<LongCase> {};

// What stands for a path in a shortened message: the path whole, or its start, the marker and
// its end, each cut between whole escapes and characters.
void ExpectStandsFor(const QString& shown, const QString& path) {
    const qsizetype marker = shown.indexOf(QLatin1String(kLeftOut));
    if (marker < 0) {
        EXPECT_EQ(shown, path);
        return;
    }
    // One path is cut at most once, so a second marker would mean that a piece was shortened
    // again.
    EXPECT_EQ(shown.indexOf(QLatin1String(kLeftOut), marker + 1), -1);
    const QString head = shown.left(marker);
    // sizeof counts the closing null of the array, hence the 1 taken off to get the marker's
    // length.
    const QString tail = shown.mid(marker + qsizetype(sizeof kLeftOut - 1));
    EXPECT_TRUE(path.startsWith(head));
    EXPECT_TRUE(path.endsWith(tail));
    EXPECT_GT(tail.size(), head.size()) << "the end is where the file's own name is";
    EXPECT_GE(tail.size(), 1000);
    // Matches a text that ends within an escape of four characters: after the backslash, after \x
    // or after \x8. A whole \x80 at the end does not match.
    const QRegularExpression brokenEscape(R"(\\(x[0-9a-f]?)?$)");
    EXPECT_FALSE(brokenEscape.match(head).hasMatch()) << head.right(8).toStdString();
    // A tail that starts inside an escape leaves the escape's beginning at the end of what comes
    // before it. If the path ends in \x80\x81 and the tail began at "81", the rest would end in \x
    // and match.
    EXPECT_FALSE(
        path.left(path.size() - tail.size()).contains(QRegularExpression(R"(\\(x[0-9a-f]?)?$)")))
        << "the end starts at a whole escape";
}

TEST_P(LongSyslog, KeepsTheEventAndTheEndOfEachPath) {
    const LongCase& c = GetParam();
    const LogRecord r = Event(Level::Information, SHCNE_RENAMEITEM, c.item1, c.item2);
    const QByteArray datagram = SyslogDatagram(r, kFacilityDaemon, 42);
    EXPECT_LE(datagram.size(), kMaxDatagram);
    // Whole characters and escapes cannot always fill the last bytes, so up to 7 may stay unused.
    // More than that would mean that room was given away, for instance by not passing on what a
    // short path leaves over.
    EXPECT_GT(datagram.size(), kMaxDatagram - 8) << "the room is used";
    // Has to come before the decoding, which would turn broken bytes into replacement characters
    // instead of failing.
    ASSERT_TRUE(QUtf8StringView(datagram).isValidUtf8());
    // Takes everything after the first "]: ", which ends the header with the process id.
    const QString message = QString::fromUtf8(datagram).section("]: ", 1);
    EXPECT_FALSE(message.contains(QChar::ReplacementCharacter)) << "a surrogate pair was cut";
    const QString lead = "File Renamed: => ";
    ASSERT_TRUE(message.startsWith(lead));
    // Splitting at the arrow works only because no path in these cases contains one; a new case
    // must keep to that. The size is asserted next, so that the indexes below are valid.
    const QStringList shown = message.mid(lead.size()).split(" => ");
    ASSERT_EQ(shown.size(), c.item2.isEmpty() ? 1 : 2);
    ExpectStandsFor(shown[0], c.item1);
    if (!c.item2.isEmpty())
        ExpectStandsFor(shown[1], c.item2);
}

// Gives n escapes of four characters each, running from \x80 to \xfe and then starting over.
// Neighbours differ, so a piece shifted by one escape no longer matches the path's start or end.
QString Escapes(int n) {
    QString s;
    for (int i = 0; i < n; ++i)
        s += QStringLiteral("\\x%1").arg(0x80 + i % 0x7f, 2, 16, QLatin1Char('0'));
    return s;
}
QString Repeated(const QString& piece, int n) {
    return piece.repeated(n);
}

// The cases put cuts at different places within a unit: escapes take 4 bytes, the characters 1, 2,
// 3 or 4, and the last of these are also two QChars each. Lengths such as 2999 and 9001 and the
// shorter prefix shift the units against the limit. The last two cases pair a long path with a
// short one in either position, as the room left over must reach the long one both ways.
INSTANTIATE_TEST_SUITE_P(
    Paths, LongSyslog,
    ::testing::Values(
        LongCase{"ascii", "/srv/" + Repeated("abcdefghi/", 2000) + "name.txt", {}},
        LongCase{"escapes", "/srv/" + Escapes(3000) + "/" + Escapes(200) + "end", {}},
        LongCase{"oddescapes", "/s/" + Escapes(2999) + "x", {}},
        LongCase{"twobytes", "/srv/" + Repeated(QStringLiteral("\u00e9"), 9000) + "/z", {}},
        LongCase{"threebytes", "/srv/" + Repeated(QStringLiteral("\u20ac"), 9001) + "/z", {}},
        LongCase{"pairs", "/srv/" + Repeated(QStringLiteral("\U0001F600"), 5001) + "/z", {}},
        LongCase{"bothlong", "/a/" + Escapes(2500) + "/one", "/b/" + Escapes(2500) + "/two"},
        LongCase{"secondshort", "/a/" + Escapes(4000) + "/one", "/b/two"},
        LongCase{"firstshort", "/a/one", "/b/" + Escapes(4000) + "/two"}));

TEST(LongSyslog, JustAtTheLimitIsWhole) {
    const QByteArray header =
        SyslogDatagram(Event(Level::Information, SHCNE_CREATE, "/", {}), 3, 42);
    // The header with "/" is 50 bytes long, so 49 of them are not path, and a path of kMaxDatagram
    // - 49 bytes fills the datagram exactly.
    const qsizetype room = kMaxDatagram - header.size() + 1; // "/" is in the header's count
    const QString fits = "/" + QString(room - 1, u'a');
    EXPECT_EQ(SyslogDatagram(Event(Level::Information, SHCNE_CREATE, fits, {}), 3, 42).size(),
              kMaxDatagram);
    // These two characters begin the marker, and the path itself has none of them, so finding them
    // would mean that a message which fits was shortened.
    EXPECT_FALSE(
        SyslogDatagram(Event(Level::Information, SHCNE_CREATE, fits, {}), 3, 42).contains("\\["));
    // One byte more than fits is the smallest input that must be shortened.
    const QByteArray over =
        SyslogDatagram(Event(Level::Information, SHCNE_CREATE, fits + "a", {}), 3, 42);
    EXPECT_LE(over.size(), kMaxDatagram);
    EXPECT_TRUE(over.contains(kLeftOut));
}

// Records about dropped ones: priority warning, the count and the first and last time stamp.
TEST(Dropped, SaysHowManyAndOfWhichTime) {
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so the last stamp is 21:53:05.
    const DroppedRecords dropped{20006, kTime, kTime.addSecs(3725)};
    const QByteArray message = "20006 records of the lines logged from 06.12.2026 20:51:00 to "
                               "06.12.2026 21:53:05 are missing here, as Kestro could not send "
                               "them.";
    // The stamp in the header is the time passed in for sending, 4000 seconds after kTime and thus
    // 21:57:40, not a time of the dropped lines. The priority is 3 * 8 + 4 = 28.
    EXPECT_EQ(SyslogDroppedDatagram(dropped, kFacilityDaemon, 42, kTime.addSecs(4000)),
              "<28>Dec  6 21:57:40 Kestro[42]: " + message);
    EXPECT_EQ(JournalDroppedFields(dropped, kFacilityUser),
              (QByteArrayList{"MESSAGE=" + message, "PRIORITY=4", "SYSLOG_FACILITY=1",
                              "SYSLOG_IDENTIFIER=Kestro", "KESTRO_DROPPED=20006"}));
}

// JOURNAL_STREAM names a stream by device and inode in decimal; anything else, or another
// descriptor, is not the journal's stream.
TEST(JournalStream, IsTheDescriptorThatTheVariableNames) {
    int fds[2] = {-1, -1};
    // Both ends are real sockets with inodes of their own, so the second one shows that it is the
    // identity that counts, not merely being a socket.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fds[0], &st), 0);
    const QByteArray dev = QByteArray::number(quint64(st.st_dev));
    const QByteArray ino = QByteArray::number(quint64(st.st_ino));
    EXPECT_TRUE(IsJournalStream(fds[0], dev + ":" + ino));
    EXPECT_FALSE(IsJournalStream(fds[1], dev + ":" + ino)) << "the other end";
    // Each text is one step away from the right one: a part missing, something added, hexadecimal,
    // a blank, a sign, one digit more, or a number too large for 64 bits, which must not wrap
    // round to a match.
    for (const QByteArray& wrong :
         {QByteArray(), ":" + ino, dev + ":", dev, dev + ":" + ino + "x", dev + ":" + ino + ":1",
          "0x" + QByteArray::number(quint64(st.st_dev), 16) + ":" + ino, dev + ": " + ino,
          dev + ":-" + ino, dev + ":" + ino + "0", dev + ":99999999999999999999999999"})
        EXPECT_FALSE(IsJournalStream(fds[0], wrong.constData())) << wrong.constData();
    // Stands apart from the list because constData() of a null QByteArray points to an empty
    // string, so the loop never passes a null pointer.
    EXPECT_FALSE(IsJournalStream(fds[0], nullptr));
    ::close(fds[0]);
    ::close(fds[1]);
}

// The paths come from the event's items, not from splitting the line at its arrows.
TEST(JournalFields, CarryTheItemsApart) {
    // The line alone could be read as a rename with three parts. Only the fields tell that the
    // first arrow belongs to the path.
    const LogRecord rename = Event(Level::Warning, SHCNE_RENAMEITEM, "/srv/a => b", "/srv/c");
    EXPECT_EQ(JournalFields(rename, kFacilityDaemon),
              (QByteArrayList{"MESSAGE=File Renamed: => /srv/a => b => /srv/c", "PRIORITY=4",
                              "SYSLOG_FACILITY=3", "SYSLOG_IDENTIFIER=Kestro",
                              "KESTRO_TIME=" + IsoLocalTime(kTime), "KESTRO_LEVEL=WARNING",
                              "KESTRO_EVENT=File Renamed", "KESTRO_PATH=/srv/a => b",
                              "KESTRO_PATH2=/srv/c"}));
    // The start record has no items, so no KESTRO_PATH field may appear, not even an empty one.
    const LogRecord start = LogRecord::Start(kTime);
    EXPECT_EQ(JournalFields(start, kFacilityUser),
              (QByteArrayList{"MESSAGE=Kestro started.", "PRIORITY=6", "SYSLOG_FACILITY=1",
                              "SYSLOG_IDENTIFIER=Kestro", "KESTRO_TIME=" + IsoLocalTime(kTime),
                              "KESTRO_LEVEL=INFORMATION", "KESTRO_EVENT=Kestro started."}));
}

// What is known of the process, field by field; where the process ended or runs outside,
// KESTRO_PROCESS says so. The line and the syslog datagram stay as they are without one.
TEST(JournalFields, CarryTheProcess) {
    // What the record gives with or without a process. The process's fields are expected after
    // these, so a change in the order of the fields breaks the comparison.
    const QByteArrayList envelope{"MESSAGE=File Created: => /srv/a",
                                  "PRIORITY=6",
                                  "SYSLOG_FACILITY=3",
                                  "SYSLOG_IDENTIFIER=Kestro",
                                  "KESTRO_TIME=" + IsoLocalTime(kTime),
                                  "KESTRO_LEVEL=INFORMATION",
                                  "KESTRO_EVENT=File Created",
                                  "KESTRO_PATH=/srv/a"};
    // An ended process still has the pid it was seen with, while one outside gives KESTRO_PROCESS
    // alone. The last row has no process and must add nothing.
    const struct {
        ProcessRef process;
        QByteArrayList fields;
    } rows[] = {
        {KnownProcess(),
         {"KESTRO_PID=4242", "KESTRO_COMM=ed\\x0a\"it", "KESTRO_EXE=/usr/bin/ed it",
          "KESTRO_UID=65534", "KESTRO_USER=nobody", "KESTRO_LOGINUID=0", "KESTRO_LOGIN=root",
          "KESTRO_UNIT=session-3.scope"}},
        {KernelThread(), {"KESTRO_PID=97", "KESTRO_COMM=[kworker/u8:2]", "KESTRO_UID=0"}},
        {Process(ProcessFacts::State::Ended, 77), {"KESTRO_PID=77", "KESTRO_PROCESS=ended"}},
        {Process(ProcessFacts::State::Outside, 0), {"KESTRO_PROCESS=outside"}},
        {nullptr, {}},
    };
    // The same event without a process, to compare against: the process may show in the journal's
    // fields but not in the line or the datagram.
    const LogRecord plain = Event(Level::Information, SHCNE_CREATE, "/srv/a", {});
    for (const auto& row : rows) {
        const LogRecord r = Event(Level::Information, SHCNE_CREATE, "/srv/a", {}, row.process);
        EXPECT_EQ(JournalFields(r, kFacilityDaemon), envelope + row.fields);
        EXPECT_EQ(r.line, plain.line);
        EXPECT_EQ(SyslogDatagram(r, kFacilityDaemon, 42),
                  SyslogDatagram(plain, kFacilityDaemon, 42));
    }
}

// The message starts after the time stamp however long the stamp is: a year past 9999 gives a
// stamp of 20 characters.
TEST(SyslogMessage, StartsAfterAStampOfAnyLength) {
    // The stamp 07.06.12345 01:02:03 has 20 characters instead of 19, so the message starts at
    // index 23 of the line and not at 22. A fixed index would leave a blank in front of "File",
    // which the checks on the datagram and on MESSAGE would both catch.
    const QDateTime far(QDate(12345, 6, 7), QTime(1, 2, 3));
    const LogRecord r = LogRecord::Event(Level::Alert, far, SHCNE_CREATE, "/x", {});
    EXPECT_EQ(r.line, "A:07.06.12345 01:02:03 File Created: => /x");
    EXPECT_TRUE(SyslogDatagram(r, kFacilityUser, 42).endsWith("[42]: File Created: => /x"));
    EXPECT_EQ(JournalFields(r, kFacilityUser).first(), "MESSAGE=File Created: => /x");
}

} // namespace
