// The journal, with a systemd-journald of the test's own in a mount namespace (PrivateJournal):
// each logged line is one record with its fields and nothing of the build, long names whole; a
// journal that was gone hears, when it is back, how many records it missed and of which time;
// and where standard output is the journal's stream, as under systemd, the echo stays out of
// the journal while the notes go there. As root only.

#include "privatejournal.h"
#include "processtruth.h"
#include "programfixture.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entry = PrivateJournal::Entry;

class Journal : public HeadlessProgram {
protected:
    void SetUp() override {
        HeadlessProgram::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a mount namespace with a tmpfs over /run";
        QString why;
        ASSERT_TRUE(m_journal.Start(&why)) << why.toStdString();
    }
    // Names that are not UTF-8 are beyond QDir's removal.
    void TearDown() override {
        HeadlessProgram::TearDown();
        QProcess::execute("rm", {"-rf", "--", Watched()});
    }
    void WriteRules(const QByteArray& rules) {
        QDir(m_home.path()).mkpath(".config/Tobrek/KESTRO");
        QFile conf(m_home.path() + "/.config/Tobrek/KESTRO/Kestro.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[Setup]\nSpecialFileExtensions=" + rules + "\n");
    }
    void RunInside(const QStringList& arguments, const QString& streamIdentifier = {}) {
        m_journal.Run(&m_process, KESTRO_PROGRAM, arguments, streamIdentifier);
        ASSERT_TRUE(m_process.waitForStarted(5000));
    }
    QByteArray W(const QByteArray& name) const { return QFile::encodeName(Watched()) + "/" + name; }
    // Kestro's own records in the journal, oldest first, once journald has taken at least
    // `count` of them (it may still be reading what Kestro sent before it ended).
    QList<Entry> Records(qint64 pid, qsizetype count = 0) const {
        const QStringList mine{"_TRANSPORT=journal", "_PID=" + QString::number(pid)};
        m_journal.WaitFor([&](const QList<Entry>& e) { return e.size() >= count; }, mine);
        return m_journal.Entries(mine);
    }
    bool WaitForRecord(qint64 pid, const QByteArray& text) const {
        return m_journal.WaitFor(
            [&](const QList<Entry>& entries) {
                for (const Entry& e : entries)
                    if (e["MESSAGE"].contains(text))
                        return true;
                return false;
            },
            {"_TRANSPORT=journal", "_PID=" + QString::number(pid)});
    }
    QStringList LogLines() const {
        QStringList lines = QString::fromUtf8(LogFile()).split("\r\n");
        lines.removeLast();
        return lines;
    }

    PrivateJournal m_journal;
};

const char* const kProcessFields[] = {"KESTRO_PID",   "KESTRO_COMM", "KESTRO_EXE",
                                      "KESTRO_UID",   "KESTRO_USER", "KESTRO_LOGINUID",
                                      "KESTRO_LOGIN", "KESTRO_UNIT", "KESTRO_PROCESS"};

// Escaped as Kestro writes a name that is not UTF-8: each byte as "\x" and two digits.
QString Escaped(const QByteArray& bytes) {
    QString text;
    for (const char byte : bytes)
        text += QString("\\x%1").arg(uchar(byte), 2, 16, QLatin1Char('0'));
    return text;
}

