// The standard streams' writer on real pipes, sockets and terminals: a reader that stops
// reading costs lines, each of them counted, never the writer's time; the reader never gets a
// line cut short or run into the next one.

#include "errnotext.h"
#include "outstream.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QTemporaryFile>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using kestro::OutStream;
using Mode = OutStream::Mode;

// Both ends of a channel to a reader, made by the test and closed with it.
struct Channel {
    int reader = -1;
    int writer = -1;
    ~Channel() {
        for (int fd : {reader, writer})
            if (fd >= 0)
                ::close(fd);
    }
};

enum class Kind { Pipe, Socket, Terminal };
void PrintTo(Kind kind, std::ostream* os) {
    *os << (kind == Kind::Pipe ? "pipe" : kind == Kind::Socket ? "socket" : "terminal");
}

void Open(Kind kind, Channel* c) {
    ::signal(SIGPIPE, SIG_IGN); // as the program does: a reader that goes is an error number
    int fds[2] = {-1, -1};
    if (kind == Kind::Pipe) {
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        c->reader = fds[0];
        c->writer = fds[1];
    } else if (kind == Kind::Socket) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        c->reader = fds[0];
        c->writer = fds[1];
    } else {
        c->reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(c->reader, 0);
        ASSERT_EQ(::grantpt(c->reader), 0);
        ASSERT_EQ(::unlockpt(c->reader), 0);
        c->writer = ::open(::ptsname(c->reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(c->writer, 0);
    }
}

// What the reader has been sent, taken without waiting. A terminal turns each line feed into
// CR LF; the CR goes.
QByteArray ReadAvailable(int fd) {
    QByteArray all;
    char buffer[65536];
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK); // the test's own end
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    ::fcntl(fd, F_SETFL, flags);
    return all.replace("\r\n", "\n");
}

QByteArray NumberedLine(int i) {
    return QByteArray("line ") + QByteArray::number(i).rightJustified(6, '0') + ' ' +
           QByteArray(90, 'x');
}

TEST(OutStream, ModeFollowsWhatTheDescriptorIs) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    Channel pipe, socket, terminal;
    Open(Kind::Pipe, &pipe);
    Open(Kind::Socket, &socket);
    Open(Kind::Terminal, &terminal);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int devZero = ::open("/dev/zero", O_WRONLY | O_CLOEXEC);
    const struct {
        const char* what;
        int fd;
        Mode mode;
    } cases[] = {{"regular file", static_cast<int>(file.handle()), Mode::Direct},
                 {"/dev/null", devNull, Mode::Direct},
                 {"pipe", pipe.writer, Mode::Reopened},
                 {"socket", socket.writer, Mode::Socket},
                 {"terminal", terminal.writer, Mode::Reopened},
                 {"another device", devZero, Mode::Thread}};
    for (const auto& c : cases)
        EXPECT_EQ(OutStream::ModeFor(c.fd), c.mode) << c.what;
    ::close(devNull);
    ::close(devZero);
}

// Lines go out whole and in order; once the reader is kLimit behind, lines are dropped until
// it has taken everything held, and the flush that sees it caught up says how many, once.
// Afterwards lines flow again. The descriptor the stream was given keeps its flags.
class Stalled : public ::testing::TestWithParam<std::tuple<Kind, bool>> {};

