// The Linux shell's delivery of real changes to a window that falls behind; whether its scope
// can name the process behind a change.

#include "linuxshell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Window : CWnd {
    std::vector<FILECHANGENOTIFY*> kept;
    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override {
        if (message == WM_FILECHANGEINFO && lParam)
            kept.push_back(reinterpret_cast<FILECHANGENOTIFY*>(lParam));
        return 0;
    }
};

// Runs the event loop until nothing new has arrived for a moment.
void Settle(const Window& window) {
    QElapsedTimer quiet;
    quiet.start();
    size_t seen = window.kept.size();
    while (quiet.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (window.kept.size() != seen) {
            seen = window.kept.size();
            quiet.restart();
        }
    }
}

// A window that keeps its records holds at most the limit; the changes behind them wait and
// arrive in order, each once, as the records are given back.
TEST(LinuxShell, AWindowThatFallsBehindGetsTheRestInOrder) {
    QTemporaryDir dir;
    kestro::kernel::WatchScope scope;
    scope.folders = {QFile::encodeName(dir.path())};
    scope.method = kestro::kernel::WatchScope::Method::Inotify;
    scope.systemSources = false;
    CLinuxShell shell(scope);
    Window window;
    ASSERT_TRUE(shell.SHChangeNotifyRegister(&window, nullptr));

    const int files = 400;
    QStringList expected;
    for (int i = 0; i < files; ++i) {
        const QString path = dir.path() + QString("/f%1").arg(i);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        expected << "2 " + path << "8192 " + path; // created, then changed
    }
    Settle(window);
    ASSERT_EQ(window.kept.size(), size_t(CLinuxShell::kPostedLimit));

    QStringList got;
    for (size_t next = 0; next < window.kept.size(); ++next) {
        FILECHANGENOTIFY* record = window.kept[next];
        got << QString::number(record->fci.wEventId) + " " +
                   QString::fromUtf16(record->fci.dwItem1);
        shell.SHChangeNotifyFree(record);
        if (next + 1 == window.kept.size())
            Settle(window);
    }
    EXPECT_EQ(got, expected);
    shell.SHChangeNotifyDeregister(&window);
}

// Only fanotify's records carry the acting process: the shell says so once watching has
// chosen how changes are read, as the window asks after registering. Automatic choice with
// folders is inotify.
TEST(LinuxShell, AttributesProcessesOnlyWhereFanotifyReads) {
    using Method = kestro::kernel::WatchScope::Method;
    for (const auto& [method, attributes] :
         {std::pair{Method::Inotify, false}, {Method::Auto, false}, {Method::Fanotify, true}}) {
        if (method == Method::Fanotify && geteuid() != 0)
            GTEST_SKIP() << "fanotify needs root";
        QTemporaryDir dir;
        kestro::kernel::WatchScope scope;
        scope.folders = {QFile::encodeName(dir.path())};
        scope.method = method;
        scope.systemSources = false;
        CLinuxShell shell(scope);
        EXPECT_FALSE(shell.AttributesProcesses()) << "not before it watches";
        Window window;
        ASSERT_TRUE(shell.SHChangeNotifyRegister(&window, nullptr));
        EXPECT_EQ(shell.AttributesProcesses(), attributes) << int(method);
        shell.SHChangeNotifyDeregister(&window);
    }
}

} // namespace
