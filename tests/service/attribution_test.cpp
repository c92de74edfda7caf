// The process behind each change as the built program shows it, on real writers whose
// identity the test knows (read of /proc while they run): --json's "process" member, in the
// whole file system's mode (here the watched folder read through fanotify, as that mode reads
// it). A writer that ended before its change was read is marked ended, never named after the
// process that took its pid; a writer outside the program's pid namespace is "outside". As
// root only.

#include "processtruth.h"
#include "programfixture.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace {

class Attribution : public HeadlessProgram {
protected:
    void SetUp() override {
        HeadlessProgram::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: fanotify, setpriv, pid namespaces";
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert("KESTRO_TEST_WATCH_METHOD", "fanotify");
        m_process.setProcessEnvironment(env);
    }
    void SetNaming(const char* naming) {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert("KESTRO_TEST_PROCESSES", naming);
        m_process.setProcessEnvironment(env);
    }
    QString W(const QString& name) const { return Watched() + "/" + name; }
    // The "process" member of each line about path, once there is one.
    QList<QJsonValue> ProcessesOf(const QString& path) {
        QList<QJsonValue> found;
        QDeadlineTimer deadline(30000);
        while (found.isEmpty() && !deadline.hasExpired()) {
            for (const QString& line : Lines()) {
                const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
                if (o["paths"].toArray().contains(path))
                    found << o["process"];
            }
            if (found.isEmpty())
                m_process.waitForReadyRead(100);
        }
        return found;
    }
    static std::string Json(const QJsonValue& v) {
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
    }
    static QStringList Shell(const QString& path) {
        return {"sh", "-c", ControlledWriter::kScript, "sh", path};
    }
};

struct WriterCase {
    const char* name;
    QStringList wrapper; // what the writer's shell runs in
};

// Each writer is named as /proc showed it while it wrote: its pid (the one this namespace
// gives it, though it runs in a pid namespace of its own), command name, executable, user,
// login user (set apart from the user) and unit; a thread counts as its process.
TEST_F(Attribution, EachWriterIsNamedAsItIs) {
    // Another user writes into a folder open to all.
    ::chmod(QFile::encodeName(m_home.path()).constData(), 0755);
    ::chmod(QFile::encodeName(Watched()).constData(), 0777);
    RunWatching({"--json"});
    const WriterCase writers[] = {
        {"plain", {}},
        // The login user (bin) is set before the shell becomes nobody: user and login differ.
        {"other-user",
         {"sh", "-c",
          "echo 2 > /proc/self/loginuid && exec setpriv --reuid=65534 --regid=65534 "
          "--clear-groups -- \"$@\"",
          "sh"}},
        {"own-pid-namespace", {"unshare", "--pid", "--fork", "--"}},
    };
    for (const WriterCase& c : writers) {
        SCOPED_TRACE(c.name);
        ControlledWriter writer;
        ASSERT_TRUE(writer.Start(c.wrapper + Shell(W(c.name))));
        const ProcessTruth truth = ProcessTruth::Of(writer.pid);
        // A read that finds the queue empty after the writer's start, so that it is trusted.
        WaitPastStartTick(writer.pid);
        QFile(W(QString("sync-") + c.name)).open(QIODevice::WriteOnly);
        ASSERT_FALSE(ProcessesOf(W(QString("sync-") + c.name)).isEmpty());
        if (c.name == QLatin1String("other-user")) {
            ASSERT_EQ(truth.uid, 65534);
            ASSERT_EQ(truth.loginUid, 2) << "no audit login ids here";
        }
        writer.Write();
        const QList<QJsonValue> got = ProcessesOf(W(c.name));
        ASSERT_FALSE(got.isEmpty()) << Lines().join('\n').toStdString();
        for (const QJsonValue& process : got)
            EXPECT_EQ(Json(process), Json(truth.Json()));
        writer.Finish();
    }
    // A thread of this test: the test's pid, not the thread's.
    pid_t tid = 0;
    std::thread([&] {
        tid = ::gettid();
        QFile(W("by-thread")).open(QIODevice::WriteOnly);
    }).join();
    ASSERT_NE(tid, ::getpid());
    const QList<QJsonValue> got = ProcessesOf(W("by-thread"));
    ASSERT_FALSE(got.isEmpty());
    for (const QJsonValue& process : got)
        EXPECT_EQ(Json(process), Json(ProcessTruth::Of(::getpid()).Json()));
    EXPECT_EQ(Terminate(), 0);
}

