// The built program watching the home folder, where its own log lives: what it logs to
// standard output, and what it watches without --watch.

#include "programfixture.h"
#include "testfiles.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class WatchedHome : public HeadlessProgram {
protected:
    std::string Home() const { return m_home.path().toStdString(); }
};

// The log lives in $HOME/Documents, inside the watched tree: its automatic saves (one every
// ten lines) are not logged, while every change by another process around them is.
TEST_F(WatchedHome, OwnSaveIsNotLoggedButChangesAroundItAre) {
    Run({"--watch", m_home.path()});
    ASSERT_TRUE(WaitForStderr("recursively with inotify")) << Stderr().toStdString();
    constexpr int kFiles = 45; // several saves, with changes just before, during and after
    for (int i = 0; i < kFiles; ++i)
        Touch(Home() + "/f" + std::to_string(i));
    const QString created = QStringLiteral("File Created: => %1/f%2").arg(m_home.path());
    ASSERT_TRUE(WaitForLine(created.arg(kFiles - 1))) << Lines().join('\n').toStdString();
    // One more change after the last save, as a marker that everything before it is in.
    Touch(Home() + "/marker");
    ASSERT_TRUE(WaitForLine(QStringLiteral("/marker")));
    const QStringList lines = Lines();
    for (int i = 0; i < kFiles; ++i) {
        const QString tail = created.arg(i);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const QString& l) { return l.endsWith(tail); }),
                  1)
            << tail.toStdString();
    }
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("/Documents/")))
        << lines.join('\n').toStdString();
}

// Without --watch and without root's right to use fanotify, the program watches the home
// folder with inotify.
TEST_F(WatchedHome, NonRootWithoutWatchWatchesTheHomeFolder) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as nobody";
    ::chmod(QFile::encodeName(m_home.path()).constData(), 0755);
    ASSERT_EQ(::chown(QFile::encodeName(m_home.path()).constData(), 65534, 65534), 0);
    m_process.start("/usr/bin/setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups", KESTRO_PROGRAM});
    ASSERT_TRUE(m_process.waitForStarted(5000));
    EXPECT_TRUE(WaitForStderr(
        QStringLiteral("Kestro: watching %1 recursively with inotify").arg(m_home.path())))
        << Stderr().toStdString();
}

} // namespace
