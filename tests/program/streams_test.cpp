// The built program against readers that stop reading, signals, closed standard descriptors
// and settings files that are no regular files: none of them stalls it or costs a logged line.

#include "programfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Streams : public HeadlessProgram {
protected:
    void TearDown() override {
        HeadlessProgram::TearDown();
        if (m_fifoReader >= 0)
            ::close(m_fifoReader);
    }

    // Starts the program through a shell that applies the redirections first, as a user's
    // shell would ("$0" is the program).
    void RunRedirected(const QString& redirections, const QStringList& arguments) {
        m_process.start("/bin/sh",
                        QStringList{"-c", "exec \"$0\" \"$@\" " + redirections, KESTRO_PROGRAM} +
                            arguments);
        ASSERT_TRUE(m_process.waitForStarted(5000));
    }

    // A FIFO that the test keeps open for reading and never reads.
    QString StalledFifo() {
        const QString path = m_home.path() + "/stalled.fifo";
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        m_fifoReader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(m_fifoReader, 0);
        return path;
    }
    QByteArray TakeFifo() const {
        QByteArray all;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(m_fifoReader, buffer, sizeof buffer)) > 0)
            all.append(buffer, n);
        return all;
    }

    // Whether the program has its inotify watch on the watched folder: it is ready, whatever
    // its standard error says or cannot say.
    bool WaitUntilWatching() {
        struct stat st {};
        if (::stat(QFile::encodeName(Watched()).constData(), &st) != 0)
            return false;
        const QString watch = QString("ino:%1 ").arg(st.st_ino, 0, 16);
        const QString fdinfo = QString("/proc/%1/fdinfo").arg(m_process.processId());
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            for (const QString& fd : QDir(fdinfo).entryList(QDir::Files)) {
                QFile info(fdinfo + "/" + fd);
                if (info.open(QIODevice::ReadOnly) && info.readAll().contains(watch.toLatin1()))
                    return true;
            }
            m_process.waitForFinished(50);
        }
        return false;
    }

    // Before a start: the files of the last one go, unseen.
    void ClearWatched() {
        for (const QString& old : QDir(Watched()).entryList(QDir::Files))
            QFile::remove(Watched() + "/" + old);
    }
    // Creates f0, f1, ... in the watched folder.
    void MakeFiles(int n) {
        for (int i = 0; i < n; ++i) {
            const QByteArray path = QFile::encodeName(Watched() + QString("/f%1").arg(i));
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    QString Created(int i) const {
        return QString("File Created: => %1/f%2\r\n").arg(Watched()).arg(i);
    }
    bool WaitForLog(const QString& text, int ms = 60000) {
        QDeadlineTimer deadline(ms);
        while (!LogFile().contains(text.toUtf8()) && !deadline.hasExpired())
            m_process.waitForFinished(50);
        return LogFile().contains(text.toUtf8());
    }
    void WriteSettings(const QByteArray& content) {
        QDir().mkpath(SettingsPath().section('/', 0, -2));
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString SettingsPath() const { return m_home.path() + "/.config/Tobrek/KESTRO/Kestro.conf"; }

    // Ends the program by a signal; how long it took, in milliseconds.
    qint64 EndBy(int signal) {
        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
        EXPECT_TRUE(m_process.waitForFinished(10000));
        return timer.elapsed();
    }
    static QList<QByteArray> Records(const QByteArray& log) {
        QList<QByteArray> records = log.split('\n');
        records.removeLast();
        return records;
    }

    int m_fifoReader = -1;
};

// Standard output into a pipe that is never read: the lines go on into the log file, which is
// saved as usual; SIGTERM ends the program at once; the lines the reader did not get are
// counted in one note. With standard error in the same pipe, the same, but the note cannot
// be read.
class StalledReader : public Streams, public ::testing::WithParamInterface<bool> {};

// A stalled program never ended at all; one that does not wait ends in some 0.2 s. A sanitizer
// build checks all its memory for leaks as it ends, which on a busy machine takes longer.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kEndsWithinMs = 5000;
#else
constexpr qint64 kEndsWithinMs = 1000;
#endif

TEST_P(StalledReader, NeitherTheLogNorSignalsWait) {
    const bool stderrToo = GetParam();
    WriteSettings("[Setup]\nMaximumEvents=10000\n"); // the log holds every line, to count
    const QString fifo = StalledFifo();
    RunRedirected(QString(">'%1'").arg(fifo) + (stderrToo ? " 2>&1" : ""), {"--watch", Watched()});
    ASSERT_TRUE(WaitUntilWatching()) << Stderr().toStdString();
    // With the start line, the last file's line completes a save: once the log holds it, the
    // kernel has handed over every change, and the signal cannot come before one of them.
    const int files = 2999;
    MakeFiles(files);
    ASSERT_TRUE(WaitForLog(Created(files - 1))) << "saved before ten lines are unsaved";

    EXPECT_LT(EndBy(SIGTERM), kEndsWithinMs);
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0);
    const QByteArray log = LogFile();
    EXPECT_TRUE(log.contains(Created(files - 1).toUtf8()));
    if (stderrToo)
        return;
    const QString err = Stderr();
    EXPECT_EQ(err.count("dropped"), 1) << err.toStdString();
    const QRegularExpressionMatch note =
        QRegularExpression(R"(Kestro: (\d+) lines were dropped from standard output)").match(err);
    ASSERT_TRUE(note.hasMatch()) << err.toStdString();
    EXPECT_FALSE(err.contains("log file")) << "the log file keeps only its maximum";
    // What reached the pipe is the log's first lines, whole; the note counts the rest.
    const QList<QByteArray> logged = Records(log);
    const QList<QByteArray> echoed = Records(TakeFifo());
    ASSERT_GT(echoed.size(), 0);
    EXPECT_EQ(echoed.size() + note.captured(1).toInt(), logged.size());
    for (qsizetype i = 0; i < echoed.size(); ++i)
        ASSERT_EQ(echoed[i] + '\r', logged[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Output, StalledReader, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "AndError" : "Only"; });

// The terminal going away (SIGHUP) or Ctrl+C (SIGINT) ends the program as SIGTERM does: the
// lines not yet saved are saved.
class EndingSignal : public Streams, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, SavesTheUnsavedLinesAndEndsWell) {
    RunWatching();
    MakeFiles(2);
    ASSERT_TRUE(WaitForLines(3)) << Lines().join('\n').toStdString();
    EndBy(GetParam());
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0);
    QByteArray printed;
    for (const QString& line : Lines())
        printed += line.toUtf8() + "\r\n";
    EXPECT_EQ(LogFile(), printed);
    EXPECT_TRUE(printed.contains(Created(1).toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGHUP, SIGINT),
                         [](const auto& p) { return p.param == SIGHUP ? "Hup" : "Int"; });

// Started with standard descriptors closed, the program gives them /dev/null, so that nothing
// it opens later (an eventfd, the log file) is taken for standard output.
TEST_F(Streams, ClosedStandardDescriptorsBecomeDevNull) {
    const struct {
        const char* redirections;
        QList<int> closed;
    } cases[] = {{">&-", {1}}, {"<&- >&- 2>&-", {0, 1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirections);
        QFile::remove(LogPath());
        ClearWatched();
        RunRedirected(c.redirections, {"--watch", Watched()});
        ASSERT_TRUE(WaitUntilWatching()) << Stderr().toStdString();
        for (const int fd : c.closed)
            EXPECT_EQ(
                QFile::symLinkTarget(QString("/proc/%1/fd/%2").arg(m_process.processId()).arg(fd))
                    .toStdString(),
                "/dev/null")
                << fd;
        // A save comes at least every ten lines: more files until the last of the 19 is in
        // the file, so that every change was read before the end.
        MakeFiles(19);
        for (int more = 0; more < 60 && !WaitForLog(Created(18), 500); ++more)
            QFile(Watched() + QString("/more%1").arg(more)).open(QIODevice::WriteOnly);
        ASSERT_TRUE(WaitForLog(Created(18))) << LogFile().constData();
        EndBy(SIGTERM);
        EXPECT_EQ(m_process.exitCode(), 0);
        // Every line whole and every file there: nothing was echoed into the log.
        const QByteArray log = LogFile();
        for (const QByteArray& record : Records(log))
            EXPECT_TRUE(QRegularExpression(R"(^[IWA]:\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d \S.*\r$)")
                            .match(QString::fromUtf8(record))
                            .hasMatch())
                << record.constData();
        EXPECT_TRUE(log.contains("Kestro started.\r\n"));
        for (int i = 0; i < 19; ++i)
            EXPECT_TRUE(log.contains(Created(i).toUtf8())) << i;
    }
}

// A settings file that is not a regular file of a sane size is passed over: the start does not
// wait for it, one note says so (not one per event), the defaults apply, logging goes on.
TEST_F(Streams, SettingsFileThatIsNoRegularFile) {
    const QByteArray name = QFile::encodeName(SettingsPath());
    const struct {
        const char* what;
        std::function<void()> make;
        const char* note;
    } cases[] = {
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); }, "named pipe"},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0); },
         "a device"},
        {"over 1 MiB",
         [&] {
             // Valid settings that would keep two lines, were they read.
             WriteSettings("[Setup]\nMaximumEvents=2\n" + QByteArray(1 << 20, ';') + "\n");
         },
         "larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(SettingsPath());
        QDir().mkpath(SettingsPath().section('/', 0, -2));
        c.make();
        m_stdout.clear();
        m_stderr.clear();
        ClearWatched();
        RunWatching();
        MakeFiles(12);
        ASSERT_TRUE(WaitForLines(13)) << Lines().join('\n').toStdString();
        EndBy(SIGTERM);
        EXPECT_EQ(m_process.exitCode(), 0);
        const QString err = Stderr();
        EXPECT_EQ(err.count("settings file"), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(c.note)) << err.toStdString();
        EXPECT_GE(Records(LogFile()).size(), 13) << "the default number of lines is kept";
    }
}

} // namespace
