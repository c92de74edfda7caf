#include "outstream.h"

#include "errnotext.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestro {

namespace {

qsizetype CountLines(const char* data, qsizetype size) {
    return std::count(data, data + size, '\n');
}

} // namespace

OutStream::Mode OutStream::ModeFor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Mode::Direct; // the first write says what is wrong, and the stream ends
    if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)))
        return Mode::Direct;
    if (S_ISSOCK(st.st_mode))
        return Mode::Socket;
    if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd)))
        return Mode::Reopened;
    return Mode::Thread;
}

OutStream::OutStream(int fd, Mode mode) : m_fd(fd), m_mode(mode) {
    if (m_mode == Mode::Reopened) {
        // Opened again, the pipe or terminal gets an open file description of its own, so
        // O_NONBLOCK on it leaves the starter's end (a shell's pipe, a terminal) as it was.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        m_ownFd = ::open(self.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (m_ownFd < 0)
            m_mode = Mode::Thread; // another user's pipe or terminal, or no /proc
    }
    if (m_mode == Mode::Thread)
        m_writer = std::thread([this] { RunWriter(); });
}

OutStream::~OutStream() {
    if (m_writer.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_writer.join();
    }
    if (m_ownFd >= 0)
        ::close(m_ownFd);
}

qsizetype OutStream::HeldLocked() const {
    return m_buffer.size() - m_sent + m_inFlight;
}

OutStream::Flushed OutStream::Append(QByteArrayView line, bool flushNow) {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return {};
    const qsizetype size = line.size() + 1;
    const qsizetype held = HeldLocked();
    m_sinceTry += size;
    // Once dropping, every line goes until the reader has taken all that is held: a reader
    // that takes a little now and then gets whole stretches, and one note per stall.
    if (m_dropping || (held > 0 && held + size > kLimit)) {
        m_dropping = true;
        ++m_dropped;
    } else {
        m_buffer.append(line.data(), line.size());
        m_buffer.append('\n');
    }
    if (flushNow || m_sinceTry >= kBurst)
        return FlushLocked();
    return {};
}

OutStream::Flushed OutStream::Flush() {
    std::lock_guard lock(m_mutex);
    return FlushLocked();
}

OutStream::Flushed OutStream::FlushLocked() {
    m_sinceTry = 0;
    Flushed result;
    if (!m_closed && m_mode == Mode::Thread) {
        if (!m_buffer.isEmpty())
            m_wake.notify_one();
    } else if (!m_closed) {
        WriteOut();
    }
    if (m_closed) {
        result.closedBy = std::exchange(m_closedBy, 0);
        return result;
    }
    if (m_dropping && HeldLocked() == 0) {
        m_dropping = false;
        result.droppedLines = std::exchange(m_dropped, 0);
    }
    return result;
}

