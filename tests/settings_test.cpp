// The two settings, read from a real settings file in a temporary HOME.

#include "guitestutil.h"

#include <QFile>

namespace {

// Runs the started application against a settings file in the temporary home and checks what the
// document makes of each stored value. A test writes an entry, through SetSetting or as raw file
// text, then asks Doc() for the result. GetMaxEvents takes up a new value by itself, whereas the
// rules reach m_arrRules only through LoadExtensionRules, so that call has to follow each write.
class Settings : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        ASSERT_TRUE(Start());
    }
};

TEST_F(Settings, LiveWhereALinuxUserLooks) {
    SetSetting("MaximumEvents", "500");
    const QString path = m_home.path() + "/.config/Tobrek/KESTRO/Kestro.conf";
    EXPECT_EQ(m_app->ProfileFilePath(), path);
    const QByteArray content = ReadFile(path);
    EXPECT_TRUE(content.contains("[Setup]")) << content.constData();
    EXPECT_TRUE(content.contains("MaximumEvents=500")) << content.constData();
}

// The 500 is stored under the first name, so getting the default 1024 shows that the renamed
// program does not read the old file.
TEST_F(Settings, AnotherProgramNameHasItsOwnSettings) {
    SetSetting("MaximumEvents", "500");
    m_app->m_pszAppName = "Other";
    m_app->SetRegistryKey("Tobrek\\KESTRO");
    EXPECT_EQ(Doc()->GetMaxEvents(), 1024);
    EXPECT_TRUE(m_app->ProfileFilePath().endsWith("/Tobrek/KESTRO/Other.conf"));
}

// An absent entry gives 1024, but one that is present and empty gives 10, as do zero and negative
// numbers. The smallest value kept is 1. Leading digits count, so "12abc" gives 12, and a number
// too large for an int ends at INT_MAX.
TEST_F(Settings, MaximumEventsAsStored) {
    const struct {
        const char* stored; // nullptr: entry absent
        int result;
    } cases[] = {{nullptr, 1024}, {"500", 500}, {"1", 1},
                 {"", 10},        {"0", 10},    {"-3", 10},
                 {"12abc", 12},   {" 7", 7},    {"99999999999", INT_MAX}};
    for (const auto& c : cases) {
        // Starts each case without the previous value; otherwise the absent case could find an
        // entry left in the file.
        QFile::remove(m_app->ProfileFilePath());
        if (c.stored)
            SetSetting("MaximumEvents", c.stored);
        EXPECT_EQ(Doc()->GetMaxEvents(), c.result) << (c.stored ? c.stored : "absent");
    }
}

// Spaces around a rule go and case stays. Empty rules between commas are kept, but an empty last
// piece is dropped: ",," splits into three pieces and gives two empty rules.
TEST_F(Settings, RulesAsStored) {
    const struct {
        const char* stored;
        QStringList rules;
    } cases[] = {{"+psw,@exe", {"+psw", "@exe"}},
                 {" +psw , @exe ", {"+psw", "@exe"}},
                 {"a,,b", {"a", "", "b"}},
                 {"a,", {"a"}},
                 {",,", {"", ""}},
                 {"", {}},
                 {"+MP3", {"+MP3"}},
                 {"@exe", {"@exe"}}};
    for (const auto& c : cases) {
        SetSetting("SpecialFileExtensions", c.stored);
        Doc()->LoadExtensionRules();
        EXPECT_EQ(Doc()->m_arrRules, c.rules) << c.stored;
    }
    // The last case left "@exe" in the list, so an empty list here proves that loading replaces
    // the old rules even when there is no file.
    QFile::remove(m_app->ProfileFilePath());
    Doc()->LoadExtensionRules();
    EXPECT_TRUE(Doc()->m_arrRules.isEmpty());
}

// A user who edits the file by hand writes the rules without quotes; the settings library
// reads commas there as a list, which must still give the rules that were typed.
TEST_F(Settings, HandEditedRulesWithoutQuotes) {
    const struct {
        const char* line;
        QStringList rules;
    } cases[] = {
        {"SpecialFileExtensions=+psw,@exe", {"+psw", "@exe"}},
        {"SpecialFileExtensions=-*, +txt , !log", {"-*", "+txt", "!log"}},
        {"SpecialFileExtensions=a,,b", {"a", "", "b"}},
        {"SpecialFileExtensions=\"+psw,@exe\"", {"+psw", "@exe"}},
        {"SpecialFileExtensions=@exe", {"@exe"}},
        {"SpecialFileExtensions=", {}},
    };
    for (const auto& c : cases) {
        // The second entry shows that an unquoted list, or an empty one, does not disturb the line
        // after it.
        WriteSettingsFile(QByteArray("[Setup]\n") + c.line + "\nMaximumEvents=7\n");
        Doc()->LoadExtensionRules();
        EXPECT_EQ(Doc()->m_arrRules, c.rules) << c.line;
        EXPECT_EQ(Doc()->GetMaxEvents(), 7) << "a change by hand applies at the next use";
    }
}

} // namespace
