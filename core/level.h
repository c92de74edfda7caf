#pragma once

#include <QChar>
#include <QLatin1String>
#include <optional>

namespace kestro {

// How much a logged event matters. All the program knows of a level is its row in one table
// (level.cpp): the letter a log line starts with, its word, the list's icon, the system log's
// severity, the rule prefix that gives it, whether "-*" silences the events it is the default
// level of, whether it raises the alert bubble. Every output and view asks the level, never
// the letters.
class Level {
public:
    enum Value : quint8 { Information, Warning, Alert };

    constexpr Level(Value value) : m_value(value) {}

    // 'I', 'W', 'A': what a log line starts with.
    QChar Letter() const;
    // "INFORMATION", "WARNING", "ALERT": JSON, the journal and the details dialog.
    QLatin1String Word() const;
    // The list's image: 0, 1, 2.
    int IconIndex() const;
    // The syslog severity: info (6), warning (4), alert (1). The journal's PRIORITY is the
    // same number by its protocol, so it is not kept apart.
    int Severity() const;
    // '+', '!', '@': the prefix of a rule that gives this level.
    QChar RulePrefix() const;
    // Whether "-*" silences the events whose default level this is (the file and folder
    // events, INFORMATION by default).
    bool SilencedByStar() const;
    // Whether a line of this level raises the alert bubble.
    bool RaisesBubble() const;

    // The level of a line's letter, of a rule's prefix, of a list image; none for anything
    // else (exact, case-sensitive).
    static std::optional<Level> OfLetter(QChar letter);
    static std::optional<Level> OfRulePrefix(QChar prefix);
    static std::optional<Level> OfIconIndex(int index);
    // The level of its word, as JSON and the journal carry it (exact, case-sensitive).
    static std::optional<Level> OfWord(QLatin1String word);

    friend constexpr bool operator==(Level a, Level b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

} // namespace kestro
