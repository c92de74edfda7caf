/*
 * Checks that kestro::PathToText shows a path on one line, writing control characters,
 * backslashes, Unicode line separators and invalid UTF-8 as \x and two hex digits per byte. One
 * table serves both tests: the first passes each row's bytes, the second passes the same path
 * decoded to a QString.
 */
#include "pathtext.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

struct Row {
    const char* what;
    QByteArray bytes;
    QString text;
};

class PathToTextTable : public ::testing::TestWithParam<Row> {};

TEST_P(PathToTextTable, EscapesWhatCouldBreakALine) {
    EXPECT_EQ(kestro::PathToText(GetParam().bytes), GetParam().text);
}

// The expected texts are raw strings, so their backslashes are literal. The U+0085 input is split
// in two because \x85b would be read as a single hex escape.
const Row kRows[] = {
    {"plain", "/home/x/a.txt", u"/home/x/a.txt"_qs},
    {"newline", "/t/a\nb", uR"(/t/a\x0ab)"_qs},
    {"carriage return and line feed", "/t/a\r\n", uR"(/t/a\x0d\x0a)"_qs},
    {"tab", "/t/a\tb", uR"(/t/a\x09b)"_qs},
    {"escape sequence", "/t/\x1b[2J", uR"(/t/\x1b[2J)"_qs},
    {"delete", "/t/\x7f", uR"(/t/\x7f)"_qs},
    {"backslash, so that an escape cannot be imitated", "/t/a\\x0a", uR"(/t/a\x5cx0a)"_qs},
    {"arrow stays", "/t/a => b", u"/t/a => b"_qs},
    {"valid non-ASCII", "/t/\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", u"/t/\u00e4\u20ac\U0001F600"_qs},
    {"lone continuation byte", "/t/\x80x", uR"(/t/\x80x)"_qs},
    {"truncated sequence at the end", "/t/\xe2\x82", uR"(/t/\xe2\x82)"_qs},
    {"overlong slash", "/t/\xc0\xaf", uR"(/t/\xc0\xaf)"_qs},
    {"encoded surrogate", "/t/\xed\xa0\x80", uR"(/t/\xed\xa0\x80)"_qs},
    {"beyond U+10FFFF", "/t/\xf4\x90\x80\x80", uR"(/t/\xf4\x90\x80\x80)"_qs},
    {"next line U+0085",
     "/t/a\xc2\x85"
     "b",
     uR"(/t/a\xc2\x85b)"_qs},
    {"line separator U+2028", "/t/a\xe2\x80\xa8", uR"(/t/a\xe2\x80\xa8)"_qs},
    {"paragraph separator U+2029", "/t/a\xe2\x80\xa9", uR"(/t/a\xe2\x80\xa9)"_qs},
    {"right-to-left override", "/t/\xe2\x80\xaetxt.exe", uR"(/t/\xe2\x80\xaetxt.exe)"_qs},
    {"empty", "", QString()},
};

// Test names may not hold spaces, so the row's index is used and not its description; inserting a
// row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, PathToTextTable, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::to_string(row.index); });

// A path the program holds as text is escaped as the bytes it names on disk, exactly as the
// kernel's bytes are; rows whose bytes no text can hold are left to the table above.
TEST(PathToText, ATextPathIsEscapedAsItsBytes) {
    for (const Row& row : kRows) {
        const QString held = QFile::decodeName(row.bytes);
        // A lone 0x80, for instance, is no valid UTF-8 and does not survive decoding and encoding,
        // so its row is passed over.
        if (QFile::encodeName(held) == row.bytes) {
            EXPECT_EQ(kestro::PathToText(held), row.text) << row.what;
        }
    }
}

} // namespace
