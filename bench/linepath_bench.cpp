// How long the program takes per logged line, from a posted change record to the line in the
// document, the list and (every tenth line) the file: the fake shell posts N records into a
// started program on the offscreen platform. Prints microseconds per line.

#include "afxdoc.h"
#include "app/kestroapp.h"
#include "fakeshell.h"
#include "log/kestrodoc.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 50000;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QDir(home.path()).mkpath("Documents");

    CFakeShell shell;
    shell.documentsFolder = home.path() + "/Documents";
    AfxSetShell(&shell);
    CKestroApp app;
    app.m_pszAppName = "Kestro";
    if (!app.InitInstance())
        return 1;
    auto* doc = static_cast<CKestroDoc*>(app.GetDocTemplate()->GetDocument());

    QElapsedTimer timer;
    timer.start();
    int posted = 0;
    while (posted < n) {
        // Batches as the watcher delivers them.
        for (int i = 0; i < 500 && posted < n; ++i, ++posted)
            shell.PostChange(0x2, QStringLiteral("/home/user/projects/tree/folder%1/file%2.txt")
                                      .arg(posted / 100)
                                      .arg(posted));
        QCoreApplication::processEvents();
    }
    while (shell.frees < n)
        QCoreApplication::processEvents();
    const double us = static_cast<double>(timer.nsecsElapsed()) / 1000.0 / n;
    std::printf("%d lines: %.1f us per line (%.0f lines/s); log holds %lld lines\n", n, us,
                1e6 / us, static_cast<long long>(doc->m_arrLines.size()));
    app.GetDocTemplate()->CloseAllDocuments();
    AfxSetShell(nullptr);
    return 0;
}
