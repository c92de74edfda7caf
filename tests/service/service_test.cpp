// The built program for unattended use: JSON on standard output, the system log through a
// real rsyslog relay to a real collector, folders left out, and no feedback from the writes
// the system log makes because of Kestro's own records.

#include "programfixture.h"
#include "rsyslogpair.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Service : public HeadlessProgram {
protected:
    void SetUp() override {
        HeadlessProgram::SetUp();
        QDir(m_home.path()).mkpath(".config/Tobrek/KESTRO");
    }
    // Names that are not UTF-8 are beyond QDir's removal.
    void TearDown() override {
        HeadlessProgram::TearDown();
        QProcess::execute("rm", {"-rf", "--", Watched()});
    }
    void WriteRules(const QString& rules) {
        QFile conf(m_home.path() + "/.config/Tobrek/KESTRO/Kestro.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[Setup]\nSpecialFileExtensions=" + rules.toUtf8() + "\n");
    }
    QByteArray W(const char* name) const { return QFile::encodeName(Watched()) + "/" + name; }
    QStringList LogLines() const {
        QStringList lines = QString::fromUtf8(LogFile()).split("\r\n");
        lines.removeLast();
        return lines;
    }
};

// Every line is one object with exactly its members; the line member is the file's line, and
// the paths are the event's items, however a name tries to look like more. Inotify names no
// process: "process" is null throughout.
TEST_F(Service, JsonCarriesEachLineWithItsParts) {
    WriteRules("!.warn,@.alert");
    RunWatching({"--json"});
    ASSERT_TRUE(WaitForLine("Kestro started."));
    Touch(W("a.warn"));
    Touch(W("b.alert"));
    Touch(W("evil\n\"x\\ => y\xff.txt"));
    Touch(W("plain.txt"));
    ASSERT_EQ(::rename(W("plain.txt").constData(), W("p => q.txt").constData()), 0);
    Touch(W("zz-end"));
    ASSERT_TRUE(WaitForLine("zz-end")) << Lines().join('\n').toStdString();
    EXPECT_EQ(Terminate(), 0);

    const QStringList file = LogLines();
    const QStringList out = Lines();
    ASSERT_EQ(out.size(), file.size());
    QMap<QString, QJsonObject> byEvent; // the first object of each kind of interest
    for (qsizetype i = 0; i < out.size(); ++i) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(out[i].toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << out[i].toStdString();
        EXPECT_EQ(o.keys(), (QStringList{"event", "level", "line", "paths", "process", "time"}));
        EXPECT_TRUE(o["process"].isNull()) << "inotify cannot tell: " << out[i].toStdString();
        EXPECT_EQ(o["line"].toString(), file[i]);
        EXPECT_TRUE(QDateTime::fromString(o["time"].toString(), Qt::ISODate).isValid());
        EXPECT_TRUE(o["time"].toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")));
        const QString key = o["event"].toString() + " " + o["level"].toString();
        if (!byEvent.contains(key))
            byEvent[key] = o;
    }
    auto paths = [](const QJsonObject& o) { return o["paths"].toVariant().toStringList(); };
    EXPECT_EQ(paths(byEvent["Kestro started. INFORMATION"]), QStringList());
    EXPECT_EQ(paths(byEvent["File Created WARNING"]), QStringList{Watched() + "/a.warn"});
    EXPECT_EQ(paths(byEvent["File Created ALERT"]), QStringList{Watched() + "/b.alert"});
    EXPECT_EQ(paths(byEvent["File Renamed INFORMATION"]),
              (QStringList{Watched() + "/plain.txt", Watched() + "/p => q.txt"}));
    bool hostile = false;
    for (const QString& line : out)
        hostile = hostile || line.contains(R"(evil\\x0a\"x\\x5c => y\\xff.txt)");
    EXPECT_TRUE(hostile) << out.join('\n').toStdString();
}

// The collector's file, as a second machine would keep it: every line of a small burst, in
// order, with the severity of its level, facility daemon (as root) or user.
TEST_F(Service, SyslogReachesACollectorThroughRsyslog) {
    RsyslogPair rsyslog(m_home.path() + "/rsyslog", m_home.path() + "/collector/collected.log");
    QString why;
    ASSERT_TRUE(rsyslog.Start(&why)) << why.toStdString();
    WriteRules("!.warn,@.alert");
    RunWatching({"--syslog-socket", rsyslog.RelaySocket()});
    const qint64 pid = m_process.processId();
    ASSERT_TRUE(WaitForStderr("also goes to the system log at"));
    for (int i = 0; i < 10; ++i)
        for (const char* suffix : {"txt", "warn", "alert"})
            Touch(W(QString("f%1.%2").arg(i).arg(suffix).toUtf8().constData()));
    Touch(W("zz-end"));
    ASSERT_TRUE(WaitForLine("zz-end"));
    EXPECT_EQ(Terminate(), 0);
    const QStringList file = LogLines();
    ASSERT_TRUE(rsyslog.WaitForCollected([&](const QStringList& c) {
        return c.size() >= file.size();
    })) << rsyslog.Collected().join('\n').toStdString();
    const QStringList collected = rsyslog.Collected();
    ASSERT_EQ(collected.size(), file.size());
    const QString facility = ::geteuid() == 0 ? "daemon" : "user";
    const QString tag = QString("Kestro[%1]:").arg(pid);
    for (qsizetype i = 0; i < file.size(); ++i) {
        const QString severity = file[i].startsWith('A')   ? "alert"
                                 : file[i].startsWith('W') ? "warning"
                                                           : "info";
        EXPECT_EQ(
            collected[i].toStdString(),
            QString("%1 %2 %3 %4").arg(severity, facility, tag, file[i].mid(22)).toStdString());
    }
    for (const char* level : {"info ", "warning ", "alert "})
        EXPECT_FALSE(collected.filter(QRegularExpression(QString("^") + level)).isEmpty()) << level;
}

// Escaped as Kestro writes a name that is not UTF-8: each byte as "\x" and two digits.
QString Escaped(const QByteArray& bytes) {
    QString text;
    for (const char byte : bytes)
        text += QString("\\x%1").arg(uchar(byte), 2, 16, QLatin1Char('0'));
    return text;
}

// A name that is not UTF-8 is written four times as long; rsyslog keeps 8,096 bytes of a
// datagram. Each path of a longer message is shortened in the middle, so that the collector
// gets the event's name and the end of each path, the file's own name; nothing is dropped.
TEST_F(Service, LongNamesKeepTheirEndThroughRsyslog) {
    RsyslogPair rsyslog(m_home.path() + "/rsyslog", m_home.path() + "/collector/collected.log");
    QString why;
    ASSERT_TRUE(rsyslog.Start(&why)) << why.toStdString();
    // Two chains of folders of 250 bytes each that are not UTF-8, made before the start.
    QByteArray chains[2] = {W("a"), W("b")};
    QString texts[2] = {Watched() + "/a", Watched() + "/b"};
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(::mkdir(chains[c].constData(), 0755), 0);
        for (int i = 0; i < 12 - 4 * c; ++i) {
            const QByteArray part(250, char(0xe0 + c * 8 + i % 8));
            chains[c] += "/" + part;
            texts[c] += "/" + Escaped(part);
            ASSERT_EQ(::mkdir(chains[c].constData(), 0755), 0);
        }
    }
    RunWatching({"--syslog-socket", rsyslog.RelaySocket()});
    const QByteArray names[2] = {QByteArray(200, char(0xfe)) + "one",
                                 QByteArray(150, char(0xfd)) + "two"};
    const QString nameTexts[2] = {Escaped(QByteArray(200, char(0xfe))) + "one",
                                  Escaped(QByteArray(150, char(0xfd))) + "two"};
    Touch(chains[0] + "/" + names[0]);
    ASSERT_EQ(::rename((chains[0] + "/" + names[0]).constData(),
                       (chains[1] + "/" + names[1]).constData()),
              0);
    Touch(W("zz-end"));
    ASSERT_TRUE(WaitForLine("zz-end"));
    EXPECT_EQ(Terminate(), 0);
    const QStringList file = LogLines();
    ASSERT_TRUE(rsyslog.WaitForCollected([&](const QStringList& c) {
        return c.size() >= file.size();
    })) << rsyslog.Collected().join('\n').toStdString();
    const QStringList collected = rsyslog.Collected();
    ASSERT_EQ(collected.size(), file.size());
    EXPECT_FALSE(Stderr().contains("cannot send")) << Stderr().toStdString();
    const QString full[2] = {texts[0] + "/" + nameTexts[0], texts[1] + "/" + nameTexts[1]};
    int shortened = 0;
    for (qsizetype i = 0; i < file.size(); ++i) {
        const QString message = collected[i].section(": ", 1);
        if (!message.contains("\\[...]")) {
            EXPECT_EQ(message, file[i].mid(22));
            continue;
        }
        ++shortened;
        EXPECT_LE(message.toUtf8().size(), 8000);
        const QStringList parts = message.split(" => ");
        ASSERT_EQ(parts.size(), file[i].mid(22).split(" => ").size()) << message.toStdString();
        EXPECT_EQ(parts[0] + " => ", file[i].mid(22).section(" => ", 0, 0) + " => ");
        for (qsizetype p = 1; p < parts.size(); ++p) {
            const QString wanted = file[i].mid(22).split(" => ")[p];
            const QString head = parts[p].section("\\[...]", 0, 0);
            const QString tail = parts[p].section("\\[...]", 1);
            EXPECT_TRUE(wanted.startsWith(head)) << head.toStdString();
            EXPECT_TRUE(wanted.endsWith(tail)) << tail.toStdString();
            const bool named =
                tail.endsWith("/" + nameTexts[0]) || tail.endsWith("/" + nameTexts[1]);
            EXPECT_TRUE(named) << "the file's own name is kept: " << tail.toStdString();
        }
    }
    EXPECT_EQ(shortened, 2) << "created and renamed";
    EXPECT_EQ(file.filter("File Renamed: => " + full[0] + " => " + full[1]).size(), 1);
}

