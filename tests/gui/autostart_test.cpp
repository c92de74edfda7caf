// Start at Login: the autostart entry written and removed by the command, its Exec line read
// back as a desktop reads it, and the folders it cannot carry.

#include "guitestutil.h"

#include "app/autostart.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <unistd.h>

namespace {

// An Exec value as freedesktop.org's Desktop Entry format has a desktop read it: the string value's
// escapes first, then the arguments, quoted or not, then "%%".
QStringList ReadExec(const QString& value) {
    // The first pass undoes the string value's escapes, the second splits the result into
    // arguments. An escaped quote needs both: \\" in the entry becomes \" here, and the second
    // pass then reads it as a plain quote inside the argument.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            text += next == u's'   ? QChar(u' ')
                    : next == u'n' ? QChar(u'\n')
                    : next == u't' ? QChar(u'\t')
                    : next == u'r' ? QChar(u'\r')
                                   : next;
        } else {
            text += value[i];
        }
    }
    QStringList args;
    QString arg;
    // Tells an empty argument from no argument: arg is empty in both cases, so its length cannot
    // decide.
    bool inArg = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            // Set at the opening quote, so that "" yields an empty argument.
            inArg = true;
            // Starts past the opening quote and stops on the closing one, which the outer loop's
            // step then skips. Spaces in between belong to the argument; without a closing quote
            // it runs to the end of the text.
            for (++i; i < text.size() && text[i] != u'"'; ++i) {
                if (text[i] == u'\\' && i + 1 < text.size())
                    ++i;
                arg += text[i];
            }
        } else if (c == u' ') {
            // A run of spaces adds nothing, since inArg is already false at the second one.
            if (inArg)
                args << arg;
            arg.clear();
            inArg = false;
        } else {
            inArg = true;
            arg += c;
        }
    }
    // The last argument has no space after it to end it.
    if (inArg)
        args << arg;
    for (QString& a : args)
        a.replace("%%", "%");
    return args;
}

// Returns the raw value with its escapes intact, as ReadExec expects. Without an Exec line the
// result is empty and ReadExec gives no arguments.
QString ExecLine(const QString& entry) {
    for (const QString& line : entry.split(u'\n'))
        if (line.startsWith("Exec="))
            return line.mid(5);
    return {};
}

TEST(Autostart, ExecArgumentsAreQuotedAsTheDesktopReadsThem) {
    // A backslash is doubled once for the quotes and once more for the string value, so one in the
    // folder name becomes four in the entry. A percent sign is doubled without needing quotes.
    const struct {
        QString argument;
        QString quoted; // empty: only read back
    } cases[] = {
        {"/home/ana/Projects", "/home/ana/Projects"},
        {"/home/ana/My Files", "\"/home/ana/My Files\""},
        {"/x/\"quoted\"", "\"/x/\\\\\"quoted\\\\\"\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/100%", "/x/100%%"},
        {"/x/$HOME `id`", ""},
        {"/x/it's ~ <a>|b&c;d*e?f#g(h)", ""},
        {"/x/\u00e9\u4e2d", "/x/\u00e9\u4e2d"},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        QString quoted;
        QString why;
        ASSERT_TRUE(kestro::QuoteExecArgument(c.argument, &quoted, &why))
            << c.argument.toStdString();
        // The row for the empty argument is compared as well: its expected text is two quote
        // characters, not an empty string.
        if (!c.quoted.isEmpty()) {
            EXPECT_EQ(quoted, c.quoted) << c.argument.toStdString();
        }
        // Read back as part of a whole command line, so an argument that splits at a space or
        // swallows its neighbour shows up as a wrong list.
        EXPECT_EQ(ReadExec("/usr/bin/Kestro --watch " + quoted),
                  QStringList({"/usr/bin/Kestro", "--watch", c.argument}))
            << quoted.toStdString();
    }
}

TEST(Autostart, ALineBreakOrControlCharacterCannotBeCarried) {
    for (const QString& argument :
         {QString("/x/line\nbreak"), QString("/x/cr\rhere"), QString("/x/bell\x07"),
          QString("/x/tab\there"), QString("/x/sep\u2028")}) {
        // A marker value: a refusal must leave the caller's string as it was.
        QString quoted = "untouched";
        QString why;
        EXPECT_FALSE(kestro::QuoteExecArgument(argument, &quoted, &why));
        EXPECT_EQ(quoted, "untouched");
        EXPECT_TRUE(why.contains("line break")) << why.toStdString();
        EXPECT_FALSE(why.contains(u'\n')) << "the name is escaped in the message";
    }
}

class StartAtLogin : public KestroTest {
protected:
    void SetUp() override {
        KestroTest::SetUp();
        ASSERT_TRUE(Start());
    }
    QString EntryPath() const { return m_home.path() + "/.config/autostart/Kestro.desktop"; }
    bool Checked() const {
        // As the menu opens, the item asks whether the entry is there.
        emit ToolsMenu()->aboutToShow();
        const QAction* item = MenuItem(ToolsMenu(), "Start at &Login");
        return item->isCheckable() && item->isChecked();
    }
    // One command does both: it writes the entry when none is there and removes it otherwise, so
    // each test has to know the state it starts from.
    void Toggle() { Frame()->SendMessage(WM_COMMAND, ID_TOOLS_STARTATLOGIN); }
};