// A writer that ended before its change was read: its pid and "ended", nothing else.
TEST_F(Attribution, AWriterThatEndedIsMarkedEnded) {
    for (const char* naming : {"pidfds", "start-time"}) {
        SCOPED_TRACE(naming);
        SetNaming(naming);
        m_stdout.clear();
        m_stderr.clear();
        RunWatching({"--json"});
        qint64 writer = 0;
        {
            Stopped reader(m_process.processId());
            writer = RunShell({"sh", "-c", "read p x < /proc/self/stat; echo $p; : > \"$1\"", "sh",
                               W(naming)})
                         .toLongLong();
        }
        ASSERT_GT(writer, 0);
        const QList<QJsonValue> got = ProcessesOf(W(naming));
        ASSERT_FALSE(got.isEmpty());
        for (const QJsonValue& process : got)
            EXPECT_EQ(Json(process), Json(QJsonObject{{"pid", writer}, {"ended", true}}));
        EXPECT_EQ(Terminate(), 0);
    }
}

// The program in a pid namespace of the test's own: the test's writes come from outside it;
// and a writer there ends and its pid is given to another process (ns_last_pid) before the
// program reads the change: the change is marked ended, never named after the other process.
TEST_F(Attribution, APidGivenAgainNamesNoOtherProcess) {
    for (const char* naming : {"pidfds", "start-time"}) {
        SCOPED_TRACE(naming);
        SetNaming(naming);
        m_stdout.clear();
        m_stderr.clear();
        m_process.start("unshare", {"--pid", "--fork", "--mount-proc", "--kill-child", "--",
                                    KESTRO_PROGRAM, "--json", "--watch", Watched()});
        ASSERT_TRUE(m_process.waitForStarted(5000));
        ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
        const qint64 program =
            ProcessTruth::Read(
                m_process.processId(),
                ("task/" + QByteArray::number(m_process.processId()) + "/children").constData())
                .trimmed()
                .toLongLong();
        ASSERT_GT(program, 0);

        QFile(W("from-outside")).open(QIODevice::WriteOnly);
        for (const QJsonValue& process : ProcessesOf(W("from-outside")))
            EXPECT_EQ(Json(process), Json(QJsonObject{{"outside", true}}));

        const char* reuse = R"(sh -c 'read p x < /proc/self/stat; echo $p > "$1"' sh "$1"
p=$(cat "$1")
echo $((p - 1)) > /proc/sys/kernel/ns_last_pid
sleep 600 </dev/null >/dev/null 2>&1 &
echo "$p $!")";
        QList<QByteArray> pids;
        {
            Stopped reader(program);
            pids = RunShell({"nsenter", "--target", QString::number(program), "--pid", "--mount",
                             "--", "sh", "-c", reuse, "sh", W(naming)})
                       .split(' ');
        }
        ASSERT_EQ(pids.size(), 2);
        ASSERT_EQ(pids[0], pids[1]) << "the pid was not given again";
        const QList<QJsonValue> got = ProcessesOf(W(naming));
        ASSERT_FALSE(got.isEmpty());
        for (const QJsonValue& process : got)
            EXPECT_EQ(Json(process),
                      Json(QJsonObject{{"pid", pids[0].toLongLong()}, {"ended", true}}));
        m_process.kill(); // unshare, and with it the program and its namespace
        m_process.waitForFinished(10000);
        // The program ends on its own signal, a moment after unshare: the next start must not
        // find its claim on the log still held.
        QDeadlineTimer gone(10000);
        while (::kill(pid_t(program), 0) == 0 && !gone.hasExpired())
            QThread::msleep(10);
    }
}

} // namespace