// At, below and beside the excluded folders; a folder named before it exists is left out
// once it does; a file moved out of one shows as created where it went.
TEST_F(Service, ExcludedFoldersStayOutOfTheLog) {
    QDir(Watched()).mkpath("skip/sub");
    RunWatching({"--exclude", Watched() + "/skip/", "--exclude", Watched() + "/later"});
    ASSERT_TRUE(WaitForStderr("are not logged"));
    ASSERT_TRUE(WaitForLine("Kestro started."));
    QDir(Watched()).mkpath("skipped");
    QDir(Watched()).mkpath("later/deep");
    for (const char* name :
         {"skip/a", "skip/sub/b", "skipped/c", "skip2", "in", "later/deep/d", "later2"})
        Touch(W(name));
    ASSERT_EQ(::rename(W("skip/a").constData(), W("moved").constData()), 0);
    Touch(W("zz-end"));
    ASSERT_TRUE(WaitForLine("zz-end"));
    EXPECT_EQ(Terminate(), 0);
    const QString log = LogLines().join('\n');
    const QString w = Watched();
    for (const QString& kept :
         {"Folder Created: => " + w + "/skipped", "File Created: => " + w + "/skipped/c",
          "File Created: => " + w + "/skip2", "File Created: => " + w + "/in",
          "File Created: => " + w + "/later2", "File Created: => " + w + "/moved"})
        EXPECT_TRUE(log.contains(kept + "\n") || log.endsWith(kept)) << kept.toStdString();
    for (const QString& left : {w + "/skip/", w + "/skip\n", w + "/later/", w + "/later\n"})
        EXPECT_FALSE((log + "\n").contains(left)) << left.toStdString() << "\n"
                                                  << log.toStdString();
    EXPECT_FALSE(log.contains("Renamed")) << log.toStdString();
}

