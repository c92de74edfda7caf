#pragma once

#include "changeevents.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace kestro {

// Name and default level letter of an event id; both empty for an id outside the table
// (combined ids included: the id is compared as a whole).
QString EventName(quint32 eventId);
QString DefaultLevel(quint32 eventId);

// The rules made ready for matching once, when they are read: each suffix lower-cased and
// looked up by its length, so that an event costs a few lookups however many rules there are.
class RuleSet {
public:
    RuleSet() = default;
    explicit RuleSet(const QStringList& rules);

    // The level letter ("I", "W", "A") the rules give an event, or empty when it is not
    // logged. "-*" anywhere silences file and folder events; then every rule whose suffix
    // ends item 1 or item 2 (without regard to case) overwrites the level, the last match
    // winning.
    QString Level(quint32 eventId, const QString& item1, const QString& item2) const;

private:
    // The last rule (by position) that would change the level when this item matches.
    int LastMatch(const QString& item) const;

    bool m_silenceAll = false;
    QHash<QString, int> m_lastBySuffix; // lower-cased suffix -> position of its last rule
    std::vector<QChar> m_prefixes;      // the prefix of the rule at each position
    std::vector<qsizetype> m_lengths;   // the suffix lengths that occur, ascending
};

// The same for rules given as text, prepared for this one event.
QString EventLevel(quint32 eventId, const QString& item1, const QString& item2,
                   const QStringList& rules);

// The log line of a logged event, time stamp from the given local time.
QString FormatEventLine(const QString& level, const QString& name, const QDateTime& localTime,
                        const QString& item1, const QString& item2);

} // namespace kestro
