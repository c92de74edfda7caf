#pragma once

#include "eventtable.h"
#include "level.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kestro {

// The rules made ready for matching once, when they are read: each suffix lower-cased and
// looked up by its length, so that an event costs a few lookups however many rules there are.
class RuleSet {
public:
    RuleSet() = default;
    explicit RuleSet(const QStringList& rules);

    // The level the rules give an event, or none when it is not logged. "-*" anywhere
    // silences the events whose default level says so; then every rule whose suffix ends
    // item 1 or item 2 (without regard to case) overwrites the level, the last match winning.
    std::optional<kestro::Level> Level(quint32 eventId, const QString& item1,
                                       const QString& item2) const;
    // The same for an event whose level before the rules is given (the system service's own
    // level for its line) rather than the event table's.
    std::optional<kestro::Level> LevelFrom(std::optional<kestro::Level> given, const QString& item1,
                                           const QString& item2) const;

private:
    // The last rule (by position) that would change the level when this item matches.
    int LastMatch(const QString& item) const;

    bool m_silenceAll = false;
    QHash<QString, int> m_lastBySuffix; // lower-cased suffix -> position of its last rule
    std::vector<QChar> m_prefixes;      // the prefix of the rule at each position
    std::vector<qsizetype> m_lengths;   // the suffix lengths that occur, ascending
};

// The same for rules given as text, prepared for this one event.
std::optional<Level> EventLevel(quint32 eventId, const QString& item1, const QString& item2,
                                const QStringList& rules);

} // namespace kestro
