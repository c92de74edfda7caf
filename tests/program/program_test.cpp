// The built program, started headless as a user would start it: its output, its log file,
// its options and its end.

#include "programfixture.h"

#include <QRegularExpression>
#include <QThread>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts the program through the shell with these arguments, for bytes that are not valid
// UTF-8: QProcess hands over its arguments as text.
void RunWithBytes(QProcess* process, const QString& arguments) {
    process->start("/bin/sh", {"-c", "exec \"$0\" " + arguments, KESTRO_PROGRAM});
    ASSERT_TRUE(process->waitForStarted(5000));
}

TEST_F(HeadlessProgram, HeadlessStartLogsTheStartLineAndRunsUntilTerminated) {
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    const QString line = Lines().first();
    EXPECT_TRUE(QRegularExpression(R"(^I:\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d Kestro started\.$)")
                    .match(line)
                    .hasMatch())
        << line.toStdString();
    EXPECT_EQ(LogFile(), line.toUtf8() + "\r\n");
    EXPECT_FALSE(m_process.waitForFinished(500)) << "keeps running";
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    // Mounts and disks are watched in every scope: other programs may have added lines.
    QByteArray expected;
    for (const QString& printed : Lines())
        expected += printed.toUtf8() + "\r\n";
    EXPECT_EQ(LogFile(), expected);
    EXPECT_FALSE(Stderr().contains("This plugin")) << Stderr().toStdString();
    EXPECT_FALSE(Stderr().contains("system tray")) << "no desktop to speak of";
}

