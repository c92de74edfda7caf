/*
 * Maps change event ids to a name and a default level, and names back to ids, from one constant
 * table. Both id look-ups go through the same linear search, so the name and level of an id come
 * from the same row. A compile-time check keeps a reserved bit out of the table's ids.
 */
#include "eventtable.h"

namespace kestro {

namespace {

struct EventRow {
    quint32 id;
    const char* name;
    Level level;
};

// Ids and names must each stay unique: the searches stop at the first hit, so a later duplicate
// would never be found.
constexpr EventRow kEvents[] = {
    {SHCNE_RENAMEITEM, "File Renamed", Level::Information},
    {SHCNE_CREATE, "File Created", Level::Information},
    {SHCNE_DELETE, "File Deleted", Level::Information},
    {SHCNE_MKDIR, "Folder Created", Level::Information},
    {SHCNE_RMDIR, "Folder Deleted", Level::Information},
    {SHCNE_MEDIAINSERTED, "Media Inserted", Level::Alert},
    {SHCNE_MEDIAREMOVED, "Media Removed", Level::Alert},
    {SHCNE_DRIVEREMOVED, "Drive Removed", Level::Alert},
    {SHCNE_DRIVEADD, "Drive Added", Level::Alert},
    {SHCNE_NETSHARE, "Folder Shared", Level::Alert},
    {SHCNE_NETUNSHARE, "Folder Unshared", Level::Alert},
    {SHCNE_ATTRIBUTES, "File Attributes", Level::Information},
    {SHCNE_UPDATEDIR, "Folder Changed", Level::Information},
    {SHCNE_UPDATEITEM, "File Changed", Level::Information},
    {SHCNE_SERVERDISCONNECT, "Server Disconnected", Level::Alert},
    {SHCNE_RENAMEFOLDER, "Folder Renamed", Level::Information},
};

// Tests for a shared bit rather than equality, so an id made of several bits fails the check too
// if one of them is the reserved bit.
constexpr bool NoRowHas(quint32 bit) {
    for (const EventRow& row : kEvents)
        if (row.id & bit)
            return false;
    return true;
}
static_assert(NoRowHas(kNoEventBit), "an event id takes the bit that no event id may have");

const EventRow* FindEvent(quint32 id) {
    for (const EventRow& row : kEvents)
        if (row.id == id)
            return &row;
    return nullptr;
}

} // namespace

QString EventName(quint32 eventId) {
    const EventRow* row = FindEvent(eventId);
    return row ? QString::fromLatin1(row->name) : QString();
}

std::optional<Level> DefaultLevel(quint32 eventId) {
    const EventRow* row = FindEvent(eventId);
    return row ? std::optional<Level>(row->level) : std::nullopt;
}

std::optional<quint32> EventIdOfName(QStringView name) {
    for (const EventRow& row : kEvents)
        if (name == QLatin1String(row.name))
            return row.id;
    return std::nullopt;
}

} // namespace kestro