TEST_F(Journal, EachLineGoesToTheJournalWithItsFields) {
    QDir(Watched()).mkpath("sub");
    WriteRules("!.warn,@.alert");
    // Twelve folders of 250 bytes that are not UTF-8: a path four times as long as text.
    QByteArray deep = W("");
    QString deepText = Watched() + "/";
    for (int i = 0; i < 12; ++i) {
        const QByteArray part(250, char(0xf0 + i % 8));
        deep += part + "/";
        deepText += Escaped(part) + "/";
        ASSERT_EQ(::mkdir(deep.constData(), 0755), 0);
    }
    RunInside({"--syslog", "--watch", Watched()});
    const qint64 pid = m_process.processId();
    ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    EXPECT_TRUE(Stderr().contains("each logged line also goes to the journal."))
        << Stderr().toStdString();
    for (const char* name : {"a.warn", "b.alert", "x => y.txt"})
        Touch(W(name));
    ASSERT_EQ(::rename(W("x => y.txt").constData(), W("sub/z.txt").constData()), 0);
    const QByteArray longName = QByteArray(200, char(0xfe)) + "end";
    Touch(deep + longName);
    Touch(W("zz-end"));
    ASSERT_TRUE(WaitForLine("zz-end"));
    ASSERT_TRUE(WaitForRecord(pid, "zz-end"));
    EXPECT_EQ(Terminate(), 0);

    const QStringList lines = Lines();
    const QList<Entry> got = Records(pid, lines.size());
    ASSERT_EQ(got.size(), lines.size());
    const QHash<QChar, QByteArray> words{{'I', "INFORMATION"}, {'W', "WARNING"}, {'A', "ALERT"}};
    const QHash<QChar, QByteArray> priorities{{'I', "6"}, {'W', "4"}, {'A', "1"}};
    bool renamed = false;
    bool longOne = false;
    QByteArrayList located; // where in the source a record was sent from: nothing of the build
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Entry& r = got[i];
        const QString& line = lines[i];
        EXPECT_EQ(r["MESSAGE"], line.mid(22).toUtf8());
        EXPECT_EQ(r["SYSLOG_IDENTIFIER"], "Kestro");
        EXPECT_EQ(r["SYSLOG_FACILITY"], "3");
        EXPECT_EQ(r["PRIORITY"], priorities[line[0]]);
        EXPECT_EQ(r["KESTRO_LEVEL"], words[line[0]]);
        EXPECT_TRUE(line.mid(22).startsWith(QString::fromUtf8(r["KESTRO_EVENT"])));
        for (const char* field : kProcessFields) // inotify cannot tell
            EXPECT_FALSE(r.contains(field)) << field << " in " << line.toStdString();
        for (const char* location : {"CODE_FILE", "CODE_LINE", "CODE_FUNC"})
            if (r.contains(location))
                located << location + ("=" + r[location]);
        if (r["KESTRO_EVENT"] == "File Renamed") {
            renamed = true;
            EXPECT_EQ(r["KESTRO_PATH"], W("x => y.txt"));
            EXPECT_EQ(r["KESTRO_PATH2"], W("sub/z.txt"));
        } else if (i > 0) {
            EXPECT_FALSE(r["KESTRO_PATH"].isEmpty()) << line.toStdString();
            EXPECT_FALSE(r.contains("KESTRO_PATH2")) << line.toStdString();
        }
        if (r["KESTRO_PATH"].endsWith("end") && r["KESTRO_PATH"].size() > 12000) {
            longOne = true; // the journal keeps what a syslog datagram cannot
            EXPECT_EQ(r["KESTRO_PATH"],
                      (deepText + Escaped(QByteArray(200, char(0xfe))) + "end").toUtf8());
        }
    }
    EXPECT_EQ(got[0]["KESTRO_EVENT"], "Kestro started.");
    EXPECT_FALSE(got[0].contains("KESTRO_PATH"));
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(longOne);
    EXPECT_TRUE(located.isEmpty()) << located.join(' ').constData();
}

