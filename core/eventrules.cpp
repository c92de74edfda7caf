#include "eventrules.h"

#include "logline.h"

#include <algorithm>

namespace kestro {

namespace {

struct EventRow {
    quint32 id;
    const char* name;
    char level;
};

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
    QString lower(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        lower[i] = text[i].toLower();
    return lower;
}

bool ChangesLevel(QChar prefix) {
    return prefix == u'-' || prefix == u'+' || prefix == u'!' || prefix == u'@';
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

// Applied one after the other, each matching rule with a known prefix overwrites the level
// and the others leave it as it is: the result is the prefix of the last such rule that
// matches either item. So only that last rule per suffix is kept.
RuleSet::RuleSet(const QStringList& rules) {
    m_silenceAll = rules.contains(QStringLiteral("-*"));
    m_prefixes.reserve(size_t(rules.size()));
    for (const QString& rule : rules) {
        const int position = int(m_prefixes.size());
        m_prefixes.push_back(rule.isEmpty() ? QChar() : rule[0]);
        if (rule.size() < 2 || !ChangesLevel(rule[0]))
            continue;
        const QString suffix = LowerEach(QStringView(rule).mid(1));
        if (!m_lastBySuffix.contains(suffix))
            m_lengths.push_back(suffix.size());
        m_lastBySuffix.insert(suffix, position);
    }
    std::sort(m_lengths.begin(), m_lengths.end());
}

int RuleSet::LastMatch(const QString& item) const {
    if (m_lastBySuffix.isEmpty() || item.isEmpty())
        return -1;
    const QString lower = LowerEach(item);
    int last = -1;
    for (const qsizetype length : m_lengths) {
        if (length > lower.size())
            break;
        // A view of the tail as a key, without copying it.
        const QString tail =
            QString::fromRawData(lower.constData() + lower.size() - length, length);
        const auto found = m_lastBySuffix.constFind(tail);
        if (found != m_lastBySuffix.cend())
            last = std::max(last, *found);
    }
    return last;
}

QString RuleSet::Level(quint32 eventId, const QString& item1, const QString& item2) const {
    QString level = DefaultLevel(eventId);
    if (m_silenceAll && IsFileOrFolderEvent(eventId))
        level.clear();
    const int last = std::max(LastMatch(item1), LastMatch(item2));
    return last < 0 ? level : LevelOfPrefix(m_prefixes[size_t(last)], level);
}

QString EventLevel(quint32 eventId, const QString& item1, const QString& item2,
                   const QStringList& rules) {
    return RuleSet(rules).Level(eventId, item1, item2);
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
