/*
 * Answers what a level means from one constant table in which the level's enum value is the row
 * index. Getting a property is a direct index; getting a level back from a letter, prefix, word or
 * icon is a scan that turns the row index into a level. Both directions depend on the rows
 * standing in enum order.
 */
#include "level.h"

#include <iterator>

namespace kestro {

namespace {

struct LevelRow {
    char letter;
    const char* word;
    int iconIndex;
    int severity;
    char rulePrefix;
    bool silencedByStar;
    bool raisesBubble;
};

// One row per Level::Value, in its order.
constexpr LevelRow kLevels[] = {
    // letter, word, icon, severity, rule prefix, "-*" silences, bubble
    {'I', "INFORMATION", 0, 6, '+', true, false},
    {'W', "WARNING", 1, 4, '!', false, false},
    {'A', "ALERT", 2, 1, '@', false, true},
};
// Catches a missing or extra row, but not rows in the wrong order. Alert must stay the last
// enumerator: 2 + 1 gives the three rows.
static_assert(std::size(kLevels) == Level::Alert + 1);

// The first match wins, so a column searched this way needs a different value in each row. The
// prefix '!' matches row 1, which becomes Warning.
template <class Matches> std::optional<Level> Find(Matches matches) {
    for (int i = 0; i < int(std::size(kLevels)); ++i)
        if (matches(kLevels[i]))
            return Level(Level::Value(i));
    return std::nullopt;
}

} // namespace

QChar Level::Letter() const {
    return QChar::fromLatin1(kLevels[m_value].letter);
}

QLatin1String Level::Word() const {
    return QLatin1String(kLevels[m_value].word);
}

int Level::IconIndex() const {
    return kLevels[m_value].iconIndex;
}

int Level::Severity() const {
    return kLevels[m_value].severity;
}

QChar Level::RulePrefix() const {
    return QChar::fromLatin1(kLevels[m_value].rulePrefix);
}

bool Level::SilencedByStar() const {
    return kLevels[m_value].silencedByStar;
}

bool Level::RaisesBubble() const {
    return kLevels[m_value].raisesBubble;
}

std::optional<Level> Level::OfLetter(QChar letter) {
    return Find([letter](const LevelRow& row) { return letter == QLatin1Char(row.letter); });
}

std::optional<Level> Level::OfRulePrefix(QChar prefix) {
    return Find([prefix](const LevelRow& row) { return prefix == QLatin1Char(row.rulePrefix); });
}

std::optional<Level> Level::OfWord(QLatin1String word) {
    return Find([word](const LevelRow& row) { return word == QLatin1String(row.word); });
}

std::optional<Level> Level::OfIconIndex(int index) {
    return Find([index](const LevelRow& row) { return row.iconIndex == index; });
}

} // namespace kestro
