#include "eventrules.h"

#include <algorithm>

namespace kestro {

namespace {

// Lower-cases one 16-bit character at a time, so that a text keeps its length and the
// suffix and the path tails are mapped alike.
QString LowerEach(QStringView text) {
    QString lower(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        lower[i] = text[i].toLower();
    return lower;
}

// The prefix of a rule that keeps an event out of the log; the others give a level.
constexpr char16_t kNotLogged = u'-';

bool ChangesLevel(QChar prefix) {
    return prefix == kNotLogged || Level::OfRulePrefix(prefix);
}

std::optional<Level> LevelOfPrefix(QChar prefix, std::optional<Level> level) {
    if (prefix == kNotLogged)
        return std::nullopt;
    const std::optional<Level> given = Level::OfRulePrefix(prefix);
    return given ? given : level;
}

} // namespace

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

std::optional<Level> RuleSet::Level(quint32 eventId, const QString& item1,
                                    const QString& item2) const {
    return LevelFrom(DefaultLevel(eventId), item1, item2);
}

std::optional<Level> RuleSet::LevelFrom(std::optional<kestro::Level> level, const QString& item1,
                                        const QString& item2) const {
    if (m_silenceAll && level && level->SilencedByStar())
        level.reset();
    const int last = std::max(LastMatch(item1), LastMatch(item2));
    return last < 0 ? level : LevelOfPrefix(m_prefixes[size_t(last)], level);
}

std::optional<Level> EventLevel(quint32 eventId, const QString& item1, const QString& item2,
                                const QStringList& rules) {
    return RuleSet(rules).Level(eventId, item1, item2);
}

} // namespace kestro
