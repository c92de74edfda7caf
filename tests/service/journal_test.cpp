// The journal's native protocol, as libsystemd speaks it: the program runs in a mount
// namespace of its own with a tmpfs over /run/systemd, where the test's receiver binds the
// journal's socket. Nothing is created under the machine's own /run/systemd. As root only.

#include "programfixture.h"

#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Record = QMap<QByteArray, QByteArray>;

// The datagrams the receiver kept, each "NAME=value" lines (values with a line break come as
// NAME, a line break, a 64-bit length and the bytes).
QList<Record> ReadRecords(const QString& path) {
    QFile file(path);
    QList<Record> records;
    if (!file.open(QIODevice::ReadOnly))
        return records;
    const QByteArray all = file.readAll();
    for (qsizetype at = 0; at + 8 <= all.size();) {
        quint64 size = 0;
        std::memcpy(&size, all.constData() + at, 8);
        const QByteArray datagram = all.mid(at + 8, qsizetype(size));
        at += 8 + qsizetype(size);
        Record record;
        for (qsizetype p = 0; p < datagram.size();) {
            const qsizetype end = datagram.indexOf('\n', p);
            const QByteArray field = datagram.mid(p, end - p);
            const qsizetype eq = field.indexOf('=');
            if (eq > 0) {
                record[field.left(eq)] = field.mid(eq + 1);
                p = end + 1;
            } else { // binary form
                quint64 n = 0;
                std::memcpy(&n, datagram.constData() + end + 1, 8);
                record[field] = datagram.mid(end + 9, qsizetype(n));
                p = end + 9 + qsizetype(n) + 1;
            }
        }
        records << record;
    }
    return records;
}

class Journal : public Program {};

TEST_F(Journal, EachLineGoesToTheJournalWithItsFields) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a mount namespace with a tmpfs over /run/systemd";
    const QString over = QFileInfo::exists("/run/systemd") ? "/run/systemd" : "/run";
    const QString records = m_home.path() + "/journal.records";
    const QString script = QString("set -e; mount --make-rprivate /; mount -t tmpfs tmpfs %1; "
                                   "mkdir -p /run/systemd/journal; exec \"$0\" \"$@\"")
                               .arg(over);
    QDir(Watched()).mkpath("sub");
    {
        QFile conf(m_home.path() + "/.config/Tobrek/KESTRO/Kestro.conf");
        QDir(m_home.path()).mkpath(".config/Tobrek/KESTRO");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[Setup]\nSpecialFileExtensions=!.warn,@.alert\n");
    }
    m_process.start("unshare", {"--mount", "sh", "-c", script, KESTRO_JOURNALRECEIVER,
                                "/run/systemd/journal/socket", records, KESTRO_PROGRAM, "--syslog",
                                "--watch", Watched()});
    ASSERT_TRUE(m_process.waitForStarted(5000));
    ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    EXPECT_TRUE(Stderr().contains("each logged line also goes to the journal"))
        << Stderr().toStdString();
    for (const char* name : {"a.warn", "b.alert", "x => y.txt"}) {
        QFile f(Watched() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::rename(QFile::encodeName(Watched() + "/x => y.txt").constData(),
                       QFile::encodeName(Watched() + "/sub/z.txt").constData()),
              0);
    QFile(Watched() + "/zz-end").open(QIODevice::WriteOnly);
    QDeadlineTimer deadline(30000);
    while (!Lines().filter("zz-end").size() && !deadline.hasExpired())
        m_process.waitForReadyRead(100);
    EXPECT_EQ(Terminate(), 0);

    const QStringList lines = Lines();
    const QList<Record> got = ReadRecords(records);
    ASSERT_EQ(got.size(), lines.size());
    const QHash<QChar, QByteArray> words{{'I', "INFORMATION"}, {'W', "WARNING"}, {'A', "ALERT"}};
    const QHash<QChar, QByteArray> priorities{{'I', "6"}, {'W', "4"}, {'A', "1"}};
    bool renamed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Record& r = got[i];
        const QString& line = lines[i];
        EXPECT_EQ(r["MESSAGE"], line.mid(22).toUtf8());
        EXPECT_EQ(r["SYSLOG_IDENTIFIER"], "Kestro");
        EXPECT_EQ(r["SYSLOG_FACILITY"], "3");
        EXPECT_EQ(r["PRIORITY"], priorities[line[0]]);
        EXPECT_EQ(r["KESTRO_LEVEL"], words[line[0]]);
        EXPECT_TRUE(line.mid(22).startsWith(QString::fromUtf8(r["KESTRO_EVENT"])));
        if (r["KESTRO_EVENT"] == "File Renamed") {
            renamed = true;
            EXPECT_EQ(r["KESTRO_PATH"], QFile::encodeName(Watched() + "/x => y.txt"));
            EXPECT_EQ(r["KESTRO_PATH2"], QFile::encodeName(Watched() + "/sub/z.txt"));
        } else if (i > 0) {
            EXPECT_FALSE(r["KESTRO_PATH"].isEmpty()) << line.toStdString();
            EXPECT_FALSE(r.contains("KESTRO_PATH2")) << line.toStdString();
        }
    }
    EXPECT_EQ(got[0]["KESTRO_EVENT"], "Kestro started.");
    EXPECT_FALSE(got[0].contains("KESTRO_PATH"));
    EXPECT_TRUE(renamed);
}

} // namespace