// Read through fanotify, each change's record carries its process: what /proc showed of a
// writer while it ran (another user, with a login user of its own), or the pid and
// KESTRO_PROCESS=ended for a writer that ended before its change was read.
TEST_F(Journal, EachChangeCarriesItsProcess) {
    ::chmod(QFile::encodeName(m_home.path()).constData(), 0755);
    ::chmod(QFile::encodeName(Watched()).constData(), 0777);
    QProcessEnvironment env = m_process.processEnvironment();
    env.insert("KESTRO_TEST_WATCH_METHOD", "fanotify");
    m_process.setProcessEnvironment(env);
    RunInside({"--syslog", "--watch", Watched()});
    const qint64 pid = m_process.processId();
    ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();

    ControlledWriter writer;
    ASSERT_TRUE(writer.Start({"sh", "-c",
                              "echo 2 > /proc/self/loginuid && exec setpriv --reuid=65534 "
                              "--regid=65534 --clear-groups -- sh -c \"$0\" sh \"$1\"",
                              ControlledWriter::kScript, Watched() + "/other"}));
    const ProcessTruth truth = ProcessTruth::Of(writer.pid);
    ASSERT_EQ(truth.loginUid, 2);
    // A read that finds the queue empty after the writer's start, so that it is trusted.
    WaitPastStartTick(writer.pid);
    Touch(W("sync"));
    ASSERT_TRUE(WaitForRecord(pid, "/sync"));
    writer.Write();
    ASSERT_TRUE(WaitForRecord(pid, "/other"));
    writer.Finish();
    qint64 ended = 0;
    {
        Stopped reader(pid);
        ended = RunShell({"sh", "-c", "read p x < /proc/self/stat; echo $p; : > \"$1\"", "sh",
                          Watched() + "/ended"})
                    .toLongLong();
    }
    ASSERT_TRUE(WaitForRecord(pid, "/ended"));
    EXPECT_EQ(Terminate(), 0);

    QMap<QByteArray, QByteArray> endedFields{{"KESTRO_PID", QByteArray::number(ended)},
                                             {"KESTRO_PROCESS", "ended"}};
    int checked = 0;
    for (const Entry& r : Records(pid)) {
        QMap<QByteArray, QByteArray> process;
        for (const char* field : kProcessFields)
            if (r.contains(field))
                process.insert(field, r[field]);
        if (r["KESTRO_PATH"].endsWith("/other")) {
            EXPECT_EQ(process, truth.Fields()) << r["MESSAGE"].constData();
            EXPECT_EQ(process["KESTRO_USER"], "nobody");
            EXPECT_EQ(process["KESTRO_LOGIN"], "bin");
            ++checked;
        } else if (r["KESTRO_PATH"].endsWith("/ended")) {
            EXPECT_EQ(process, endedFields) << r["MESSAGE"].constData();
            ++checked;
        }
    }
    EXPECT_GE(checked, 2);
}

// Lines logged while journald is gone are dropped and counted; when it is back, it first gets
// one record (priority warning) saying how many it missed and of which time, and standard
// error says the same.
TEST_F(Journal, AJournalThatWasGoneHearsHowManyRecordsItMissed) {
    RunInside({"--syslog", "--watch", Watched()});
    const qint64 pid = m_process.processId();
    ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    Touch(W("a"));
    ASSERT_TRUE(WaitForRecord(pid, "/a"));
    m_journal.StopJournald();
    for (const char* name : {"b1", "b2", "b3", "b4", "b5"})
        Touch(W(name));
    ASSERT_TRUE(WaitForLine("/b5"));
    ASSERT_TRUE(WaitForStderr("cannot send the lines to the journal")) << Stderr().toStdString();
    QString why;
    ASSERT_TRUE(m_journal.StartJournald(&why)) << why.toStdString();
    Touch(W("c"));
    ASSERT_TRUE(WaitForRecord(pid, "/c"));
    EXPECT_EQ(Terminate(), 0);

    // The lines the journal has not, in one stretch, and one record about them in their place.
    const QStringList lines = Lines();
    QList<Entry> got = Records(pid);
    QSet<QByteArray> messages;
    qsizetype told = -1;
    for (qsizetype i = 0; i < got.size(); ++i) {
        messages.insert(got[i]["MESSAGE"]);
        if (got[i].contains("KESTRO_DROPPED")) {
            EXPECT_EQ(told, -1) << "one record about the dropped ones";
            told = i;
        }
    }
    QStringList missing;
    for (const QString& line : lines)
        if (!messages.contains(line.mid(22).toUtf8()))
            missing << line;
    ASSERT_GE(missing.size(), 5) << missing.join('\n').toStdString();
    for (const char* name : {"/b1", "/b2", "/b3", "/b4", "/b5"})
        EXPECT_EQ(std::count_if(missing.begin(), missing.end(),
                                [&](const QString& line) { return line.endsWith(name); }),
                  1)
            << name;
    ASSERT_GE(told, 0);
    const Entry& gap = got[told];
    const qsizetype before = lines.indexOf(missing.front());
    EXPECT_EQ(told, before) << "in place of the lines it stands for";
    EXPECT_EQ(lines.mid(before, missing.size()), missing) << "one stretch";
    EXPECT_EQ(gap["PRIORITY"], "4");
    EXPECT_EQ(gap["SYSLOG_IDENTIFIER"], "Kestro");
    EXPECT_EQ(gap["KESTRO_DROPPED"], QByteArray::number(missing.size()));
    const QString first = missing.front().mid(2, 19);
    const QString last = missing.back().mid(2, 19);
    EXPECT_EQ(gap["MESSAGE"], QString("%1 records of the lines logged from %2 to %3 are missing "
                                      "here, as Kestro could not send them.")
                                  .arg(missing.size())
                                  .arg(first, last)
                                  .toUtf8());
    EXPECT_TRUE(Stderr().contains(QString("Kestro: the journal takes the lines again: %1 lines "
                                          "logged from %2 to %3 were not sent to it.\n")
                                      .arg(missing.size())
                                      .arg(first, last)))
        << Stderr().toStdString();
    EXPECT_FALSE(Stderr().contains("log file")) << Stderr().toStdString();
}

