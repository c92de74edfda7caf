// Folders left out of the log: at or below, by whole path components, byte for byte.

#include "changeevents.h"
#include "exclusions.h"

#include <gtest/gtest.h>

using namespace kestro::kernel;

namespace {

// Checks how a list of left-out folders filters a batch of changes. Each row of the table holds
// one change, with its one or two raw paths, and what must be left of it. The parameterized test
// emits that change, applies the exclusions and compares the result, while a last test covers a
// batch of several changes and the root folder.
struct ExcludeCase {
    const char* what;
    quint32 id;
    QByteArray path1;
    QByteArray path2;
    quint32 keptId; // 0: dropped
    const char* keptItem1;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then show the row's name instead of its bytes.
void PrintTo(const ExcludeCase& c, std::ostream* os) {
    *os << c.what;
}

class Exclude : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(Exclude, DropsWhatIsAtOrBelowAndKeepsTheRest) {
    const ExcludeCase& c = GetParam();
    // The trailing slash must not matter: "/srv/data" itself is still dropped. The second folder
    // is not valid UTF-8, so a match made on decoded text could confuse it with "/var/\xff\xfd".
    const Exclusions excluded({"/srv/data/", "/var/\xff\xfe", "/var/log/journal"});
    Changes changes;
    Emit(&changes, c.id, c.path1, c.path2);
    excluded.Apply(&changes);
    if (c.keptId == 0) {
        EXPECT_TRUE(changes.empty());
        return;
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].eventId, c.keptId);
    EXPECT_EQ(changes[0].item1, QString::fromUtf8(c.keptItem1));
    // A second item is expected only if the rename survives as a rename. "renameout" turns into a
    // create of "/srv/a", so its item2 must be empty.
    const bool rename = c.id == c.keptId && !c.path2.isEmpty();
    EXPECT_EQ(changes[0].item2.isEmpty(), !rename);
    EXPECT_TRUE(changes[0].path1.isEmpty()) << "raw paths do not travel further";
}

// The row names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, Exclude,
    ::testing::Values(
        ExcludeCase{"at", SHCNE_RMDIR, "/srv/data", {}, 0, ""},
        ExcludeCase{"below", SHCNE_CREATE, "/srv/data/a.txt", {}, 0, ""},
        ExcludeCase{"deepbelow", SHCNE_UPDATEITEM, "/srv/data/x/y/z", {}, 0, ""},
        ExcludeCase{"sameprefix", SHCNE_CREATE, "/srv/database", {}, SHCNE_CREATE, "/srv/database"},
        ExcludeCase{"shorter", SHCNE_CREATE, "/srv/dat", {}, SHCNE_CREATE, "/srv/dat"},
        ExcludeCase{"parent", SHCNE_UPDATEDIR, "/srv", {}, SHCNE_UPDATEDIR, "/srv"},
        ExcludeCase{"beside", SHCNE_CREATE, "/srv/data2/a", {}, SHCNE_CREATE, "/srv/data2/a"},
        ExcludeCase{"journal", SHCNE_UPDATEITEM, "/var/log/journal/m/system.journal", {}, 0, ""},
        ExcludeCase{"rawbytes", SHCNE_CREATE, "/var/\xff\xfe/a", {}, 0, ""},
        ExcludeCase{
            "otherbytes", SHCNE_CREATE, "/var/\xff\xfd/a", {}, SHCNE_CREATE, "/var/\\xff\\xfd/a"},
        ExcludeCase{"renameout", SHCNE_RENAMEITEM, "/srv/data/a", "/srv/a", SHCNE_CREATE, "/srv/a"},
        ExcludeCase{"renamein", SHCNE_RENAMEITEM, "/srv/a", "/srv/data/a", SHCNE_DELETE, "/srv/a"},
        ExcludeCase{"folderout", SHCNE_RENAMEFOLDER, "/srv/data/d", "/srv/d", SHCNE_MKDIR,
                    "/srv/d"},
        ExcludeCase{"folderin", SHCNE_RENAMEFOLDER, "/srv/d", "/srv/data/d", SHCNE_RMDIR, "/srv/d"},
        ExcludeCase{"renameinside", SHCNE_RENAMEITEM, "/srv/data/a", "/srv/data/b", 0, ""},
        ExcludeCase{"renamebeside", SHCNE_RENAMEITEM, "/srv/a", "/srv/database", SHCNE_RENAMEITEM,
                    "/srv/a"}),
    [](const ::testing::TestParamInfo<ExcludeCase>& p) { return std::string(p.param.what); });

TEST(Exclude, TheRootLeavesOutEverythingAndTheOrderOfTheRestStays) {
    Changes changes;
    Emit(&changes, SHCNE_CREATE, "/a");
    Emit(&changes, SHCNE_CREATE, "/srv/data/x");
    Emit(&changes, SHCNE_DELETE, "/b");
    Exclusions({"/srv/data"}).Apply(&changes);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].item1, "/a");
    EXPECT_EQ(changes[1].item1, "/b");
    // Emit appends, so the two survivors have to go before the next batch.
    changes.clear();
    Emit(&changes, SHCNE_MKDIR, "/c");
    Emit(&changes, SHCNE_RENAMEITEM, "/c/a", "/d");
    // "/" already ends in the separator: a prefix test that added another would look for "//" and
    // drop nothing.
    Exclusions({"/"}).Apply(&changes);
    EXPECT_TRUE(changes.empty());
}

} // namespace
