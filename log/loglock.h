#pragma once

// One program per log file. A log is claimed by a lock (flock) on a file in the user's
// runtime folder, named from the log's canonical path, so that the kernel lets it go when
// the program ends, however it ends; a file beside the log would outlive a killed program.
// The holder also listens on a socket of the same name, where a second start asks it to show
// its window.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;

namespace kestro {

class LogLock {
public:
    // Asked on the user-interface thread when a second start wants the window: true when the
    // window was shown.
    using ShowRequest = std::function<bool()>;

    struct Refusal {
        bool heldElsewhere = false; // by another program, pid (0 when it cannot be told)
        qint64 pid = 0;
        QString error; // otherwise: why the lock could not be made
    };

    // The lock of the log at path, or null with the reason.
    static std::unique_ptr<LogLock> Take(const QString& path, ShowRequest show, Refusal* refusal);
    // Asks the program that holds the log's lock to show its window, waiting at most
    // timeoutMs for its answer; true when it did.
    static bool AskHolderToShow(const QString& path, int timeoutMs);
    // Whether path names the log this lock guards.
    bool Guards(const QString& path) const;

    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
    // Lets the log go: the files go first, then the lock, so that a start that meanwhile
    // opened the old lock file sees that it no longer has the name, and tries again.
    ~LogLock();

private:
    LogLock() = default;
    void Listen(ShowRequest show);
    void Answer();

    QString m_path;      // as it was asked for
    QByteArray m_key;    // the canonical path's digest
    QByteArray m_folder; // the lock's folder, encoded
    int m_fd = -1;       // the lock file, locked
    int m_listenFd = -1;
    dev_t m_socketDev = 0; // the socket's file, as bound
    ino_t m_socketIno = 0;
    ShowRequest m_show;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace kestro
