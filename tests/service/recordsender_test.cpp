// The sender to the system log on a datagram socket of the test's own: it waits for a slow
// receiver and loses nothing, drops only when its queue overflows or the receiver is gone,
// counts what it drops, and tells the receiver and standard error how many and of which time
// when records go out again.

#include "changeevents.h"
#include "logline.h"
#include "logrecord.h"
#include "outstream.h"
#include "recordsender.h"
#include "syslogformat.h"
#include "syslogsocket.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace kestro;

namespace {

const QDateTime kBase(QDate(2026, 12, 6), QTime(8, 0, 0));

// A record named `name` at kBase and `second` seconds, so that the times of dropped records
// are known.
LogRecord Numbered(const QString& name, int second = 0) {
    const QDateTime time = kBase.addSecs(second);
    const QString item = QStringLiteral("/n/") + name;
    return LogRecord::Event(Level::Information, time, SHCNE_CREATE, item, {});
}

QString Stamp(int second) {
    return FormatTimeStamp(kBase.addSecs(second));
}

// What a datagram says: the name after "/n/" of a logged line, or the whole of a record about
// dropped ones, which is told apart by its priority (warning, facility user).
QString NameOf(const QByteArray& datagram) {
    if (datagram.startsWith("<12>"))
        return QString::fromUtf8(datagram);
    return QString::fromUtf8(datagram.mid(datagram.lastIndexOf("/n/") + 3));
}
bool IsDropped(const QString& name) {
    return name.startsWith("<12>");
}
// The count of a record about dropped ones.
quint64 DroppedCount(const QString& name) {
    const QRegularExpressionMatch m =
        QRegularExpression(R"(\]: (\d+) records of the lines logged from )").match(name);
    return m.hasMatch() ? m.captured(1).toULongLong() : 0;
}

class Receiver {
public:
    explicit Receiver(const QByteArray& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval wait{0, 100 * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Receiver() {
        ::close(m_fd);
        ::unlink(m_path.constData());
    }
    // Reads until a datagram's name is `last` or the deadline passes.
    QStringList ReadUntil(const std::function<bool(const QString&)>& last, int timeoutMs = 30000) {
        QStringList names;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const QByteArray datagram = ReadOne();
            if (datagram.isNull())
                continue;
            names << NameOf(datagram);
            if (last(names.back()))
                break;
        }
        return names;
    }
    // What waits in the socket now.
    QStringList ReadWaiting() {
        QStringList names;
        for (QByteArray d = ReadOne(MSG_DONTWAIT); !d.isNull(); d = ReadOne(MSG_DONTWAIT))
            names << NameOf(d);
        return names;
    }
    // One datagram, within a tenth of a second; null if none came.
    QByteArray ReadOne(int flags = 0) {
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        const ssize_t n = ::recv(m_fd, buffer.data(), size_t(buffer.size()), flags);
        return n < 0 ? QByteArray() : buffer.left(n);
    }

private:
    QByteArray m_path;
    int m_fd = -1;
};

class Sender : public ::testing::Test {
protected:
    void SetUp() override {
        SetNoteHookForTesting([this](const QByteArray& line) {
            std::lock_guard lock(m_mutex);
            m_notes << QString::fromUtf8(line);
        });
    }
    void TearDown() override { SetNoteHookForTesting({}); }

    std::unique_ptr<RecordSender> Make(qsizetype limit = RecordSender::kQueueLimit) {
        return std::make_unique<RecordSender>(
            std::make_unique<SyslogSocket>(SocketPath(), kFacilityUser), limit);
    }
    QByteArray SocketPath() const { return QFile::encodeName(m_dir.path()) + "/log.sock"; }
    QStringList Notes(const QString& text) {
        std::lock_guard lock(m_mutex);
        return m_notes.filter(text);
    }
    int CountNotes(const QString& text) { return int(Notes(text).size()); }
    bool WaitForNotes(const QString& text, int count) {
        QDeadlineTimer deadline(30000);
        while (CountNotes(text) < count && !deadline.hasExpired())
            QThread::msleep(10);
        return CountNotes(text) >= count;
    }
    static void WaitUntilHandled(const RecordSender& sender) {
        QDeadlineTimer deadline(30000);
        while (sender.Waiting() > 0 && !deadline.hasExpired())
            QThread::msleep(10);
    }

