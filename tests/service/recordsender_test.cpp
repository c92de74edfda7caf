// The sender to the system log on a datagram socket of the test's own: it waits for a slow
// receiver and loses nothing, drops only when its queue overflows or the receiver is gone,
// and says so once each time.

#include "log/logline.h"
#include "log/recordsender.h"
#include "log/syslogformat.h"
#include "log/syslogsocket.h"
#include "outstream.h"
#include "watch/eventrules.h"

#include <QDeadlineTimer>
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

LogRecord Numbered(const QString& name) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString item = QStringLiteral("/n/") + name;
    return {
        FormatEventLine("I", "File Created", now, item, {}), now, 'I', "File Created", item, {}};
}

// What a datagram says of its record: the name after "/n/".
QString NameOf(const QByteArray& datagram) {
    return QString::fromUtf8(datagram.mid(datagram.lastIndexOf("/n/") + 3));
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
    // Reads until a record's name is `last` or the deadline passes.
    QStringList ReadUntil(const std::function<bool(const QString&)>& last, int timeoutMs = 30000) {
        QStringList names;
        QDeadlineTimer deadline(timeoutMs);
        char buffer[4096];
        while (!deadline.hasExpired()) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            names << NameOf(QByteArray(buffer, n));
            if (last(names.back()))
                break;
        }
        return names;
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
    int CountNotes(const QString& text) {
        std::lock_guard lock(m_mutex);
        return int(m_notes.filter(text).size());
    }
    bool WaitForNotes(const QString& text, int count) {
        QDeadlineTimer deadline(30000);
        while (CountNotes(text) < count && !deadline.hasExpired())
            QThread::msleep(10);
        return CountNotes(text) >= count;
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
        sender->Submit(Numbered(QString::number(i)));
    const QStringList got =
        receiver.ReadUntil([&](const QString& s) { return s.toInt() == n - 1; });
    ASSERT_EQ(got.size(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(got[i], QString::number(i));
    EXPECT_EQ(CountNotes("Kestro"), 0);
}

TEST_F(Sender, AFullQueueDropsWithOneNoteAndKeepsTheOrder) {
    Receiver receiver(SocketPath());
    auto sender = Make(50);
    for (int i = 0; i < 500; ++i)
        sender->Submit(Numbered(QString::number(i)));
    EXPECT_EQ(CountNotes("does not take the lines as fast"), 1);
    // Markers until one gets through, once the receiver drains the queue.
    std::atomic<bool> done{false};
    std::thread markers([&] {
        for (int k = 0; !done && k < 3000; ++k) {
            sender->Submit(Numbered(QStringLiteral("marker")));
            QThread::msleep(10);
        }
    });
    const QStringList got = receiver.ReadUntil([](const QString& s) { return s == "marker"; });
    done = true;
    markers.join();
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.back(), "marker");
    EXPECT_EQ(got.front(), "0");
    EXPECT_LT(got.size(), 500);
    for (qsizetype i = 1; i + 1 < got.size(); ++i)
        EXPECT_LT(got[i - 1].toInt(), got[i].toInt());
    EXPECT_EQ(CountNotes("does not take the lines as fast"), 1);
}

TEST_F(Sender, AReceiverThatIsGoneIsSaidOncePerOutage) {
    auto sender = Make();
    sender->Submit(Numbered("lost1"));
    ASSERT_TRUE(WaitForNotes("cannot send the lines to the system log", 1));
    sender->Submit(Numbered("lost2"));
    sender->Submit(Numbered("lost3"));
    QDeadlineTimer deadline(30000);
    while (sender->Waiting() > 0 && !deadline.hasExpired())
        QThread::msleep(10);
    {
        Receiver receiver(SocketPath());
        sender->Submit(Numbered("back"));
        const QStringList got = receiver.ReadUntil([](const QString& s) { return s == "back"; });
        EXPECT_EQ(got, QStringList{"back"});
        EXPECT_TRUE(WaitForNotes("takes the lines again", 1));
    }
    EXPECT_EQ(CountNotes("cannot send the lines"), 1);
    sender->Submit(Numbered("gone again"));
    EXPECT_TRUE(WaitForNotes("cannot send the lines", 2));
}

// A receiver that takes nothing does not hold up the program's end for long.
TEST_F(Sender, TheEndGivesUpOnAReceiverThatTakesNothing) {
    Receiver receiver(SocketPath());
    auto sender = Make();
    for (int i = 0; i < 100; ++i)
        sender->Submit(Numbered(QString::number(i)));
    sender.reset();
    EXPECT_EQ(CountNotes("lines did not reach the system log"), 1);
}

} // namespace
