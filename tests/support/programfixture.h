#pragma once

// A fixture that starts the built program headless, as a user would: a temporary HOME with a
// folder to watch, no display, no session bus; its standard output and error as they come.

#include "testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

class HeadlessProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        QDir(m_home.path()).mkpath("watched");
        // A runtime folder is its user's alone: any other is not used.
        const QString runtime = m_home.path() + "/runtime";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME",
                                 "XDG_DOCUMENTS_DIR", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(name);
        env.insert("HOME", m_home.path());
        env.insert("XDG_RUNTIME_DIR", runtime);
        m_process.setProcessEnvironment(env);
    }
    void TearDown() override {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void Run(const QStringList& arguments) {
        m_process.start(KESTRO_PROGRAM, arguments);
        ASSERT_TRUE(m_process.waitForStarted(5000));
    }
    void RunWatching(const QStringList& more = {}) {
        Run(QStringList{"--watch", Watched()} + more);
        ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    }
    QString Watched() const { return m_home.path() + "/watched"; }
    QString LogPath() const { return m_home.path() + "/Documents/Kestro.txt"; }

    // Standard output's complete lines so far.
    QStringList Lines() {
        m_stdout += m_process.readAllStandardOutput();
        QStringList lines = QString::fromUtf8(m_stdout).split('\n');
        lines.removeLast(); // the unfinished rest
        return lines;
    }
    QString Stderr() {
        m_stderr += m_process.readAllStandardError();
        return QString::fromUtf8(m_stderr);
    }
    // Generous: a sanitizer build on a busy machine is many times slower than a user's.
    bool WaitForLines(int n, int timeoutMs = 30000) {
        QDeadlineTimer deadline(timeoutMs);
        while (Lines().size() < n && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        return Lines().size() >= n;
    }
    bool WaitForStderr(const QString& text) {
        QDeadlineTimer deadline(30000);
        while (!Stderr().contains(text) && !deadline.hasExpired() &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        return Stderr().contains(text);
    }
    // Whether a line of standard output holds text, once one does, while the program runs.
    bool WaitForLine(const QString& text) {
        QDeadlineTimer deadline(30000);
        while (Lines().filter(text).isEmpty() && !deadline.hasExpired() &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        return !Lines().filter(text).isEmpty();
    }
    QByteArray LogFile() const { return ReadAll(LogPath()); }
    int Terminate() {
        // A program that has ended has no id: kill(0) would end the test's whole group.
        EXPECT_EQ(m_process.state(), QProcess::Running) << "it ended before";
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        EXPECT_TRUE(m_process.state() == QProcess::NotRunning || m_process.waitForFinished(10000));
        return m_process.exitCode();
    }

    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};