TEST_F(HeadlessProgram, TerminationSavesTheLinesNotYetSaved) {
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    QFile(Watched() + "/new.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(WaitForLines(2)) << Lines().join('\n').toStdString();
    EXPECT_EQ(Terminate(), 0);
    QByteArray expected;
    for (const QString& line : Lines())
        expected += line.toUtf8() + "\r\n";
    EXPECT_EQ(LogFile(), expected);
    EXPECT_TRUE(expected.contains("File Created: => " + Watched().toUtf8() + "/new.txt\r\n"));
}

// A reader of standard output that goes away (| head) does not end the program: it says so
// once and goes on logging into the file.
TEST_F(HeadlessProgram, AClosedStandardOutputDoesNotStopTheLog) {
    QProcess head;
    m_process.setStandardOutputProcess(&head);
    head.start("head", {"-n", "1"});
    RunWatching();
    ASSERT_TRUE(head.waitForFinished(10000));
    EXPECT_TRUE(head.readAllStandardOutput().contains("Kestro started."));
    for (int i = 0; i < 3; ++i) {
        QFile(Watched() + QString("/after%1.txt").arg(i)).open(QIODevice::WriteOnly);
        QThread::msleep(50);
    }
    ASSERT_TRUE(WaitForStderr("standard output is closed")) << Stderr().toStdString();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    const QByteArray log = LogFile();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(log.contains(
            QString("File Created: => %1/after%2.txt\r\n").arg(Watched()).arg(i).toUtf8()))
            << log.constData();
    EXPECT_EQ(Stderr().count("standard output is closed"), 1);
}

// A name with line breaks, control characters, invalid UTF-8 and arrows gives one line that
// no reader can take for two.
TEST_F(HeadlessProgram, HostileNamesCannotForgeLines) {
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    const QByteArray name =
        "evil\nA:01.01.2000 00:00:00 Media Inserted: => x\r\t\x1b[31m\xff\xfe => y";
    const QByteArray path = QFile::encodeName(Watched()) + "/" + name;
    FILE* file = std::fopen(path.constData(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_TRUE(WaitForLines(2));
    ::unlink(path.constData()); // a name Qt's own clean-up cannot spell
    const QStringList lines = Lines();
    EXPECT_TRUE(lines[1].startsWith("I:")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("File Created: => "));
    EXPECT_FALSE(lines[1].contains('\r'));
    EXPECT_FALSE(lines[1].contains('\t'));
    EXPECT_FALSE(lines[1].contains(QChar(0x1b)));
    EXPECT_FALSE(lines[1].contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_TRUE(lines[1].contains("evil\\x0aA:01.01.2000")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("\\xff\\xfe")) << lines[1].toStdString();
    Terminate();
    EXPECT_EQ(LogFile().count("\r\n"), Lines().size());
    EXPECT_EQ(LogFile().count('\n'), Lines().size());
}

// The command line is read before a display is opened: over ssh DISPLAY may name one that is
// not there, and help, the version and usage errors need none.
TEST_F(HeadlessProgram, OptionsInTheUsualFormNeedNoDisplay) {
    QProcessEnvironment env = m_process.processEnvironment();
    env.insert("DISPLAY", ":4711");
    m_process.setProcessEnvironment(env);
    const QString file = m_home.path() + "/file";
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    const struct {
        QStringList arguments;
        int status;
        QByteArray out; // on standard output, or on standard error for a status other than 0
    } cases[] = {
        {{"--help"}, 0, "--watch <DIR>"},
        {{"--help-all"}, 0, "--watch <DIR>"},
        {{"-h", "--watch", file}, 0, "[FILE]"},
        {{"--version"}, 0, "Kestro 1.1.5"},
        {{"--no-such-option"}, 2, "Unknown option 'no-such-option'"},
        {{"--watch", file}, 2, "cannot watch " + file.toUtf8() + ": it is not a folder."},
        {{"--watch", file + "/below"}, 2, "cannot watch " + file.toUtf8() + "/below: Not a"},
        {{"--watch", ""}, 2, "need a path"},
        {{"--exclude", ""}, 2, "need a path"},
        {{"--syslog-socket", ""}, 2, "need a path"},
        {{"one.txt", "two.txt"}, 2, "only one log file may be named"},
        {{""}, 2, "the log file needs a name"},
    };
    for (const auto& c : cases) {
        const QString name = c.arguments.join(' ');
        Run(c.arguments);
        ASSERT_TRUE(m_process.waitForFinished(10000)) << name.toStdString();
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit) << name.toStdString();
        EXPECT_EQ(m_process.exitCode(), c.status) << name.toStdString();
        const QByteArray out = m_process.readAllStandardOutput();
        const QByteArray err = m_process.readAllStandardError();
        EXPECT_TRUE((c.status == 0 ? out : err).contains(c.out))
            << name.toStdString() << "\n"
            << out.constData() << err.constData();
        EXPECT_FALSE(err.contains("4711")) << name.toStdString() << "\n" << err.constData();
    }
    EXPECT_FALSE(QFile::exists(LogPath()));
}

// A folder to watch that is missing at the start (at login, before a disk is mounted) is no
// usage error: the program runs and logs.
TEST_F(HeadlessProgram, AMissingFolderToWatchIsNoUsageError) {
    Run({"--watch", m_home.path() + "/absent"});
    ASSERT_TRUE(WaitForLines(1)) << Stderr().toStdString();
    EXPECT_TRUE(Lines()[0].endsWith("Kestro started.")) << Lines()[0].toStdString();
    EXPECT_EQ(m_process.state(), QProcess::Running);
    EXPECT_EQ(Terminate(), 0);
}

// A log file's name goes on as text: one that is not valid UTF-8 would name another file (here
// one that its bytes decode to), which is left alone.
TEST_F(HeadlessProgram, ALogFileNameThatIsNotUtf8IsRefused) {
    const QString other = m_home.path() + "/log\uFFFD.txt";
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("another file\n");
    }
    m_process.setWorkingDirectory(m_home.path());
    RunWithBytes(&m_process, "\"$(printf 'log\\377.txt')\"");
    ASSERT_TRUE(m_process.waitForFinished(10000));
    EXPECT_EQ(m_process.exitCode(), 1);
    EXPECT_TRUE(Stderr().contains("cannot use log\\xff.txt as the log file"))
        << Stderr().toStdString();
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "another file\n");
}

// Paths on the command line are the file system's bytes: a folder whose name is not valid
// UTF-8 is watched and left out as named, relative to the current folder, and shown escaped.
TEST_F(HeadlessProgram, CommandLinePathsAreTakenByteForByte) {
    const QByteArray bad = QFile::encodeName(Watched()) + "/bad\xff";
    ASSERT_EQ(::mkdir(bad.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((bad + "/skip").constData(), 0700), 0);
    m_process.setWorkingDirectory(Watched());
    RunWithBytes(&m_process,
                 "--watch \"$(printf 'bad\\377')\" --exclude \"$(printf './bad\\377//skip/')\"");
    ASSERT_TRUE(WaitForStderr("watching")) << Stderr().toStdString();
    const QString shown = Watched() + "/bad\\xff";
    EXPECT_TRUE(Stderr().contains("watching " + shown + " recursively")) << Stderr().toStdString();
    EXPECT_TRUE(Stderr().contains("changes at or below " + shown + "/skip are not logged"))
        << Stderr().toStdString();
    for (const char* name : {"/skip/no", "/inside"}) {
        FILE* file = std::fopen((bad + name).constData(), "w");
        ASSERT_NE(file, nullptr) << name;
        std::fclose(file);
    }
    QDeadlineTimer deadline(30000);
    while (Lines().filter("/inside").isEmpty() && !deadline.hasExpired())
        m_process.waitForReadyRead(100);
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(Lines()
                  .filter(QRegularExpression("^I:.{20}File Created: => " +
                                             QRegularExpression::escape(shown + "/inside") + "$"))
                  .size(),
              1)
        << Lines().join('\n').toStdString();
    EXPECT_TRUE(Lines().filter("/skip").isEmpty()) << Lines().join('\n').toStdString();
    for (const char* name : {"/skip/no", "/inside"}) // names Qt's clean-up cannot spell
        ::unlink((bad + name).constData());
    ::rmdir((bad + "/skip").constData());
    ::rmdir(bad.constData());
}

TEST_F(HeadlessProgram, ALogFileThatCannotBeOpenedEndsTheStart) {
    Run({"--watch", Watched(), m_home.path() + "/missing/log.txt"});
    ASSERT_TRUE(m_process.waitForFinished(10000));
    EXPECT_NE(m_process.exitCode(), 0);
    EXPECT_TRUE(Stderr().contains("missing/log.txt")) << Stderr().toStdString();
    EXPECT_TRUE(Lines().isEmpty());
}

// The file is never read and gets no start line; the rules in the settings judge its first
// event as they judge a new log's.
TEST_F(HeadlessProgram, ANamedLogFileIsUsedWithoutAStartLineAndWithTheRules) {
    QDir(m_home.path()).mkpath(".config/Tobrek/KESTRO");
    {
        QFile settings(m_home.path() + "/.config/Tobrek/KESTRO/Kestro.conf");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Setup]\nSpecialFileExtensions=\"+x,-.tmp,@.alert\"\n");
    }
    const QString path = m_home.path() + "/mine.txt";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept until the first save\r\n");
    }
    RunWatching({path});
    for (const char* name : {"/t.tmp", "/t.alert", "/a"})
        QFile(Watched() + name).open(QIODevice::WriteOnly);
    QDeadlineTimer deadline(30000);
    while (Lines().filter(Watched() + "/a").isEmpty() && !deadline.hasExpired())
        m_process.waitForReadyRead(100);
    EXPECT_EQ(Terminate(), 0);
    const QStringList lines = Lines();
    EXPECT_EQ(lines
                  .filter(QRegularExpression("^A:.{20}File Created: => " +
                                             QRegularExpression::escape(Watched()) + "/t.alert$"))
                  .size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines
                  .filter(QRegularExpression("^I:.{20}File Created: => " +
                                             QRegularExpression::escape(Watched()) + "/a$"))
                  .size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(".tmp").isEmpty()) << lines.join('\n').toStdString();
    QByteArray expected;
    for (const QString& line : lines)
        expected += line.toUtf8() + "\r\n";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
    EXPECT_FALSE(expected.contains("Kestro started."));
    EXPECT_FALSE(QFile::exists(LogPath()));
}

} // namespace

