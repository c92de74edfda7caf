// Naming and levelling events, the rules, the line format and settings parsing: pure logic.

#include "eventcases.h"
#include "eventrules.h"
#include "logline.h"
#include "logrecord.h"
#include "settingsparse.h"

#include <climits>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

// The time of the events Judge builds, fixed so that a line depends on nothing but its case. Day,
// month, minute and second are below 10, so missing padding would show: 05.03.2005 14:07:09.
const QDateTime kTime(QDate(2005, 3, 5), QTime(14, 7, 9));

// The line an event gives, or "" when it is not logged.
QString Judge(quint32 id, const QString& item1, const QString& item2, const QStringList& rules) {
    const std::optional<Level> level = EventLevel(id, item1, item2, rules);
    return level ? LogRecord::Event(*level, kTime, id, item1, item2).line : QString();
}

// A level as its letter, "" for none, as the rules are written down.
QString Letter(std::optional<Level> level) {
    return level ? QString(level->Letter()) : QString();
}

// Runs once per row of kEventCases. A row goes through rule parsing, levelling and line formatting
// together, so a failure here can come from any of the three; the tests further down take them
// apart.
class EventTable : public ::testing::TestWithParam<kestro::test::EventCase> {};

TEST_P(EventTable, GivesTheLine) {
    const kestro::test::EventCase& c = GetParam();
    // The rules start as text, as they would be stored, and not as a ready list, so the split is
    // part of what a row checks.
    const QStringList rules = ParseExtensionRules(QString::fromUtf8(c.rules));
    EXPECT_EQ(Judge(c.id, QString::fromUtf8(c.item1), QString::fromUtf8(c.item2), rules),
              QString::fromUtf8(c.line))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventTable, ::testing::ValuesIn(kestro::test::kEventCases),
    kestro::test::EventCaseName<::testing::TestParamInfo<kestro::test::EventCase>>);

TEST(LineFormat, PadsEveryFieldButTheYear) {
    const QDateTime t(QDate(2005, 1, 5), QTime(9, 7, 3));
    EXPECT_EQ(LogRecord::Start(t).line, "I:05.01.2005 09:07:03 Kestro started.");
    const QString line = LogRecord::Event(Level::Warning, t, SHCNE_CREATE, "/x", {}).line;
    // Column 0 holds the level's letter and column 1 the colon, so the stamp is the 19 characters
    // from column 2 on. DisplayText drops the same two columns.
    EXPECT_EQ(line.mid(2, 19), "05.01.2005 09:07:03");
    EXPECT_EQ(DisplayText(line), line.mid(2));
    // Two-digit fields at their widest, a year below 1000 and one past 9999.
    EXPECT_EQ(FormatTimeStamp(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))),
              "31.12.1999 23:59:59");
    // A year is padded to four digits but not cut to them: 987 gives "0987", while 12345 keeps its
    // five digits and makes the stamp 20 characters long.
    EXPECT_EQ(FormatTimeStamp(QDateTime(QDate(987, 10, 20), QTime(0, 0, 0))),
              "20.10.0987 00:00:00");
    EXPECT_EQ(FormatTimeStamp(QDateTime(QDate(12345, 6, 7), QTime(1, 2, 3))),
              "07.06.12345 01:02:03");
}

// Icon 0 belongs to Information and is also the fallback: an unknown letter or an empty line gets
// it too. A line shorter than its two-character prefix has an empty display text.
TEST(LineFormat, IconsByFirstLetter) {
    EXPECT_EQ(LineLevel("I:x").IconIndex(), 0);
    EXPECT_EQ(LineLevel("W:x").IconIndex(), 1);
    EXPECT_EQ(LineLevel("A:x").IconIndex(), 2);
    EXPECT_EQ(LineLevel("a:x").IconIndex(), 0); // exact, case-sensitive
    EXPECT_EQ(LineLevel("").IconIndex(), 0);
    EXPECT_EQ(DisplayText("A"), "");
}