// The system log writes into the watched tree because of Kestro's own records. Without
// --exclude that comes back as lines, which go to the system log, which writes again; with
// it, one change gives its lines and then nothing. The system log starts once Kestro watches,
// so that the file it writes into is created where Kestro sees it (until then Kestro says
// that the system log does not answer, and the start line does not reach it).
class Feedback : public Service {
protected:
    void StartBoth(const QStringList& more) {
        RunWatching(QStringList{"--syslog-socket", m_rsyslog.RelaySocket()} + more);
        ASSERT_TRUE(WaitForLine("Kestro started."));
        QString why;
        ASSERT_TRUE(m_rsyslog.Start(&why)) << why.toStdString();
        Touch(W("one.txt"));
        ASSERT_TRUE(WaitForLine("one.txt"));
        ASSERT_TRUE(m_rsyslog.WaitForCollected(
            [](const QStringList& c) { return !c.filter("one.txt").isEmpty(); }));
    }
    QString Logs() const { return Watched() + "/var/log"; }

    RsyslogPair m_rsyslog{m_home.path() + "/rsyslog", Logs() + "/collected.log"};
};

TEST_F(Feedback, AQuietMachineStaysQuiet) {
    StartBoth({"--exclude", Logs()});
    const qsizetype logged = Lines().size();
    // Quiet for a while after the collector has written: what would come back comes within
    // milliseconds of that write.
    m_process.waitForFinished(3000);
    EXPECT_EQ(Lines().size(), logged) << Lines().join('\n').toStdString();
    EXPECT_TRUE(Lines().filter("/var/log").isEmpty()) << Lines().join('\n').toStdString();
    EXPECT_EQ(Terminate(), 0);
}

TEST_F(Feedback, WithoutTheExclusionTheSystemLogsWritesComeBack) {
    StartBoth({});
    EXPECT_TRUE(WaitForLine(Logs() + "/collected.log")) << Lines().join('\n').toStdString();
    EXPECT_EQ(Terminate(), 0);
}

} // namespace