    QTemporaryDir m_dir;
    std::mutex m_mutex;
    QStringList m_notes;
};

// The socket holds ten records; the sender waits for room instead of dropping.
TEST_F(Sender, ASlowReceiverGetsEveryRecordInOrder) {
    Receiver receiver(SocketPath());
    auto sender = Make();
    const int n = 5000;
    for (int i = 0; i < n; ++i)
        sender->Put(Numbered(QString::number(i)));
    const QStringList got =
        receiver.ReadUntil([&](const QString& s) { return s.toInt() == n - 1; });
    ASSERT_EQ(got.size(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(got[i], QString::number(i));
    EXPECT_EQ(CountNotes("Kestro"), 0);
}

// Once full, the queue drops one whole stretch, until half of it has gone. The receiver then
// gets one record saying how many it did not get and of which time, before the next line;
// standard error says the same. An overflow just before the end is told at the end.
TEST_F(Sender, AFullQueueDropsAStretchAndTellsHowMany) {
    Receiver receiver(SocketPath());
    auto sender = Make(50);
    for (int i = 0; i < 500; ++i)
        sender->Put(Numbered(QString::number(i), i));
    EXPECT_EQ(CountNotes("does not take the lines as fast"), 1);
    // Later lines until one gets through, once the receiver drains the queue.
    std::atomic<bool> done{false};
    std::atomic<int> later{0};
    std::thread more([&] {
        for (; !done && later < 3000; ++later) {
            sender->Put(Numbered(QString("later%1").arg(later), 1000 + later));
            QThread::msleep(10);
        }
    });
    const QStringList all =
        receiver.ReadUntil([](const QString& s) { return s.startsWith("later"); });
    done = true;
    more.join();
    ASSERT_GE(all.size(), 2);
    const int kept = int(all.size()) - 2; // before the record about the dropped ones
    for (int i = 0; i < kept; ++i)
        ASSERT_EQ(all[i], QString::number(i)) << "the stretch kept is the first lines, in order";
    ASSERT_TRUE(IsDropped(all[kept])) << all[kept].toStdString();
    const int laterDropped = all.back().mid(5).toInt();
    const quint64 dropped = 500 - kept + laterDropped;
    const QString last = laterDropped > 0 ? Stamp(1000 + laterDropped - 1) : Stamp(499);
    EXPECT_TRUE(all[kept].endsWith(QString("Kestro[%1]: %2 records of the lines logged from %3 "
                                           "to %4 are missing here, as Kestro could not send "
                                           "them.")
                                       .arg(::getpid())
                                       .arg(dropped)
                                       .arg(Stamp(kept), last)))
        << all[kept].toStdString();
    ASSERT_TRUE(WaitForNotes("takes the lines again", 1));
    EXPECT_EQ(Notes("takes the lines again"),
              QStringList{QString("Kestro: the system log at %1 takes the lines again: %2 lines "
                                  "logged from %3 to %4 were not sent to it.")
                              .arg(m_dir.path() + "/log.sock")
                              .arg(dropped)
                              .arg(Stamp(kept), last)});
    EXPECT_TRUE(Notes("log file").isEmpty()) << "the log file keeps only its maximum";

    // Full again with nothing after: the receiver hears of it as the sender ends.
    const QString lastLater = QString("later%1").arg(later - 1);
    if (all.back() != lastLater)
        receiver.ReadUntil([&](const QString& s) { return s == lastLater; });
    for (int i = 0; i < 500; ++i)
        sender->Put(Numbered(QString("again%1").arg(i), 2000 + i));
    std::thread end([&] { sender.reset(); });
    const QStringList rest = receiver.ReadUntil(IsDropped);
    end.join();
    ASSERT_FALSE(rest.isEmpty());
    EXPECT_EQ(DroppedCount(rest.back()) + quint64(rest.size() - 1), 500u)
        << rest.join('\n').toStdString();
    EXPECT_EQ(CountNotes("takes the lines again"), 2);
    EXPECT_EQ(CountNotes("did not reach"), 0);
}

// Each outage gets one note; the records dropped in it are told to the receiver when it is
// back, before the next record. At the end, those it never heard of are counted.
TEST_F(Sender, AReceiverThatIsGoneHearsOfTheGapWhenBack) {
    auto sender = Make();
    sender->Put(Numbered("lost1", 1));
    ASSERT_TRUE(WaitForNotes("cannot send the lines to the system log", 1));
    sender->Put(Numbered("lost2", 2));
    sender->Put(Numbered("lost3", 3));
    WaitUntilHandled(*sender);
    {
        Receiver receiver(SocketPath());
        sender->Put(Numbered("back", 4));
        const QStringList got = receiver.ReadUntil([](const QString& s) { return s == "back"; });
        ASSERT_EQ(got.size(), 2) << got.join('\n').toStdString();
        EXPECT_TRUE(got[0].endsWith(QString(": 3 records of the lines logged from %1 to %2 are "
                                            "missing here, as Kestro could not send them.")
                                        .arg(Stamp(1), Stamp(3))))
            << got[0].toStdString();
        EXPECT_EQ(got[1], "back");
        EXPECT_TRUE(WaitForNotes(QString("takes the lines again: 3 lines logged from %1 to %2 "
                                         "were not sent to it.")
                                     .arg(Stamp(1), Stamp(3)),
                                 1));
    }
    EXPECT_EQ(CountNotes("cannot send the lines"), 1);
    sender->Put(Numbered("gone again", 5));
    sender->Put(Numbered("gone too", 6));
    EXPECT_TRUE(WaitForNotes("cannot send the lines", 2));
    sender.reset();
    EXPECT_EQ(Notes("did not reach"),
              QStringList{QString("Kestro: 2 lines logged from %1 to %2 did not reach the system "
                                  "log at %3, as it could not be reached before Kestro ended.")
                              .arg(Stamp(5), Stamp(6), m_dir.path() + "/log.sock")});
}

// A record far longer than a datagram may be goes out shortened, and is no outage.
TEST_F(Sender, AHugeRecordGoesOutShortened) {
    Receiver receiver(SocketPath());
    auto sender = Make();
    sender->Put(Numbered(QString(300000, u'a') + "/end"));
    sender->Put(Numbered("after"));
    const QStringList got = receiver.ReadUntil([](const QString& s) { return s == "after"; });
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(QRegularExpression(R"(^a+\\\[\.\.\.\]a+/end$)").match(got[0]).hasMatch());
    EXPECT_GT(got[0].size(), 7000) << "the datagram's room is used";
    EXPECT_EQ(CountNotes("Kestro"), 0);
}

// At the end the sender goes on while the receiver takes records, however slowly, as long as it
// takes one within the patience; only then does it give up, and says what happened.
TEST_F(Sender, TheEndWaitsForAReceiverThatKeepsTaking) {
    Receiver receiver(SocketPath());
    auto sender = Make();
    const int n = 40; // ten fill the socket; thirty at 0.1 s each outlast the patience
    for (int i = 0; i < n; ++i)
        sender->Put(Numbered(QString::number(i)));
    std::thread slow([&] {
        for (int i = 0; i < n; ++i) {
            QThread::msleep(100);
            receiver.ReadOne();
        }
    });
    sender.reset();
    slow.join();
    EXPECT_EQ(CountNotes("did not reach"), 0) << Notes("Kestro").join('\n').toStdString();
}

TEST_F(Sender, TheEndGivesUpOnAReceiverThatStopsTaking) {
    Receiver receiver(SocketPath());
    auto sender = Make();
    for (int i = 0; i < 100; ++i)
        sender->Put(Numbered(QString::number(i)));
    const QStringList first = receiver.ReadUntil([](const QString& s) { return s == "4"; });
    sender.reset();
    const QStringList notes = Notes("did not reach");
    ASSERT_EQ(notes.size(), 1);
    const QRegularExpressionMatch note =
        QRegularExpression(R"(^Kestro: (\d+) lines did not reach the system log at \S+ before )"
                           R"(Kestro ended(, as it took none|: it took \d+ more at the end, then )"
                           R"(none) for 2 seconds\.$)")
            .match(notes[0]);
    ASSERT_TRUE(note.hasMatch()) << notes[0].toStdString();
    EXPECT_EQ(note.captured(1).toInt() + first.size() + receiver.ReadWaiting().size(), 100);
}

} // namespace