ssize_t OutStream::WriteSome(const char* data, size_t size) {
    switch (m_mode) {
    case Mode::Socket:
        return ::send(m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Mode::Reopened:
        return ::write(m_ownFd, data, size);
    default:
        return ::write(m_fd, data, size);
    }
}

// As much as the reader takes now, from the front. A line cut by a partial write keeps its
// rest at the front, so the reader never gets a line run into the next one.
void OutStream::WriteOut() {
    while (m_sent < m_buffer.size()) {
        const ssize_t n =
            WriteSome(m_buffer.constData() + m_sent, static_cast<size_t>(m_buffer.size() - m_sent));
        if (n > 0) {
            m_sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            m_closed = true;
            m_closedBy = n < 0 ? errno : EIO;
            break;
        }
    }
    if (m_closed || m_sent == m_buffer.size()) {
        m_buffer.truncate(0); // keeps its memory for the next burst
        m_sent = 0;
    } else if (m_sent > 0) {
        m_buffer.remove(0, m_sent);
        m_sent = 0;
    }
    if (m_closed) {
        m_dropping = false;
        m_dropped = 0;
    }
}

bool OutStream::Pending() const {
    std::lock_guard lock(m_mutex);
    return !m_closed && HeldLocked() > 0;
}

int OutStream::WaitFd() const {
    if (m_mode == Mode::Reopened)
        return m_ownFd;
    return m_mode == Mode::Socket ? m_fd : -1;
}

// Takes the whole buffer and writes it, waiting as long as the reader makes it wait: only
// this thread ever waits for it. Pieces of PIPE_BUF bytes go whole or not at all, so what is
// still in flight when the program ends is known to the line.
void OutStream::RunWriter() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || (!m_closed && !m_buffer.isEmpty()); });
        if (m_stop)
            return;
        QByteArray chunk;
        chunk.swap(m_buffer);
        m_inFlight = chunk.size();
        m_inFlightLines = CountLines(chunk.constData(), chunk.size());
        lock.unlock();
        int error = 0;
        for (qsizetype done = 0; done < chunk.size() && error == 0;) {
            const size_t piece =
                std::min<size_t>(PIPE_BUF, static_cast<size_t>(chunk.size() - done));
            const ssize_t n = ::write(m_fd, chunk.constData() + done, piece);
            if (n > 0) {
                const qsizetype lines = CountLines(chunk.constData() + done, n);
                done += n;
                lock.lock();
                m_inFlight = chunk.size() - done;
                m_inFlightLines -= lines;
                lock.unlock();
                m_drained.notify_all();
            } else if (n < 0 && errno == EAGAIN) {
                // The starter made its end non-blocking: wait here for room instead.
                pollfd room = {m_fd, POLLOUT, 0};
                ::poll(&room, 1, -1);
            } else if (n == 0 || errno != EINTR) {
                error = n < 0 ? errno : EIO;
            }
        }
        lock.lock();
        m_inFlight = 0;
        m_inFlightLines = 0;
        if (error != 0) {
            m_closed = true;
            m_closedBy = error;
            m_buffer.clear();
            m_dropping = false;
            m_dropped = 0;
        }
        m_drained.notify_all();
    }
}

// Waits until the reader has made room, at most timeoutMs; false when it made none.
bool OutStream::WaitForRoom(int timeoutMs) {
    if (m_mode == Mode::Thread) {
        std::unique_lock lock(m_mutex);
        const qsizetype before = HeldLocked();
        return m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_closed || HeldLocked() < before; });
    }
    const int fd = WaitFd();
    if (fd < 0)
        return false;
    pollfd room = {fd, POLLOUT, 0};
    return ::poll(&room, 1, timeoutMs) > 0;
}

OutStream::Flushed OutStream::Finish() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(500);
    Flushed result;
    for (;;) {
        const Flushed now = Flush();
        result.droppedLines += now.droppedLines;
        if (now.closedBy != 0)
            result.closedBy = now.closedBy;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // A reader that has not made room for a tenth of a second is not reading any more.
        if (!Pending() || left <= 0 || !WaitForRoom(static_cast<int>(std::min<long>(left, 100))))
            break;
    }
    std::lock_guard lock(m_mutex);
    if (!m_closed) {
        result.droppedLines += m_dropped + m_inFlightLines +
                               CountLines(m_buffer.constData() + m_sent, m_buffer.size() - m_sent);
        m_dropped = 0;
        m_dropping = false;
        m_buffer.clear();
        m_sent = 0;
    }
    return result;
}

