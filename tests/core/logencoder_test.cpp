// The log's bytes, encoded only where the lines changed, against the whole log encoded anew.

#include "logencoder.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

QByteArray Whole(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

struct Step {
    const char* what;
    std::function<void(QStringList&)> change;
};

// One encoder follows the log through every kind of change a log goes through, and after each
// it gives what encoding the whole log gives.
TEST(LogEncoder, GivesTheWholeLogAfterEveryChange) {
    const Step steps[] = {
        {"first lines",
         [](QStringList& l) {
             l << "I:start"
               << "A:ümlaut ✓ 𝄞"
               << "W:\\x0a escaped";
         }},
        {"nothing changed", [](QStringList&) {}},
        {"appended",
         [](QStringList& l) {
             l << "I:four"
               << "I:five";
         }},
        {"trimmed at the front", [](QStringList& l) { l.removeFirst(); }},
        {"trimmed and appended", [](QStringList& l) { l.removeFirst(), l << "I:six"; }},
        {"a line replaced by an equal text",
         [](QStringList& l) { l[1] = QString(l[1]).append(""); }},
        {"a line changed in place", [](QStringList& l) { l[1][0] = u'W'; }},
        {"a line removed in the middle", [](QStringList& l) { l.removeAt(1); }},
        {"all but the last dropped", [](QStringList& l) { l = QStringList{l.last()}; }},
        {"cleared", [](QStringList& l) { l.clear(); }},
        {"started again", [](QStringList& l) { l << "I:again"; }},
        {"replaced wholly",
         [](QStringList& l) {
             l = QStringList{"I:x", "I:y"};
         }},
    };
    kestro::LogEncoder encoder;
    QStringList lines;
    for (const Step& step : steps) {
        step.change(lines);
        EXPECT_EQ(encoder.Encode(lines), Whole(lines)) << step.what;
    }
}

// A long log trimmed line by line, as a full log is at every event.
TEST(LogEncoder, FollowsAFullLogThroughABurst) {
    kestro::LogEncoder encoder;
    QStringList lines;
    for (int i = 0; i < 3000; ++i) {
        if (lines.size() >= 1024)
            lines.removeFirst();
        lines << QStringLiteral("I:16.12.2026 20:00:00 File Created: => /tmp/f%1").arg(i);
        if (i % 10 == 9) {
            ASSERT_EQ(encoder.Encode(lines), Whole(lines)) << i;
        }
    }
}

} // namespace
