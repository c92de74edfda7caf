// What the watchers share: paths rewritten when a folder is renamed, the kernel's octal
// escapes, and write sessions.
#include "pathops.h"
#include "writetracker.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace kestro::kernel;

namespace {

// The rows "/a/bc" and "/a/b.c" begin with the same letters as "/a/b" but are other entries, so a
// plain prefix test would move them wrongly. For a path that is not touched, Rebase must return
// false and leave the bytes alone.
TEST(PathOps, RebaseMovesTheFolderAndWhatIsBelowItOnly) {
    const struct {
        const char* path;
        const char* moved; // null: not touched
    } rows[] = {
        {"/a/b", "/x/y"},    {"/a/b/c", "/x/y/c"}, {"/a/b/c/d", "/x/y/c/d"}, {"/a/bc", nullptr},
        {"/a/b.c", nullptr}, {"/a", nullptr},      {"/other/a/b", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        QByteArray path = row.path;
        EXPECT_EQ(Rebase(&path, "/a/b", "/x/y"), row.moved != nullptr);
        EXPECT_EQ(path, row.moved ? QByteArray(row.moved) : QByteArray(row.path));
    }
    // Everything lies below the root folder.
    EXPECT_TRUE(PathWithin("/a", "/"));
    // A folder does not count as lying within itself, though Rebase does move the folder's own
    // path.
    EXPECT_FALSE(PathWithin("/", "/"));
    // The root already ends in a slash, so joining must not give "//a"; an empty name must not
    // leave a slash at the end.
    EXPECT_EQ(JoinPath("/", "a"), "/a");
    EXPECT_EQ(JoinPath("/a", ""), "/a");
}

TEST(PathOps, UnescapeOctalTakesOnlyWholeEscapesOfOneByte) {
    // Backslashes are doubled for C++, so the first text really holds \040, which is octal for 32,
    // a space. \400 would be 256 and does not fit a byte, \04 is a digit short and 8 is no octal
    // digit, so those stay as written.
    const struct {
        QByteArray text;
        QByteArray plain;
    } rows[] = {
        {"/media/my\\040stick", "/media/my stick"},
        {"/a\\011b\\012c\\134d", "/a\tb\nc\\d"},
        {"\\303\\251t\\303\\251", "\xc3\xa9t\xc3\xa9"}, // UTF-8 bytes written one by one
        {"/no\\escape", "/no\\escape"},
        {"/short\\04", "/short\\04"},
        {"/ends\\", "/ends\\"},
        {"/too\\400big", "/too\\400big"},
        {"/not\\08octal", "/not\\08octal"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(UnescapeOctal(row.text), row.plain);
    }
}

enum class Step { Wrote, Closed, Forget, Found };

// Found followed by a close gives false, and that close uses up the mark: in the last row the next
// write and close give true again.
TEST(WriteTracker, ACloseAfterWritingIsOneChange) {
    const struct {
        const char* what;
        std::initializer_list<Step> steps;
        std::initializer_list<bool> closes; // what each Closed returns, in turn
    } rows[] = {
        {"one write", {Step::Wrote, Step::Closed}, {true}},
        {"two writes, one close", {Step::Wrote, Step::Wrote, Step::Closed}, {true}},
        {"opened for writing, nothing written", {Step::Closed}, {false}},
        {"a second close of the same session",
         {Step::Wrote, Step::Closed, Step::Closed},
         {true, false}},
        {"deleted before its close", {Step::Wrote, Step::Forget, Step::Closed}, {false}},
        {"found written by a scan, closed later",
         {Step::Found, Step::Wrote, Step::Closed},
         {false}},
        {"a new session after that",
         {Step::Found, Step::Closed, Step::Wrote, Step::Closed},
         {false, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new tracker for each row, since all rows use the same name "f" and would otherwise
        // inherit its state.
        WriteTracker writes;
        std::vector<bool> closes;
        for (const Step step : row.steps) {
            if (step == Step::Wrote)
                writes.Wrote("f");
            else if (step == Step::Closed)
                closes.push_back(writes.Closed("f"));
            else if (step == Step::Forget)
                writes.Forget("f");
            else
                writes.FoundWritten("f");
        }
        EXPECT_EQ(closes, std::vector<bool>(row.closes));
    }
}

// A burst of new folders finds many files written: past the bound the oldest are forgotten,
// and their close counts again.
TEST(WriteTracker, ForgetsTheOldestFoundPastTheBound) {
    WriteTracker writes;
    // The "<=" is meant: it adds the names 0 up to the bound, one more than may be kept, so
    // exactly "0" has to go.
    for (qsizetype i = 0; i <= WriteTracker::kMaxFoundWritten; ++i)
        writes.FoundWritten(QByteArray::number(i));
    writes.ExpireFound();
    writes.Wrote("0");
    EXPECT_TRUE(writes.Closed("0"));
    const QByteArray newest = QByteArray::number(WriteTracker::kMaxFoundWritten);
    // Without this write the close would return false anyway, as for a file with nothing written,
    // and would not show that the newest name is still remembered.
    writes.Wrote(newest);
    EXPECT_FALSE(writes.Closed(newest));
}

} // namespace
