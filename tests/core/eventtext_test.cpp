// The alert bubble's HTML and the details dialog's texts, from a row's display text.

#include "eventtext.h"

#include <gtest/gtest.h>

namespace {

// Exactly the 19 characters of a stamp, without the blank that follows it in a row, so the cases
// below add that blank themselves.
const QString kStamp = QStringLiteral("05.03.2005 14:07:09");

// The frame around a bubble's text, kept here so that the cases state only what lies inside the
// paragraph.
QString Html(const QString& inner) {
    return QStringLiteral("<html><body><p>") + inner + QStringLiteral("</p></body></html>");
}

// One row of the bubble table. The name becomes part of the test's name, so GoogleTest wants it
// unique and made of letters, digits and underscores.
struct BubbleCase {
    const char* name;
    QString displayText;
    QString html;
};
// Shows the row's name in place of its long texts.
void PrintTo(const BubbleCase& c, std::ostream* os) {
    *os << c.name;
}

class BubbleHtmlTest : public ::testing::TestWithParam<BubbleCase> {};

TEST_P(BubbleHtmlTest, BreaksAfterTheStampAndBeforeEveryArrow) {
    EXPECT_EQ(kestro::BubbleHtml(GetParam().displayText), GetParam().html);
}

// After the stamp comes a break, and an "=>" followed by a blank starts a new line, losing a blank
// in front of it. With an empty first item, "=>  => /home/new", the first of the two blanks stays
// with its arrow and the second gives way to the break. The display text does not tell a path's
// own arrow from a separator, so "/tmp/a => b.exe" is broken too. Text shorter than a stamp counts
// wholly as the stamp and still gets its break.
INSTANTIATE_TEST_SUITE_P(
    Table, BubbleHtmlTest,
    ::testing::Values(
        BubbleCase{"OneItem", kStamp + " Media Inserted: => \\Storage Card",
                   Html(kStamp + "<br>Media Inserted:<br>=&gt; \\Storage Card")},
        BubbleCase{"TwoItems", kStamp + " File Renamed: => /home/a.txt => /home/b.exe",
                   Html(kStamp + "<br>File Renamed:<br>=&gt; /home/a.txt<br>=&gt; /home/b.exe")},
        BubbleCase{"EmptyFirstItem", kStamp + " Folder Renamed: =>  => /home/new",
                   Html(kStamp + "<br>Folder Renamed:<br>=&gt; <br>=&gt; /home/new")},
        BubbleCase{"EmptyOnlyItem", kStamp + " Drive Added: => ",
                   Html(kStamp + "<br>Drive Added:<br>=&gt; ")},
        BubbleCase{"PathWithBlankArrow", kStamp + " File Created: => /tmp/a => b.exe",
                   Html(kStamp + "<br>File Created:<br>=&gt; /tmp/a<br>=&gt; b.exe")},
        BubbleCase{"PathWithBareArrow", kStamp + " File Created: => /tmp/a=> b.exe",
                   Html(kStamp + "<br>File Created:<br>=&gt; /tmp/a<br>=&gt; b.exe")},
        BubbleCase{"ArrowWithoutBlankAfterIsText", kStamp + " File Created: => /tmp/a=>b",
                   Html(kStamp + "<br>File Created:<br>=&gt; /tmp/a=&gt;b")},
        // Markup in a file name stays text: no tag, link or entity of its own reaches the
        // notification, and an escaped-looking name is not decoded.
        BubbleCase{"AmpersandAndAngles",
                   kStamp + " File Created: => /tmp/R&D <b>x</b> <a href='u'>&gt;",
                   Html(kStamp + "<br>File Created:<br>=&gt; /tmp/R&amp;D &lt;b&gt;x&lt;/b&gt; "
                                 "&lt;a href='u'&gt;&amp;gt;")},
        BubbleCase{"Quotes", kStamp + " File Created: => /tmp/say \"hi\"",
                   Html(kStamp + "<br>File Created:<br>=&gt; /tmp/say &quot;hi&quot;")},
        BubbleCase{"EscapedArrowIsNoArrow", kStamp + " File Created: => /tmp/=&gt; x",
                   Html(kStamp + "<br>File Created:<br>=&gt; /tmp/=&amp;gt; x")},
        BubbleCase{"NoItem", kStamp + " Kestro started.", Html(kStamp + "<br>Kestro started.")},
        BubbleCase{"ShorterThanStamp", "05.03.<", Html("05.03.&lt;<br>")}),
    [](const ::testing::TestParamInfo<BubbleCase>& row) { return std::string(row.param.name); });

// One row of the details table: a display text and the two parts it splits into. Line ends in the
// description are CR LF, not LF.
struct DetailsCase {
    const char* name;
    QString displayText;
    QString dateTime;
    QString description;
};
void PrintTo(const DetailsCase& c, std::ostream* os) {
    *os << c.name;
}

class DetailsTextTest : public ::testing::TestWithParam<DetailsCase> {};

// Runs DetailsText without a process; the text with one below it is tested along with the
// process's own lines.
TEST_P(DetailsTextTest, SplitsStampAndPutsEveryPathOnItsOwnLine) {
    const kestro::EventDetailsText details = kestro::DetailsText(GetParam().displayText);
    EXPECT_EQ(details.dateTime, GetParam().dateTime);
    EXPECT_EQ(details.description, GetParam().description);
}

// An arrow with a blank before it is set off by an empty line, while a bare one gets just a line
// break: "/tmp/a=> b" becomes "/tmp/a", CR LF, "=> b". The blank after the stamp belongs to
// neither part, so a stamp with or without it gives an empty description, and text shorter than a
// stamp goes wholly into the date and time.
INSTANTIATE_TEST_SUITE_P(
    Table, DetailsTextTest,
    ::testing::Values(DetailsCase{"StartLine", kStamp + " Kestro started.", kStamp,
                                  "Kestro started."},
                      DetailsCase{"OnePath", kStamp + " File Created: => /home/a.txt", kStamp,
                                  "File Created:\r\n\r\n=> /home/a.txt"},
                      DetailsCase{"TwoPaths", kStamp + " File Renamed: => /home/a => /home/b",
                                  kStamp, "File Renamed:\r\n\r\n=> /home/a\r\n\r\n=> /home/b"},
                      DetailsCase{"BareArrowInPath", kStamp + " File Created: => /tmp/a=> b",
                                  kStamp, "File Created:\r\n\r\n=> /tmp/a\r\n=> b"},
                      // The details show text, not markup: nothing is escaped here.
                      DetailsCase{"MarkupStaysText", kStamp + " File Created: => /tmp/<b>&amp;",
                                  kStamp, "File Created:\r\n\r\n=> /tmp/<b>&amp;"},
                      DetailsCase{"StampAndBlankOnly", kStamp + " ", kStamp, ""},
                      DetailsCase{"StampOnly", kStamp, kStamp, ""},
                      DetailsCase{"Short", "05.03", "05.03", ""}, DetailsCase{"Empty", "", "", ""}),
    [](const ::testing::TestParamInfo<DetailsCase>& row) { return std::string(row.param.name); });

} // namespace
