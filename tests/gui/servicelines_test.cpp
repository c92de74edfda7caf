// The window for the system service, with the fake shell in its place: its own log, where it
// goes on in the journal, and the service's lines with their own time and level, the user's
// rules on top.

#include "guitestutil.h"

#include <QDir>
#include <QFile>

namespace {

class ServiceLines : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        m_shell.readsService = true;
    }
    static kestro::ServiceStampRef Stamp(const char* level, const QByteArray& cursor,
                                         const QDateTime& time = kLogged) {
        auto stamp = std::make_shared<kestro::ServiceStamp>();
        stamp->time = time;
        stamp->level = level;
        stamp->cursor = cursor;
        return stamp;
    }
    void Post(DWORD eventId, const QString& item, kestro::ServiceStampRef stamp) {
        ASSERT_TRUE(m_shell.PostChange(eventId, item, {}, {}, std::move(stamp)));
        Drain();
    }
    QString SystemLog() const { return m_home.path() + "/Documents/Kestro-system.txt"; }
    // Long before the window handles it: the line must show the service's instant.
    static inline const QDateTime kLogged{QDate(2026, 12, 1), QTime(8, 30, 5)};
};

TEST_F(ServiceLines, GoesOnWhereTheSavedLogEndedInALogOfItsOwn) {
    SetSetting("MaximumEvents", "50");
    WriteSettingsFile("[Service]\nCursor=\"s=abc;i=7\"\n[Setup]\nMaximumEvents=50\n");
    ASSERT_TRUE(Start());
    EXPECT_EQ(m_shell.resumedCursor, "s=abc;i=7");
    EXPECT_EQ(m_shell.resumedNewest, 50);
    const auto resumed = std::find(m_shell.calls.begin(), m_shell.calls.end(), "ResumeService");
    const auto registered = std::find(m_shell.calls.begin(), m_shell.calls.end(), "Register");
    EXPECT_LT(resumed, registered) << "told where to go on before it starts reading";
    EXPECT_TRUE(QFile::exists(SystemLog()));
    EXPECT_FALSE(QFile::exists(LogPath()));
}

TEST_F(ServiceLines, TheServicesTimeAndLevelThenTheUsersRules) {
    SetSetting("SpecialFileExtensions", "!.txt,-.tmp");
    ASSERT_TRUE(Start());
    m_now = QDateTime(QDate(2026, 12, 17), QTime(12, 0, 0));
    Post(0, {}, Stamp("INFORMATION", "c0")); // the service's own start
    Post(SHCNE_CREATE, "/srv/a.dat", Stamp("ALERT", "c1"));
    Post(SHCNE_CREATE, "/srv/b.txt", Stamp("INFORMATION", "c2"));
    Post(SHCNE_CREATE, "/srv/c.tmp", Stamp("ALERT", "c3"));
    Post(SHCNE_UPDATEDIR, "/", Stamp("WARNING", "c4"));
    const QStringList lines = Doc()->m_arrLines.mid(1); // after the window's own start line
    EXPECT_EQ(lines, (QStringList{"I:01.12.2026 08:30:05 Kestro started.",
                                  "A:01.12.2026 08:30:05 File Created: => /srv/a.dat",
                                  "W:01.12.2026 08:30:05 File Created: => /srv/b.txt",
                                  "W:01.12.2026 08:30:05 Folder Changed: => /"}));
    ASSERT_EQ(m_shell.bubbles.size(), 1u) << "the ALERT line raises the bubble";
}

// The cursor goes into the settings with the save, not with every line, and names the newest
// line the file holds.
TEST_F(ServiceLines, TheCursorIsWrittenWithTheSave) {
    ASSERT_TRUE(Start());
    const QString settings = m_app->ProfileFilePath();
    for (int i = 1; i <= 8; ++i)
        Post(SHCNE_CREATE, "/f" + QString::number(i),
             Stamp("INFORMATION", "c" + QByteArray::number(i)));
    EXPECT_FALSE(ReadAll(settings).contains("Cursor=")) << "no save yet";
    Post(SHCNE_CREATE, "/f9", Stamp("INFORMATION", "c9")); // the tenth line: saved
    EXPECT_TRUE(ReadAll(SystemLog()).contains("/f9"));
    EXPECT_TRUE(ReadAll(settings).contains("Cursor=c9")) << ReadAll(settings).constData();

    // In a burst, the settings file is written at most once a second; the newest saved line's
    // cursor follows a moment after the burst.
    for (int i = 10; i <= 19; ++i)
        Post(SHCNE_CREATE, "/f" + QString::number(i),
             Stamp("INFORMATION", "c" + QByteArray::number(i)));
    EXPECT_TRUE(ReadAll(SystemLog()).contains("/f19"));
    EXPECT_TRUE(WaitFor([&] { return ReadAll(settings).contains("Cursor=c19"); }))
        << ReadAll(settings).constData();
}

} // namespace
