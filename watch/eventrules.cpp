/*
 * Decides whether a change is logged and at what level, and writes the text line for it. One
 * static table gives an event id its name and default level letter, and the lookups scan it
 * through FindEvent. EventLevel starts from that default, lets "-*" clear it, then runs the user's
 * suffix rules over it in list order. An empty level means that the event is not logged.
 */
#include "watch/eventrules.h"

#include "log/logline.h"

namespace kestro {

namespace {

struct EventRow {
    quint32 id;
    const char* name;
    char level;
};

// The level letter also sorts the events for "-*": giving a row another letter than 'I' takes it
// out of what that rule silences.
constexpr EventRow kEvents[] = {
    {SHCNE_RENAMEITEM, "File Renamed", 'I'},
    {SHCNE_CREATE, "File Created", 'I'},
    {SHCNE_DELETE, "File Deleted", 'I'},
    {SHCNE_MKDIR, "Folder Created", 'I'},
    {SHCNE_RMDIR, "Folder Deleted", 'I'},
    {SHCNE_MEDIAINSERTED, "Media Inserted", 'A'},
    {SHCNE_MEDIAREMOVED, "Media Removed", 'A'},
    {SHCNE_DRIVEREMOVED, "Drive Removed", 'A'},
    {SHCNE_DRIVEADD, "Drive Added", 'A'},
    {SHCNE_NETSHARE, "Folder Shared", 'A'},
    {SHCNE_NETUNSHARE, "Folder Unshared", 'A'},
    {SHCNE_ATTRIBUTES, "File Attributes", 'I'},
    {SHCNE_UPDATEDIR, "Folder Changed", 'I'},
    {SHCNE_UPDATEITEM, "File Changed", 'I'},
    {SHCNE_SERVERDISCONNECT, "Server Disconnected", 'A'},
    {SHCNE_RENAMEFOLDER, "Folder Renamed", 'I'},
};

const EventRow* FindEvent(quint32 id) {
    for (const EventRow& row : kEvents)
        if (row.id == id)
            return &row;
    return nullptr;
}

// The events "-*" switches off: those that are INFORMATION by default.
bool IsFileOrFolderEvent(quint32 id) {
    const EventRow* row = FindEvent(id);
    return row && row->level == 'I';
}

// Lower-cases one 16-bit character at a time, so that a text keeps its length and the
// suffix and the path tails are mapped alike.
QString LowerEach(QStringView text) {
    // The buffer can start uninitialized because the loop writes every position.
    QString lower(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        lower[i] = text[i].toLower();
    return lower;
}

bool EndsWithLower(const QString& item, const QString& lowerSuffix) {
    const qsizetype n = lowerSuffix.size();
    // An item shorter than the suffix is compared whole and fails on length. With ".tmp",
    // "/a/B.TMP" is cut to ".TMP" and matches.
    QStringView tail = item.size() <= n ? QStringView(item) : QStringView(item).right(n);
    return LowerEach(tail) == lowerSuffix;
}

QString LevelOfPrefix(QChar prefix, const QString& level) {
    switch (prefix.unicode()) {
    case u'-':
        return {};
    case u'+':
        return QStringLiteral("I");
    case u'!':
        return QStringLiteral("W");
    case u'@':
        return QStringLiteral("A");
    default:
        // An unknown prefix leaves the level as earlier rules made it.
        return level;
    }
}

} // namespace

QString EventName(quint32 eventId) {
    const EventRow* row = FindEvent(eventId);
    return row ? QString::fromLatin1(row->name) : QString();
}

QString DefaultLevel(quint32 eventId) {
    const EventRow* row = FindEvent(eventId);
    return row ? QString(QChar::fromLatin1(row->level)) : QString();
}

QString EventLevel(quint32 eventId, const QString& item1, const QString& item2,
                   const QStringList& rules) {
    QString level = DefaultLevel(eventId);

    // Runs before the loop, so the place of "-*" in the list does not matter: with "+.txt" and
    // "-*", creating "/a/b.txt" is cleared here, then set back to "I".
    if (rules.contains(QStringLiteral("-*")) && IsFileOrFolderEvent(eventId))
        level.clear();

    for (const QString& rule : rules) {
        // A lone prefix has an empty suffix, which would match every item.
        if (rule.size() < 2)
            continue;
        const QString suffix = LowerEach(QStringView(rule).mid(1));
        if (EndsWithLower(item1, suffix))
            level = LevelOfPrefix(rule[0], level);
        if (EndsWithLower(item2, suffix))
            level = LevelOfPrefix(rule[0], level);
    }
    return level;
}

QString FormatEventLine(const QString& level, const QString& name, const QDateTime& localTime,
                        const QString& item1, const QString& item2) {
    QString line;
    line.reserve(level.size() + 21 + name.size() + 4 + item1.size() + 4 + item2.size());
    line += level;
    line += u':';
    line += FormatTimeStamp(localTime);
    line += u' ';
    line += name;
    line += QLatin1String(": => ");
    line += item1;
    if (!item2.isEmpty()) {
        line += QLatin1String(" => ");
        line += item2;
    }
    return line;
}

} // namespace kestro
