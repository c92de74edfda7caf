// Stand-in for the program in the burst benchmark: watches the --watch folders with
// kestro::kernel::ChangeMonitor and prints one line per change in the log's line form.
#include "changemonitor.h"

#include <QDateTime>
#include <QMap>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<bool> g_stop{false};

const char* NameOf(quint32 id) {
    static const QMap<quint32, const char*> names = {
        {0x1, "File Renamed"},      {0x2, "File Created"},      {0x4, "File Deleted"},
        {0x8, "Folder Created"},    {0x10, "Folder Deleted"},   {0x20, "Media Inserted"},
        {0x40, "Media Removed"},    {0x80, "Drive Removed"},    {0x100, "Drive Added"},
        {0x200, "Folder Shared"},   {0x400, "Folder Unshared"}, {0x800, "File Attributes"},
        {0x1000, "Folder Changed"}, {0x2000, "File Changed"},   {0x4000, "Server Disconnected"},
        {0x20000, "Folder Renamed"}};
    return names.value(id, "");
}

} // namespace

int main(int argc, char** argv) {
    kestro::kernel::WatchScope scope;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--watch") == 0)
            scope.folders << QByteArray(argv[++i]);
        else if (strcmp(argv[i], "--method") == 0 && strcmp(argv[++i], "fanotify") == 0)
            scope.method = kestro::kernel::WatchScope::Method::Fanotify;
    }
    signal(SIGTERM, [](int) { g_stop = true; });
    signal(SIGINT, [](int) { g_stop = true; });
    kestro::kernel::ChangeMonitor monitor([](std::vector<kestro::kernel::Change>&& batch) {
        const QByteArray stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toLatin1();
        QByteArray text;
        for (const kestro::kernel::Change& c : batch) {
            text += "I:" + stamp + ' ' + NameOf(c.eventId) + ": => " + c.item1.toUtf8();
            if (!c.item2.isEmpty())
                text += " => " + c.item2.toUtf8();
            text += '\n';
        }
        fwrite(text.constData(), 1, size_t(text.size()), stdout);
        fflush(stdout);
    });
    QString summary, error;
    if (!monitor.Start(scope, &summary, &error)) {
        fprintf(stderr, "Kestro: cannot watch: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    fprintf(stderr, "%s\n", summary.toLocal8Bit().constData());
    while (!g_stop)
        pause();
    return 0;
}
