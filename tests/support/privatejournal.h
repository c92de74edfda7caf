#pragma once

// A systemd-journald of the test's own. A mount namespace (unshare --mount, private
// propagation) gets a tmpfs over /run and over /var/log/journal, the runtime journal's folder
// as systemd-tmpfiles makes it (/run/log/journal, mode 2755, group systemd-journal) and a
// configuration of the test's own (volatile storage, no kernel messages, no rate limit, nothing
// forwarded); journald runs there. Programs run inside see it on the usual sockets, and the
// journal is read back with journalctl inside. Nothing is created in the machine's own /run or
// /var/log/journal. As root only.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

class PrivateJournal {
public:
    // One entry: its fields, each value as bytes (journalctl gives binary values as numbers).
    using Entry = QMap<QByteArray, QByteArray>;

    PrivateJournal() = default;
    // Ends journald and the namespace.
    ~PrivateJournal();
    PrivateJournal(const PrivateJournal&) = delete;
    PrivateJournal& operator=(const PrivateJournal&) = delete;

    // Makes the namespace and starts journald in it; false with *why when that cannot be done
    // here (not root, a tool missing).
    bool Start(QString* why);
    // Ends journald, as a crash would: its sockets' files stay, and nothing listens on them
    // (libsystemd takes a socket file that is missing for a journal that is not wanted, and
    // drops the records without a word). The namespace and the journal's files stay.
    void StopJournald();
    // Starts journald again; it goes on writing the same journal.
    bool StartJournald(QString* why);

    // Starts program inside the namespace in *process, with the process's environment. With a
    // stream identifier, the program's standard output and error are one stream to journald
    // under that identifier, and JOURNAL_STREAM names it, as systemd sets up a service's.
    void Run(QProcess* process, const QString& program, const QStringList& arguments,
             const QString& streamIdentifier = {}) const;

    // The namespace's root folder, seen from outside (the journal's files are below it).
    QByteArray Root() const;

    // The entries so far, oldest first; with matches ("FIELD=value"), only those entries.
    QList<Entry> Entries(const QStringList& matches = {}) const;
    // Waits until done holds for the entries (30 s at most); false if it never did.
    bool WaitFor(const std::function<bool(const QList<Entry>&)>& done,
                 const QStringList& matches = {}) const;

private:
    QString Pid() const;
    bool WaitForSockets(QString* why) const;

    QProcess m_holder; // a shell in the namespace, which starts and ends journald as told
};