// Standard output and error as systemd connects a service's: one stream to journald, named by
// JOURNAL_STREAM. With the records going to the journal, the lines are not echoed into it a
// second time; the notes still are. Without --syslog the echo is the journal's only copy.
class JournalStream : public Journal, public ::testing::WithParamInterface<bool> {};

TEST_P(JournalStream, EachLineIsInTheJournalOnce) {
    const bool syslog = GetParam();
    QStringList arguments{"--watch", Watched()};
    if (syslog)
        arguments.prepend("--syslog");
    RunInside(arguments, "Kestro");
    const qint64 pid = m_process.processId();
    const QStringList stream{"_TRANSPORT=stdout", "_PID=" + QString::number(pid)};
    auto has = [](const QByteArray& text) {
        return [text](const QList<Entry>& entries) {
            for (const Entry& e : entries)
                if (e["MESSAGE"].contains(text))
                    return true;
            return false;
        };
    };
    ASSERT_TRUE(m_journal.WaitFor(has("watching"), stream));
    for (const char* name : {"a", "b", "zz-end"})
        Touch(W(name));
    if (syslog)
        ASSERT_TRUE(WaitForRecord(pid, "zz-end"));
    else
        ASSERT_TRUE(m_journal.WaitFor(has("zz-end"), stream));
    EXPECT_EQ(Terminate(), 0);

    const QStringList lines = LogLines();
    ASSERT_GE(lines.size(), 4);
    // Each line once where it belongs: waited for, as journald may still be reading.
    m_journal.WaitFor(
        [&](const QList<Entry>& entries) {
            return std::all_of(lines.begin(), lines.end(), [&](const QString& line) {
                return has(line.mid(22).toUtf8())(entries);
            });
        },
        syslog ? QStringList{"_TRANSPORT=journal", "_PID=" + QString::number(pid)} : stream);
    const QList<Entry> echoed = m_journal.Entries(stream);
    const QList<Entry> records = Records(pid);
    for (const QString& line : lines) {
        qsizetype asEcho = 0;
        qsizetype asRecord = 0;
        for (const Entry& e : echoed)
            asEcho += e["MESSAGE"].contains(line.mid(22).toUtf8()) ? 1 : 0;
        for (const Entry& r : records)
            asRecord += r["MESSAGE"] == line.mid(22).toUtf8() ? 1 : 0;
        EXPECT_EQ(asEcho, syslog ? 0 : 1) << line.toStdString();
        EXPECT_EQ(asRecord, syslog ? 1 : 0) << line.toStdString();
    }
    if (syslog) {
        EXPECT_TRUE(has("each logged line also goes to the journal, and not to standard output, "
                        "which goes there too.")(echoed));
    }
}

INSTANTIATE_TEST_SUITE_P(Service, JournalStream, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Syslog" : "EchoOnly"; });

} // namespace
