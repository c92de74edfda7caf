// The built program, headless, as a user runs it: what it logs to standard output.
#include "kerneltestutil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestro::kernel::test;

namespace {

// Runs the program and collects its standard output and error lines.
class Program {
public:
    Program(const QStringList& prefix, const QStringList& args, const std::string& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        proc_.setProcessEnvironment(env);
        QStringList argv = prefix;
        argv << QString::fromLocal8Bit(getenv("KESTRO_PROGRAM")) << args;
        proc_.start(argv.takeFirst(), argv);
    }
    ~Program() {
        proc_.terminate();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
        proc_.waitForFinished(5000);
    }
    // Waits until some line of the stream contains text.
    bool WaitFor(bool err, const QString& text, int ms = 15000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            Read();
            if ((err ? err_ : out_).contains(text))
                return true;
            proc_.waitForReadyRead(100);
        }
        return false;
    }
    QString out() { return Read(), out_; }
    QString err() { return Read(), err_; }

private:
    void Read() {
        out_ += QString::fromUtf8(proc_.readAllStandardOutput());
        err_ += QString::fromUtf8(proc_.readAllStandardError());
    }
    QProcess proc_;
    QString out_, err_;
};

bool HaveProgram() {
    const char* p = getenv("KESTRO_PROGRAM");
    return p && access(p, X_OK) == 0;
}

void Touch(const std::string& path) {
    close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

// The log lives in $HOME/Documents, inside the watched tree: its automatic saves (one every
// ten lines) are not logged, while every change by another process around them is.
TEST(Program, OwnSaveIsNotLoggedButChangesAroundItAre) {
    if (!HaveProgram())
        GTEST_SKIP() << "the program is not built (KESTRO_PROGRAM)";
    TempTree home;
    Program kestro({}, {QStringLiteral("--watch"), QString::fromStdString(home.path())},
                   home.path());
    ASSERT_TRUE(kestro.WaitFor(true, QStringLiteral("recursively with inotify")))
        << kestro.err().toStdString();
    constexpr int kFiles = 45; // several saves, with changes just before, during and after
    for (int i = 0; i < kFiles; ++i)
        Touch(home / ("f" + std::to_string(i)));
    const QString last = QStringLiteral("File Created: => %1/f%2")
                             .arg(QString::fromStdString(home.path()))
                             .arg(kFiles - 1);
    ASSERT_TRUE(kestro.WaitFor(false, last)) << kestro.out().toStdString();
    // One more change after the last save, as a marker that everything before it is in.
    Touch(home / "marker");
    ASSERT_TRUE(kestro.WaitFor(false, QStringLiteral("/marker")));
    const QString out = kestro.out();
    QStringList lines = out.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    for (int i = 0; i < kFiles; ++i) {
        const QString tail = QStringLiteral("File Created: => %1/f%2")
                                 .arg(QString::fromStdString(home.path()))
                                 .arg(i);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const QString& l) { return l.endsWith(tail); }),
                  1)
            << tail.toStdString();
    }
    EXPECT_FALSE(out.contains(QStringLiteral("/Documents/"))) << out.toStdString();
}

// Without --watch and without root's right to use fanotify, the program watches the home
// folder with inotify.
TEST(Program, NonRootWithoutWatchWatchesTheHomeFolder) {
    if (!HaveProgram())
        GTEST_SKIP() << "the program is not built (KESTRO_PROGRAM)";
    if (!IsRoot() || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as nobody";
    TempTree home;
    chmod(home.path().c_str(), 0755);
    ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
    Program kestro({QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                    QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")},
                   {}, home.path());
    EXPECT_TRUE(kestro.WaitFor(true, QStringLiteral("Kestro: watching %1 recursively with inotify")
                                         .arg(QString::fromStdString(home.path()))))
        << kestro.err().toStdString();
}

} // namespace