namespace {

// The program's two streams. They live as long as the process: the last notes are written
// at exit, after every other object may be gone, and a writer thread may still be waiting.
struct Standard {
    OutStream* out = nullptr;
    OutStream* err = nullptr; // the same stream when both go to one file (2>&1, a terminal)
    QPointer<QAbstractEventDispatcher> dispatcher;
    QPointer<QSocketNotifier> outRoom;
    QPointer<QSocketNotifier> errRoom;
};

void FinishStandardStreams();

bool SameFile(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

Standard& Streams() {
    static Standard* const standard = [] {
        auto* s = new Standard;
        s->out = new OutStream(STDOUT_FILENO, OutStream::ModeFor(STDOUT_FILENO));
        // One file behind both: one stream, so that notes and lines keep their order.
        s->err = SameFile(STDOUT_FILENO, STDERR_FILENO)
                     ? s->out
                     : new OutStream(STDERR_FILENO, OutStream::ModeFor(STDERR_FILENO));
        std::atexit(FinishStandardStreams);
        return s;
    }();
    return *standard;
}

QByteArray Reason(int error) {
    return ErrnoText(error).toLocal8Bit();
}

void Report(const OutStream::Flushed& flushed, bool output) {
    if (flushed.closedBy != 0 && output) {
        Note(QStringLiteral("the lines go on into the log file only, as standard output %1")
                 .arg(flushed.closedBy == EPIPE ? QStringLiteral("is closed")
                                                : QStringLiteral("cannot be written")),
             flushed.closedBy);
    }
    if (flushed.droppedLines > 0) {
        Note(output ? QStringLiteral("%1 lines were dropped from standard output, as it was not "
                                     "read fast enough.")
                          .arg(flushed.droppedLines)
                    : QStringLiteral("%1 lines were dropped from standard error, as it was not "
                                     "read fast enough.")
                          .arg(flushed.droppedLines));
    }
}

QSocketNotifier* RoomNotifier(OutStream* stream, QObject* parent) {
    if (stream->WaitFd() < 0)
        return nullptr;
    auto* notifier = new QSocketNotifier(stream->WaitFd(), QSocketNotifier::Write, parent);
    notifier->setEnabled(false);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, &FlushStandardStreams);
    return notifier;
}

// In the user-interface thread's event loop, the streams are written whenever the loop is
// about to wait, and again whenever a stalled reader makes room. Only that thread touches
// what is attached here.
void AttachToEventLoop(Standard& s) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || s.dispatcher == dispatcher)
        return;
    s.dispatcher = dispatcher;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                     &FlushStandardStreams);
    s.outRoom = RoomNotifier(s.out, dispatcher);
    s.errRoom = s.err != s.out ? RoomNotifier(s.err, dispatcher) : nullptr;
}

std::function<void(const QByteArray&)> g_noteHook;

// Notes go out at once, behind the lines logged before them.
void WriteNote(const QByteArray& line) {
    if (g_noteHook) {
        g_noteHook(line);
        return;
    }
    Standard& s = Streams();
    AttachToEventLoop(s);
    Report(s.out->Flush(), true);
    Report(s.err->Append(line, true), s.err == s.out);
    // A note from another thread that has to wait for room: the user-interface thread, which
    // watches for room, must look.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread() && s.err->Pending())
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
}

void FinishStandardStreams() {
    Standard& s = Streams();
    Report(s.out->Finish(), true);
    if (s.err != s.out)
        Report(s.err->Finish(), false);
}

} // namespace

void Note(const QString& text, int error) {
    QString one = text;
    one.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : one) {
        if (c == u'\r' || c == u'\n')
            c = u' ';
    }
    // The one place the name is put in front: a text that starts with it (a file's name can)
    // is the note's own text.
    QByteArray line = "Kestro: " + one.toUtf8();
    if (error != 0)
        line += ": " + Reason(error);
    WriteNote(line);
}

void NoteRaw(QByteArrayView line) {
    WriteNote(line.toByteArray());
}

void Echo(QByteArrayView line) {
    Standard& s = Streams();
    if (!s.dispatcher)
        AttachToEventLoop(s);
    Report(s.out->Append(line, !s.dispatcher), true);
}

void SetNoteHookForTesting(std::function<void(const QByteArray&)> hook) {
    g_noteHook = std::move(hook);
}

void FlushStandardStreams() {
    Standard& s = Streams();
    Report(s.out->Flush(), true);
    if (s.err != s.out)
        Report(s.err->Flush(), false);
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        if (s.outRoom)
            s.outRoom->setEnabled(s.out->Pending());
        if (s.errRoom)
            s.errRoom->setEnabled(s.err->Pending());
    }
}

} // namespace kestro