// Each level is found again by its letter, its rule prefix and its icon, and by nothing that
// another level has: a row added with a letter, prefix or icon already taken fails here.
TEST(Levels, AreFoundByEachOfTheirKeysAlone) {
    // Written out by hand: a level that is missing from this array is not checked by the loop
    // below.
    const Level all[] = {Level::Information, Level::Warning, Level::Alert};
    for (const Level level : all) {
        EXPECT_EQ(Level::OfLetter(level.Letter()), level) << level.Word().data();
        EXPECT_EQ(Level::OfRulePrefix(level.RulePrefix()), level) << level.Word().data();
        EXPECT_EQ(Level::OfIconIndex(level.IconIndex()), level) << level.Word().data();
        EXPECT_NE(level.RulePrefix(), u'-') << "the prefix that keeps an event out";
    }
    // Near misses: a known letter in lower case, an unused one, the prefix that names no level,
    // the colon that follows the letter in a line, and the null character.
    for (const QChar unknown : {QChar(u'i'), QChar(u'X'), QChar(u'-'), QChar(u':'), QChar()}) {
        EXPECT_FALSE(Level::OfLetter(unknown));
        EXPECT_FALSE(Level::OfRulePrefix(unknown));
    }
    // The icons run from 0 to 2, so these are the nearest indexes outside the range on both sides.
    EXPECT_FALSE(Level::OfIconIndex(-1));
    EXPECT_FALSE(Level::OfIconIndex(3));
}

struct MaxCase {
    const char* stored;
    int result;
};
// GoogleTest finds this overload by the argument's type and uses it to show the parameter; without
// it a failure would print the struct as raw bytes.
void PrintTo(const MaxCase& c, std::ostream* os) {
    *os << '"' << c.stored << "\" -> " << c.result;
}

class MaxEventsText : public ::testing::TestWithParam<MaxCase> {};

TEST_P(MaxEventsText, Parses) {
    EXPECT_EQ(ParseMaxEvents(QString::fromUtf8(GetParam().stored)), GetParam().result)
        << GetParam().stored;
}

// The text is read as a leading number: blanks, a sign, then digits up to the first other
// character, so "12abc" gives 12. No digits or a value below 1 gives the default 10. Too large a
// value is held at INT_MAX instead of wrapping: "2147483648" is one above it and gives 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Settings, MaxEventsText,
    ::testing::Values(MaxCase{"1024", 1024}, MaxCase{"500", 500}, MaxCase{"1", 1}, MaxCase{"", 10},
                      MaxCase{"0", 10}, MaxCase{"-3", 10}, MaxCase{"12abc", 12}, MaxCase{" 7", 7},
                      MaxCase{"\t+8", 8}, MaxCase{"abc", 10}, MaxCase{"2147483647", INT_MAX},
                      MaxCase{"2147483648", INT_MAX}, MaxCase{"99999999999999999999999", INT_MAX},
                      MaxCase{"-99999999999999999999", 10}));

