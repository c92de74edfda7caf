#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kestro {

// Shell event ids, as the change records carry them.
enum : quint32 {
    SHCNE_RENAMEITEM = 0x1,
    SHCNE_CREATE = 0x2,
    SHCNE_DELETE = 0x4,
    SHCNE_MKDIR = 0x8,
    SHCNE_RMDIR = 0x10,
    SHCNE_MEDIAINSERTED = 0x20,
    SHCNE_MEDIAREMOVED = 0x40,
    SHCNE_DRIVEREMOVED = 0x80,
    SHCNE_DRIVEADD = 0x100,
    SHCNE_NETSHARE = 0x200,
    SHCNE_NETUNSHARE = 0x400,
    SHCNE_ATTRIBUTES = 0x800,
    SHCNE_UPDATEDIR = 0x1000,
    SHCNE_UPDATEITEM = 0x2000,
    SHCNE_SERVERDISCONNECT = 0x4000,
    SHCNE_RENAMEFOLDER = 0x20000,
};

// Name and default level letter of an event id; both empty for an id outside the table
// (combined ids included: the id is compared as a whole).
QString EventName(quint32 eventId);
QString DefaultLevel(quint32 eventId);

// The level letter ("I", "W", "A") the rules give an event, or empty when it is not logged.
// "-*" anywhere silences file and folder events; then every rule whose suffix ends item 1
// or item 2 (without regard to case) overwrites the level, the last match winning.
QString EventLevel(quint32 eventId, const QString& item1, const QString& item2,
                   const QStringList& rules);

// The log line of a logged event, time stamp from the given local time.
QString FormatEventLine(const QString& level, const QString& name, const QDateTime& localTime,
                        const QString& item1, const QString& item2);

} // namespace kestro
