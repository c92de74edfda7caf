// The two settings, read from a real settings file in a temporary HOME.

#include "guitestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    const QByteArray content = ReadAll(path);
    EXPECT_TRUE(content.contains("[Setup]")) << content.constData();
    EXPECT_TRUE(content.contains("MaximumEvents=500")) << content.constData();
}

TEST_F(Settings, AnotherProgramNameHasItsOwnSettings) {
    SetSetting("MaximumEvents", "500");
    m_app->m_pszAppName = "Other";
    m_app->SetRegistryKey("Tobrek\\KESTRO");
    EXPECT_EQ(Doc()->GetMaxEvents(), 1024);
    EXPECT_TRUE(m_app->ProfileFilePath().endsWith("/Tobrek/KESTRO/Other.conf"));
}

TEST_F(Settings, MaximumEventsAsStored) {
    const struct {
        const char* stored; // nullptr: entry absent
        int result;
    } cases[] = {{nullptr, 1024}, {"500", 500}, {"1", 1},
                 {"", 10},        {"0", 10},    {"-3", 10},
                 {"12abc", 12},   {" 7", 7},    {"99999999999", INT_MAX}};
    for (const auto& c : cases) {
        QFile::remove(m_app->ProfileFilePath());
        if (c.stored)
            SetSetting("MaximumEvents", c.stored);
        EXPECT_EQ(Doc()->GetMaxEvents(), c.result) << (c.stored ? c.stored : "absent");
    }
}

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
        WriteSettingsFile(QByteArray("[Setup]\n") + c.line + "\nMaximumEvents=7\n");
        Doc()->LoadExtensionRules();
        EXPECT_EQ(Doc()->m_arrRules, c.rules) << c.line;
        EXPECT_EQ(Doc()->GetMaxEvents(), 7) << "a change by hand applies at the next use";
    }
}

// A settings file that is not a regular file of a sane size counts as absent: reading it
// neither waits (a named pipe) nor fills memory (/dev/zero), writing through it is refused and
// leaves it as it was, and a regular file in its place applies at the next read.
TEST_F(Settings, OnlyARegularFileOfASaneSizeIsRead) {
    const QString path = m_app->ProfileFilePath();
    const QByteArray name = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray big = "[Setup]\nMaximumEvents=7\n" + QByteArray(1 << 20, ';') + "\n";
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"named pipe", [&] { return ::mkfifo(name.constData(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return ::symlink("/dev/zero", name.constData()) == 0; }},
        {"folder", [&] { return QDir().mkdir(path); }},
        {"over 1 MiB", [&] { return WriteSettingsFile(big), true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        ASSERT_TRUE(c.make());
        EXPECT_EQ(Doc()->GetMaxEvents(), 1024);
        struct stat before {};
        ASSERT_EQ(::lstat(name.constData(), &before), 0);
        EXPECT_FALSE(m_app->WriteProfileString("Setup", "MaximumEvents", "5"));
        struct stat after {};
        ASSERT_EQ(::lstat(name.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(Doc()->GetMaxEvents(), 1024);

        QFile::remove(path);
        QDir().rmdir(path);
        WriteSettingsFile("[Setup]\nMaximumEvents=7\n");
        EXPECT_EQ(Doc()->GetMaxEvents(), 7);
    }
    // The file already read, and kept open, grows past the limit.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(big);
    file.close();
    EXPECT_EQ(Doc()->GetMaxEvents(), 1024);
}

} // namespace