TEST_P(Stalled, AReaderThatStopsCostsCountedLinesNotTime) {
    const auto [kind, thread] = GetParam();
    Channel c;
    Open(kind, &c);
    const int flagsBefore = ::fcntl(c.writer, F_GETFL);
    const int lines = 20000; // about 2 MB: far more than any kernel buffer and kLimit
    qsizetype dropped = 0;
    int notes = 0;
    {
        OutStream stream(c.writer, thread ? Mode::Thread : OutStream::ModeFor(c.writer));
        auto take = [&](const OutStream::Flushed& f) {
            EXPECT_EQ(f.closedBy, 0);
            dropped += f.droppedLines;
            notes += f.droppedLines > 0 ? 1 : 0;
        };
        for (int i = 0; i < lines; ++i)
            take(stream.Append(NumberedLine(i), i % 100 == 99));
        take(stream.Flush());
        EXPECT_TRUE(stream.Pending());
        EXPECT_EQ(notes, 0) << "the stall goes on while the reader does not read";

        QByteArray received;
        QDeadlineTimer deadline(20000);
        while ((stream.Pending() || notes == 0) && !deadline.hasExpired()) {
            received += ReadAvailable(c.reader);
            take(stream.Flush());
        }
        EXPECT_EQ(notes, 1);
        take(stream.Append("after", true));
        QDeadlineTimer after(20000);
        while (!received.endsWith("after\n") && !after.hasExpired())
            received += ReadAvailable(c.reader);

        QList<QByteArray> got = received.split('\n');
        ASSERT_EQ(got.takeLast(), QByteArray()); // nothing cut
        ASSERT_EQ(got.takeLast(), QByteArray("after"));
        EXPECT_GT(got.size(), 0);
        EXPECT_GT(dropped, 0);
        EXPECT_EQ(got.size() + dropped, lines);
        int last = -1;
        for (const QByteArray& line : got) {
            const int number = line.mid(5, 6).toInt();
            ASSERT_EQ(line, NumberedLine(number)) << "a whole line";
            ASSERT_GT(number, last) << "in order, each once";
            last = number;
        }
    }
    EXPECT_EQ(::fcntl(c.writer, F_GETFL), flagsBefore);
}

INSTANTIATE_TEST_SUITE_P(Readers, Stalled,
                         ::testing::Values(std::make_tuple(Kind::Pipe, false),
                                           std::make_tuple(Kind::Pipe, true),
                                           std::make_tuple(Kind::Socket, false),
                                           std::make_tuple(Kind::Terminal, false)));

// At the end a reader that does not read gets no more time: the rest counts as dropped, the
// line a partial write cut included, so that what arrived and what is counted add up.
TEST(OutStream, FinishCountsWhatTheReaderDidNotTake) {
    for (const bool thread : {false, true}) {
        Channel c;
        Open(Kind::Pipe, &c);
        const int lines = 5000;
        qsizetype dropped = 0;
        {
            OutStream stream(c.writer, thread ? Mode::Thread : Mode::Reopened);
            for (int i = 0; i < lines; ++i)
                dropped += stream.Append(NumberedLine(i), false).droppedLines;
            const OutStream::Flushed last = stream.Finish();
            EXPECT_EQ(last.closedBy, 0);
            dropped += last.droppedLines;
            EXPECT_TRUE(thread || !stream.Pending()); // a writer thread may be stuck in a write
            // Only what is in the pipe now: reading makes room, and a writer thread that still
            // waits to write would go on as the program, which ends here, does not.
            int present = 0;
            ASSERT_EQ(::ioctl(c.reader, FIONREAD, &present), 0);
            QByteArray received(present, '\0');
            ASSERT_EQ(::read(c.reader, received.data(), present), present);
            EXPECT_EQ(received.count('\n') + dropped, lines) << "thread: " << thread;
            ::close(c.reader); // a writer thread still writing ends now
            c.reader = -1;
        }
    }
}

TEST(OutStream, AReaderThatWentEndsTheStreamOnce) {
    Channel c;
    Open(Kind::Pipe, &c);
    OutStream stream(c.writer, Mode::Reopened);
    ::close(c.reader);
    c.reader = -1;
    EXPECT_EQ(stream.Append("one", true).closedBy, EPIPE);
    EXPECT_EQ(stream.Append("two", true).closedBy, 0);
    EXPECT_FALSE(stream.Pending());
}

// The program's name is put in front of every note once, by Note alone: a note that starts
// with a file's name keeps that name whole, even where the name starts like the prefix.
TEST(Note, PutsTheNameInFrontOnceAndKeepsTheNoteOnOneLine) {
    QByteArrayList written;
    kestro::SetNoteHookForTesting([&](const QByteArray& line) { written << line; });
    kestro::Note(QStringLiteral("cannot watch /a"));
    kestro::Note(QStringLiteral("Kestro: old is gone"));
    kestro::Note(QStringLiteral("one\r\ntwo\nthree"));
    kestro::Note(QStringLiteral("cannot stop"), EPIPE);
    kestro::SetNoteHookForTesting({});
    EXPECT_EQ(written,
              QByteArrayList({"Kestro: cannot watch /a", "Kestro: Kestro: old is gone",
                              "Kestro: one two three",
                              "Kestro: cannot stop: " + kestro::ErrnoText(EPIPE).toUtf8()}));
}

} // namespace