namespace {

// A hundred thousand rules are read once: a burst is judged by them line for line, and the
// end does not wait behind it.
TEST_F(HeadlessProgram, ManyRulesJudgeEveryLine) {
    QStringList rules;
    for (int i = 0; i < 100000; ++i)
        rules << QString("-.n%1").arg(i);
    rules << "!.txt";
    QDir(m_home.path()).mkpath(".config/Tobrek/KESTRO");
    {
        QFile settings(m_home.path() + "/.config/Tobrek/KESTRO/Kestro.conf");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Setup]\nSpecialFileExtensions=\"" + rules.join(',').toUtf8() + "\"\n");
    }
    RunWatching();
    ASSERT_TRUE(WaitForLines(1));
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        for (const QString& name : {QString("f%1.txt").arg(i), QString("g%1.n%1").arg(i * 401),
                                    QString("h%1.other").arg(i)})
            QFile(Watched() + '/' + name).open(QIODevice::WriteOnly);
    }
    ASSERT_TRUE(WaitForLines(1 + 2 * n)) << Lines().size();
    EXPECT_EQ(Terminate(), 0);
    const QStringList lines = Lines();
    for (int i = 0; i < n; ++i) {
        const QString f = QString("File Created: => %1/f%2.txt").arg(Watched()).arg(i);
        const QString h = QString("File Created: => %1/h%2.other").arg(Watched()).arg(i);
        EXPECT_EQ(lines.filter(QRegularExpression("^W:.{20}" + QRegularExpression::escape(f) + "$"))
                      .size(),
                  1)
            << f.toStdString();
        EXPECT_EQ(lines.filter(QRegularExpression("^I:.{20}" + QRegularExpression::escape(h) + "$"))
                      .size(),
                  1)
            << h.toStdString();
    }
    EXPECT_EQ(lines.filter("/g").size(), 0);
    EXPECT_EQ(lines.filter(Watched()).size(), 2 * n); // mounts elsewhere may add lines
}

} // namespace
