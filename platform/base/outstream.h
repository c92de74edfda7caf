#pragma once

// Standard output and standard error, written so that a reader who stops reading can never
// stop the program: the echoed log lines and the notes to the user wait in a buffer of a
// bounded size, go out as fast as the reader takes them, and are dropped, and counted, when
// the reader falls too far behind. The log file does not depend on any of this.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kestro {

// A note to the user on standard error, on one line: "Kestro: " and the text, which therefore
// never starts with the program's name itself; with an error number, the system's reason
// follows after a colon. Lines logged before it on standard output go out first. Any thread;
// never waits.
void Note(const QString& text, int error = 0);
// A line on standard error exactly as given (Qt's own messages).
void NoteRaw(QByteArrayView line);
// A logged line and a line feed on standard output. It goes out before the program next waits
// for anything, or as soon as a burst has gathered; a reader too slow for it loses lines (one
// note says how many), never the program's time.
void Echo(QByteArrayView line);
// Writes what the two streams hold, as far as their readers take it now.
void FlushStandardStreams();
// For tests in one process with many: while set, notes go to the hook (as the line that would
// be written, without its line feed) instead of standard error.
void SetNoteHookForTesting(std::function<void(const QByteArray&)> hook);

// One output stream over a descriptor the program was given. The descriptor is shared with
// whoever started the program (a shell's pipe, a terminal), so its flags are never changed:
// the stream writes through a descriptor of its own, or with a call that does not wait, or
// from a thread of its own.
class OutStream {
public:
    enum class Mode {
        Direct,   // a regular file or /dev/null: never stalls, so it is written as it is
        Reopened, // a pipe, FIFO or terminal: opened again, without waiting, for this stream
        Socket,   // sent with MSG_DONTWAIT
        Thread,   // anything else, or where it cannot be opened again: a writer thread waits
    };
    // What a flush found out, for the caller to say.
    struct Flushed {
        qsizetype droppedLines = 0; // a stall ended (or the program does): lines it cost
        int closedBy = 0;           // the stream ended just now, with this error number
    };

    // Written out once this much has gathered, if the program has not waited before.
    static constexpr qsizetype kBurst = 64 * 1024;
    // Held for a slow reader at most; further lines are dropped until the reader has taken
    // everything held. Four times a pipe's own buffer: a reader that only pauses loses none.
    static constexpr qsizetype kLimit = 256 * 1024;

    static Mode ModeFor(int fd);
    OutStream(int fd, Mode mode);
    // Stops the writer thread; in Thread mode the reader must have caught up or gone.
    ~OutStream();
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;

    Mode GetMode() const { return m_mode; }
    // Appends the line and a line feed, or drops it while the reader is behind. Writes out
    // at once when asked to, or when a burst has gathered since the last try.
    Flushed Append(QByteArrayView line, bool flushNow);
    // Writes what the reader takes now.
    Flushed Flush();
    bool Pending() const;
    // A descriptor that polls writable when the reader has made room; -1 where none is needed.
    int WaitFd() const;
    // At the program's end: while the reader goes on reading, the rest goes out (half a second
    // at most); whatever is left then counts as dropped.
    Flushed Finish();

private:
    Flushed FlushLocked();
    void WriteOut();
    ssize_t WriteSome(const char* data, size_t size);
    qsizetype HeldLocked() const;
    void RunWriter();
    bool WaitForRoom(int timeoutMs);

    const int m_fd;
    Mode m_mode;
    int m_ownFd = -1; // Reopened: the stream's own non-blocking descriptor

    mutable std::mutex m_mutex;
    QByteArray m_buffer;      // unsent bytes start at m_sent
    qsizetype m_sent = 0;     // written from the front of m_buffer
    qsizetype m_sinceTry = 0; // bytes offered since the last write
    bool m_dropping = false;  // a stall: lines are dropped until everything held is out
    qsizetype m_dropped = 0;  // lines dropped in this stall
    bool m_closed = false;    // the reader has gone; nothing more is written
    int m_closedBy = 0;       // not yet reported

    // Thread mode: the writer takes the whole buffer and writes it, waiting as long as it must.
    std::thread m_writer;
    std::condition_variable m_wake;    // the writer has work, or should stop
    std::condition_variable m_drained; // the writer has finished a write
    qsizetype m_inFlight = 0;          // bytes the writer is writing now
    qsizetype m_inFlightLines = 0;
    bool m_stop = false;
};

} // namespace kestro
