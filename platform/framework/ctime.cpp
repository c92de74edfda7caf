// The time of day, in local time, with a seam for tests.

#include "afxwin.h"

#include <ctime>

namespace {
std::function<QDateTime()> g_clock;
}

// The wall-clock fields of local time. QDateTime's own local time reloads the time zone at
// every call, a file read per logged line; the C library's keeps it once tzset has run.
QDateTime CTime::GetCurrentTime() {
    if (g_clock)
        return g_clock();
    static const bool zoneRead = (::tzset(), true);
    (void)zoneRead;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    // With its offset from UTC given, the time needs no time-zone lookup of Qt's.
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, local.tm_sec), Qt::OffsetFromUTC,
                     static_cast<int>(local.tm_gmtoff));
}

void CTime::SetClockForTesting(std::function<QDateTime()> clock) {
    g_clock = std::move(clock);
}
