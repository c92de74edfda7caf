// Stand-in for the program in the burst benchmark: watches the --watch folders with
// kestro::kernel::ChangeMonitor and prints one line per change in the log's line form.
#include "changemonitor.h"
#include "eventtable.h"
#include "outstream.h"

#include <QDateTime>
#include <QMap>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<bool> g_stop{false};

struct Kind {
    char letter = 'I';
    QByteArray name;
};

// Each event id's letter and name, taken from the event table once: a line costs one look-up,
// as it did when the driver kept a copy of the table.
QMap<quint32, Kind> Kinds() {
    QMap<quint32, Kind> kinds;
    for (int bit = 0; bit < 32; ++bit) {
        const quint32 id = quint32(1) << bit;
        if (const std::optional<kestro::Level> level = kestro::DefaultLevel(id))
            kinds.insert(id, {char(level->Letter().unicode()), kestro::EventName(id).toUtf8()});
    }
    return kinds;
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
    static const QMap<quint32, Kind> kinds = Kinds();
    kestro::kernel::ChangeMonitor monitor([](std::vector<kestro::kernel::Change>&& batch) {
        const QByteArray stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toLatin1();
        QByteArray text;
        for (const kestro::kernel::Change& c : batch) {
            const Kind kind = kinds.value(c.eventId);
            text += kind.letter;
            text += ':' + stamp + ' ' + kind.name + ": => " + c.item1.toUtf8();
            if (!c.item2.isEmpty())
                text += " => " + c.item2.toUtf8();
            text += '\n';
        }
        fwrite(text.constData(), 1, size_t(text.size()), stdout);
        fflush(stdout);
    });
    QString summary, error;
    if (!monitor.Start(scope, &summary, &error)) {
        kestro::Note(QStringLiteral("cannot watch: %1").arg(error));
        return 1;
    }
    fprintf(stderr, "%s\n", summary.toLocal8Bit().constData());
    while (!g_stop)
        pause();
    return 0;
}
