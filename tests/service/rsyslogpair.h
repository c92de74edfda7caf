#pragma once

// Two rsyslogd of the test's own, as on two machines: a relay with an imuxsock input on a
// socket in a temporary folder that forwards everything over TCP (127.0.0.1) to a collector,
// which writes what it receives to a file, one line each: severity, facility, tag, message.
// No system socket, no system file: a private configuration and work folder for each.

#include <QProcess>
#include <QString>
#include <memory>

class RsyslogPair {
public:
    // Folder for the configurations and work folders; the file the collector writes.
    RsyslogPair(const QString& folder, const QString& collectedFile);
    ~RsyslogPair();

    // Starts both and waits until each takes input; false with *why otherwise.
    bool Start(QString* why);
    QString RelaySocket() const { return m_folder + "/relay.sock"; }
    // The collector's lines so far.
    QStringList Collected() const;
    // Waits until the collector's file holds a line for which `done` holds (30 s at most).
    bool WaitForCollected(const std::function<bool(const QStringList&)>& done) const;

private:
    bool StartOne(QProcess* process, const QString& name, const QString& config, QString* why);

    QString m_folder;
    QString m_collected;
    QProcess m_relay;
    QProcess m_collector;
};