TEST_F(StartAtLogin, WritesTheEntryWithTheWatchedFoldersAndRemovesIt) {
    const QString home = m_home.path();
    // The folders are held as file name bytes, hence the encoding. The space in the first one
    // forces quoting.
    m_shell.watchFolders = {QFile::encodeName(home + "/My Files"),
                            QFile::encodeName(home + "/plain")};
    EXPECT_FALSE(Checked());
    Toggle();
    ASSERT_TRUE(QFile::exists(EntryPath()));
    EXPECT_TRUE(Checked());
    EXPECT_TRUE(m_messages.empty());

    const QString entry = QString::fromUtf8(ReadAll(EntryPath()));
    QSettings desktop(EntryPath(), QSettings::IniFormat);
    desktop.beginGroup("Desktop Entry");
    EXPECT_EQ(desktop.value("Type").toString(), "Application");
    EXPECT_EQ(desktop.value("Name").toString(), "Kestro");
    EXPECT_EQ(desktop.value("Icon").toString(), "Kestro");
    EXPECT_EQ(desktop.value("X-GNOME-Autostart-enabled").toString(), "true");
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    // Taken from the file's text because QSettings applies its own rules to backslashes and
    // quotes.
    const QStringList exec = ReadExec(ExecLine(entry));
    // The program plus two pairs of --watch and folder; the indexing below relies on this size.
    ASSERT_EQ(exec.size(), 5) << ExecLine(entry).toStdString();
    EXPECT_EQ(exec[0], QCoreApplication::applicationFilePath());
    EXPECT_TRUE(QFileInfo(exec[0]).isAbsolute());
    EXPECT_EQ(exec.mid(1),
              QStringList({"--watch", home + "/My Files", "--watch", home + "/plain"}));

    Toggle();
    EXPECT_FALSE(QFile::exists(EntryPath()));
    EXPECT_FALSE(Checked());
}

// The entry is UTF-8 text of one line per key: a name that is not valid UTF-8, or that holds
// a line break, has no place in it.
TEST_F(StartAtLogin, AFolderThatCannotBeCarriedIsRefusedAndNothingIsWritten) {
    const struct {
        QByteArray name;
        const char* shown;
    } cases[] = {
        {"two\nlines", "two\\x0alines"},
        {"bad\xff", "bad\\xff"},
        {"cut\xc3", "cut\\xc3"},
    };
    // Each refusal leaves no entry behind, so the next round's toggle again tries to write one.
    for (const auto& c : cases) {
        m_messages.clear();
        // The good folder comes first: one bad name refuses the whole entry instead of being
        // dropped from it.
        m_shell.watchFolders = {QFile::encodeName(m_home.path()) + "/ok",
                                QFile::encodeName(m_home.path()) + "/" + c.name};
        Toggle();
        EXPECT_FALSE(QFile::exists(EntryPath())) << c.shown;
        ASSERT_EQ(m_messages.size(), 1u) << c.shown;
        EXPECT_TRUE(m_messages[0].startsWith("Kestro cannot start at login: "))
            << m_messages[0].toStdString();
        EXPECT_TRUE(m_messages[0].contains(c.shown)) << m_messages[0].toStdString();
        // Also catches a visible leftover under another name.
        EXPECT_TRUE(QDir(m_home.path() + "/.config/autostart").isEmpty());
    }
}

TEST_F(StartAtLogin, FollowsXdgConfigHomeWhenItIsAbsolute) {
    const QString elsewhere = m_home.path() + "/elsewhere";
    qputenv("XDG_CONFIG_HOME", elsewhere.toUtf8());
    EXPECT_EQ(kestro::AutostartFilePath(), elsewhere + "/autostart/Kestro.desktop");
    Toggle();
    EXPECT_TRUE(QFile::exists(elsewhere + "/autostart/Kestro.desktop"));
    // A relative value is ignored and the path falls back to .config in the home folder.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(kestro::AutostartFilePath(), m_home.path() + "/.config/autostart/Kestro.desktop");
    // The environment belongs to the whole process, so the relative value must not outlive the
    // test.
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toUtf8());
}

// A link in the entry's place is replaced, never written through; a folder there is refused.
TEST_F(StartAtLogin, ReplacesALinkAndLeavesAFolderAlone) {
    // Never created, so the link dangles and a plain existence check would miss it. If the file
    // appears later, something wrote through the link.
    const QString target = m_home.path() + "/target.txt";
    QDir().mkpath(QFileInfo(EntryPath()).path());
    ASSERT_TRUE(QFile::link(target, EntryPath()));
    EXPECT_TRUE(Checked()) << "a link there counts as there";
    Toggle();
    EXPECT_FALSE(QFileInfo(EntryPath()).isSymLink()) << "the link is removed";

    ASSERT_TRUE(QFile::link(target, EntryPath()));
    QString why;
    // Called directly because the command would take the link for an entry and remove it.
    ASSERT_TRUE(kestro::SetStartAtLogin(true, "/usr/bin/Kestro", {}, &why)) << why.toStdString();
    EXPECT_FALSE(QFileInfo(EntryPath()).isSymLink()) << "the entry takes the link's place";
    EXPECT_FALSE(QFile::exists(target)) << "nothing is written through the link";

    QFile::remove(EntryPath());
    QDir().mkpath(EntryPath());
    Toggle();
    // The messages are not cleared in this test, so a count of one also shows that the earlier
    // steps reported nothing.
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].contains("is a folder")) << m_messages[0].toStdString();
    EXPECT_TRUE(QFileInfo(EntryPath()).isDir());
}

} // namespace