struct RulesCase {
    const char* text;
    QStringList rules;
};
void PrintTo(const RulesCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class RuleText : public ::testing::TestWithParam<RulesCase> {};

TEST_P(RuleText, Splits) {
    EXPECT_EQ(ParseExtensionRules(QString::fromUtf8(GetParam().text)), GetParam().rules)
        << GetParam().text;
}

// Blanks around a part go, blanks and case inside it stay. An empty part is kept as an empty rule
// unless it is the last one: "a,,b" gives three rules, "a,," gives "a" and "", "," gives one empty
// rule and "" gives none.
INSTANTIATE_TEST_SUITE_P(Settings, RuleText,
                         ::testing::Values(RulesCase{"+psw,@exe", {"+psw", "@exe"}},
                                           RulesCase{" +psw , @exe ", {"+psw", "@exe"}},
                                           RulesCase{"-*,+txt", {"-*", "+txt"}},
                                           RulesCase{"a,,b", {"a", "", "b"}},
                                           RulesCase{"a, ,b", {"a", "", "b"}},
                                           RulesCase{",a", {"", "a"}}, RulesCase{"a,", {"a"}},
                                           RulesCase{"a,,", {"a", ""}}, RulesCase{",,", {"", ""}},
                                           RulesCase{",", {""}}, RulesCase{" ", {}},
                                           RulesCase{"", {}}, RulesCase{"+MP3", {"+MP3"}},
                                           RulesCase{"+my file", {"+my file"}}));

// The rules as they read: each in turn, a match of either item overwriting the level.
QString LevelRuleByRule(quint32 id, const QString& item1, const QString& item2,
                        const QStringList& rules) {
    // The default comes from DefaultLevel, so the comparison below tests how rules change a level,
    // not whether the default itself is right. "-*" is looked for before the loop, wherever it
    // stands in the list, and clears an Information default but no higher one.
    QString level = Letter(DefaultLevel(id));
    if (rules.contains("-*") && level == "I")
        level.clear();
    for (const QString& rule : rules) {
        // A rule of one character has a prefix but no suffix. Without this check its empty suffix
        // would match any item.
        if (rule.size() < 2)
            continue;
        const QString suffix = rule.mid(1).toLower();
        for (const QString& item : {item1, item2}) {
            // The match is on the end of the text, whatever its case, and needs no dot: for the
            // suffix "txt", the tail "TXT" of "/HOME/A.TXT" is lowered and matches.
            if (!item.right(suffix.size()).toLower().endsWith(suffix) ||
                item.size() < suffix.size())
                continue;
            const QChar p = rule[0];
            // An empty level means the event is not logged, yet a later rule can still set one
            // again. An unknown prefix such as 'x' or '?' leaves the level as it was.
            level = p == '-' ? QString() : p == '+' ? "I" : p == '!' ? "W" : p == '@' ? "A" : level;
        }
    }
    return level;
}

// The prepared rules give what applying them one by one gives: overlapping suffixes, the
// same suffix twice, unknown prefixes, case, "-*" as a suffix of its own, a second item.
TEST(RuleSetMatching, AgreesWithTheRulesTakenOneByOne) {
    // With the third set, a created "/x/setup.exe" becomes Alert by "@exe", is cleared by "-.EXE",
    // stays so at "xexe", whose prefix is unknown, and ends as Warning by "!e".
    const QStringList ruleSets[] = {
        {},
        {"-*", "+txt"},
        {"@exe", "-.EXE", "xexe", "!e"},
        {"+a.txt", "!txt", "@XT", "-t", "?txt", "!", "@"},
        {"-*", "@*"},
        {"+psw", "!PSW", "+psw"},
        {"@\xffname", "!\xFFNAME"},
    };
    const std::pair<QString, QString> items[] = {
        {"/home/a.txt", {}},
        {"/HOME/A.TXT", {}},
        {"/x/setup.exe", {}},
        {"/x/file", "/x/a.txt"},
        {"/x/star*", {}},
        {"t", {}},
        {"", {}},
        {"/x/\xffname", {}},
        {"/x/y.PSW", "/x/y.psw"},
    };
    for (const QStringList& rules : ruleSets) {
        const RuleSet set(rules);
        for (quint32 id : {SHCNE_CREATE, SHCNE_RENAMEITEM, SHCNE_MEDIAINSERTED, SHCNE_UPDATEDIR}) {
            for (const auto& [item1, item2] : items)
                EXPECT_EQ(Letter(set.Level(id, item1, item2)),
                          LevelRuleByRule(id, item1, item2, rules))
                    << rules.join(',').toStdString() << " | " << item1.toStdString() << " | "
                    << item2.toStdString();
        }
    }
}

// A hundred thousand rules are prepared once; an event then still finds the last match.
TEST(RuleSetMatching, ManyRules) {
    QStringList rules;
    // The prefix follows from i % 4: 99999 leaves 3 and gets '@', 4 leaves 0 and gets '-', 6
    // leaves 2 and gets '!'. Since the suffix starts with its dot, ".ext4" does not match a name
    // ending in ".ext14".
    for (int i = 0; i < 100000; ++i)
        rules << QString("%1.ext%2").arg(QChar("-+!@"[i % 4])).arg(i);
    rules << "!log"
          << "+.LOG";
    const RuleSet set(rules);
    EXPECT_EQ(Letter(set.Level(SHCNE_CREATE, "/a/b.ext99999", {})), "A");
    EXPECT_EQ(Letter(set.Level(SHCNE_CREATE, "/a/b.ext4", {})), "");
    EXPECT_EQ(Letter(set.Level(SHCNE_CREATE, "/a/b.EXT6", {})), "W");
    // Both added rules match "b.log" and the later "+.LOG" wins. "blog" has no dot, so "!log"
    // alone matches it. "/a/b" matches no rule and keeps the default level.
    EXPECT_EQ(Letter(set.Level(SHCNE_CREATE, "/a/b.log", {})), "I");
    EXPECT_EQ(Letter(set.Level(SHCNE_CREATE, "/a/blog", {})), "W");
    EXPECT_EQ(Letter(set.Level(SHCNE_CREATE, "/a/b", {})), "I");
}

} // namespace
