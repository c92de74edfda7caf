// Naming and levelling events, the rules, the line format and settings parsing: pure logic.

#include "eventcases.h"
#include "log/logline.h"
#include "log/settingsparse.h"
#include "watch/eventrules.h"

#include <climits>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

// Runs the pure event functions on tables of inputs and compares the strings, lists and numbers
// they return exactly. The shared event cases pass through rule parsing, levelling, naming and
// formatting in one go, while time stamps, icon indexes, the event limit and the rule splitter are
// checked on their own. Every event case is formatted with the one fixed time below, so a logged
// line in the case table has to carry 05.03.2005 14:07:09.
const QDateTime kTime(QDate(2005, 3, 5), QTime(14, 7, 9));

// The line an event gives, or "" when it is not logged.
QString Judge(quint32 id, const QString& item1, const QString& item2, const QStringList& rules) {
    const QString level = EventLevel(id, item1, item2, rules);
    return level.isEmpty() ? QString() : FormatEventLine(level, EventName(id), kTime, item1, item2);
}

class EventTable : public ::testing::TestWithParam<kestro::test::EventCase> {};

TEST_P(EventTable, GivesTheLine) {
    const kestro::test::EventCase& c = GetParam();
    const QStringList rules = ParseExtensionRules(QString::fromUtf8(c.rules));
    // The whole line is compared, so a case with an empty expected line asserts that its rules
    // keep the event out of the log.
    EXPECT_EQ(Judge(c.id, QString::fromUtf8(c.item1), QString::fromUtf8(c.item2), rules),
              QString::fromUtf8(c.line))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventTable, ::testing::ValuesIn(kestro::test::kEventCases),
    kestro::test::EventCaseName<::testing::TestParamInfo<kestro::test::EventCase>>);

TEST(LineFormat, PadsEveryFieldButTheYear) {
    const QDateTime t(QDate(2005, 1, 5), QTime(9, 7, 3));
    EXPECT_EQ(FormatStartLine(t), "I:05.01.2005 09:07:03 Kestro started.");
    const QString line = FormatEventLine("W", "File Created", t, "/x", {});
    // The level and its colon take two characters; the stamp after them has 10 for the date, 1
    // space and 8 for the time, 19 in all.
    EXPECT_EQ(line.mid(2, 19), "05.01.2005 09:07:03");
    EXPECT_EQ(DisplayText(line), line.mid(2));
    // Two-digit fields at their widest, a year below 1000 and one past 9999.
    EXPECT_EQ(FormatTimeStamp(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))),
              "31.12.1999 23:59:59");
    // A short year is filled with zeros to four digits, but a longer one is not cut, so the next
    // stamp has 20 characters instead of 19.
    EXPECT_EQ(FormatTimeStamp(QDateTime(QDate(987, 10, 20), QTime(0, 0, 0))),
              "20.10.0987 00:00:00");
    EXPECT_EQ(FormatTimeStamp(QDateTime(QDate(12345, 6, 7), QTime(1, 2, 3))),
              "07.06.12345 01:02:03");
}

TEST(LineFormat, IconsByFirstLetter) {
    EXPECT_EQ(LevelIconIndex("I:x"), 0);
    EXPECT_EQ(LevelIconIndex("W:x"), 1);
    EXPECT_EQ(LevelIconIndex("A:x"), 2);
    EXPECT_EQ(LevelIconIndex("a:x"), 0); // exact, case-sensitive
    EXPECT_EQ(LevelIconIndex(""), 0);
    // Text shorter than the two-character prefix has to give an empty string.
    EXPECT_EQ(DisplayText("A"), "");
}

struct MaxCase {
    const char* stored;
    int result;
};

class MaxEventsText : public ::testing::TestWithParam<MaxCase> {};

TEST_P(MaxEventsText, Parses) {
    EXPECT_EQ(ParseMaxEvents(QString::fromUtf8(GetParam().stored)), GetParam().result)
        << GetParam().stored;
}

// Leading white space and a plus sign are accepted and reading stops at the first other character,
// so "12abc" gives 12. Text without digits, zero and negative numbers fall back to 10. Anything
// above INT_MAX is clamped, not wrapped: 2147483648 gives 2147483647.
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

class RuleText : public ::testing::TestWithParam<RulesCase> {};

TEST_P(RuleText, Splits) {
    EXPECT_EQ(ParseExtensionRules(QString::fromUtf8(GetParam().text)), GetParam().rules)
        << GetParam().text;
}

// Parts are trimmed at their ends but keep inner spaces and case, and an empty part between commas
// stays as an empty rule. One empty part at the very end is dropped: "a,," splits into "a", "" and
// "", and gives "a" and "".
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

} // namespace
