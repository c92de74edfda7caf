// The installation, as `cmake --install` makes it into a prefix of the test's own: the program,
// a desktop entry that the desktop's own validator accepts and that names the installed
// program, and a manual page that groff formats without a warning and man shows, naming every
// option the program has.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The result of one finished program; a status of -1 stands for one that did not start or that
// crashed.
struct Ran {
    int status = -1;
    QString out;
    QString err;
};

// Runs a program and blocks until it ends or the time is up. A missing tool is not thrown or
// skipped here: it comes back as a status of -1 with the reason in err, so the caller's check on
// the status fails and can print it.
Ran RunTool(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {-1, {}, program + QStringLiteral(" did not start (is it installed?)")};
    process.waitForFinished(120000);
    // After a crash the exit code means nothing, so -1 takes its place; what the program wrote
    // until then is still returned.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Each test gets a fresh prefix and an installation of its own, so none depends on what another
// left behind.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_prefix.isValid());
        // The command and the build folder are macros set by the build. cmake --install copies
        // what has been built already and builds nothing itself.
        const Ran installed = RunTool(QStringLiteral(CMAKE_COMMAND),
                                      {QStringLiteral("--install"), QStringLiteral(BUILD_DIR),
                                       QStringLiteral("--prefix"), m_prefix.path()});
        // A fatal failure in SetUp keeps the test's body from running, so the tests can take the
        // installed files for granted.
        ASSERT_EQ(installed.status, 0)
            << installed.out.toStdString() << installed.err.toStdString();
    }
    QString Installed(const QString& path) const { return m_prefix.path() + u'/' + path; }

    // Removes the whole installation when the fixture is destroyed.
    QTemporaryDir m_prefix;
};

TEST_F(Install, DesktopEntryIsValidAndStartsTheInstalledProgram) {
    const QString program = Installed(QStringLiteral("bin/Kestro"));
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    const Ran version = RunTool(program, {QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0) << version.err.toStdString();
    EXPECT_TRUE(version.out.contains(QStringLiteral(KESTRO_VERSION))) << version.out.toStdString();

    const QString entry = Installed(QStringLiteral("share/applications/Kestro.desktop"));
    const Ran valid = RunTool(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(valid.status, 0) << valid.err.toStdString();
    // The validator can exit with 0 and still print hints or warnings, so the output has to be
    // empty as well.
    EXPECT_EQ((valid.out + valid.err).toStdString(), "") << "no hint either";

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Whole lines are compared, not parts of them: Exec= must hold exactly the program's absolute
    // path under this prefix, with nothing after it, and the TryExec= line cannot pass for it.
    for (const QString& expected :
         {QStringLiteral("Exec=") + program, QStringLiteral("TryExec=") + program,
          QStringLiteral("Icon=Kestro"), QStringLiteral("Categories=System;Monitor;"),
          // Qt names the window's class after the program (checked under Xvfb too).
          QStringLiteral("StartupWMClass=Kestro"), QStringLiteral("Type=Application")})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
}

// The icon the desktop entry names, in the theme: the SVG, and a bitmap at each size that is
// that size.
TEST_F(Install, IconIsInTheThemeAsSvgAndAtEachBitmapSize) {
    const QString svg = Installed(QStringLiteral("share/icons/hicolor/scalable/apps/Kestro.svg"));
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << svg.toStdString();
    EXPECT_TRUE(file.readAll().contains("<svg"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // One arg() fills both places of %1: 22 gives hicolor/22x22/apps/Kestro.png.
        const QString png =
            Installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/Kestro.png").arg(size));
        QImageReader reader(png);
        // A missing or unreadable file gives an empty format and an invalid size, so it fails here
        // without a check of its own. A 48-pixel picture in the 64x64 folder fails on the size.
        EXPECT_EQ(reader.format(), QByteArray("png")) << png.toStdString();
        EXPECT_EQ(reader.size(), QSize(size, size)) << png.toStdString();
    }
}

TEST_F(Install, ManualPageFormatsCleanlyAndNamesEveryOption) {
    const QString page = Installed(QStringLiteral("share/man/man1/Kestro.1"));
    ASSERT_TRUE(QFileInfo::exists(page));
    // With -z groff formats the page but prints none of it, and -ww turns on all its warnings, so
    // whatever it does print is a complaint.
    const Ran groff =
        RunTool(QStringLiteral("groff"),
                {QStringLiteral("-man"), QStringLiteral("-z"), QStringLiteral("-ww"), page});
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ((groff.out + groff.err).toStdString(), "") << "groff's warnings";

    // A fixed width keeps the line breaks independent of the terminal, and cat as the pager writes
    // the page straight to the output instead of waiting for a key.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
    // With -l man takes the page as a file, so it does not search the manual path, where another
    // copy could be installed.
    const Ran man = RunTool(QStringLiteral("man"), {QStringLiteral("-l"), page}, env);
    ASSERT_EQ(man.status, 0) << man.err.toStdString();
    // Headings start in the first column while man indents the text below them, so the anchor
    // keeps a word such as FILES within a paragraph from counting as its section.
    for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "FILES", "SETTINGS AND RULES",
                                "SIGNALS", "EXIT STATUS", "EXAMPLES"})
        EXPECT_TRUE(man.out.contains(QRegularExpression(QStringLiteral("^%1$").arg(section),
                                                        QRegularExpression::MultilineOption)))
            << section;
    for (const char* text : {"Kestro.1.txt", "Kestro.conf", "MaximumEvents",
                             "SpecialFileExtensions", "SIGTERM", "SIGKILL"})
        EXPECT_TRUE(man.out.contains(QLatin1String(text))) << text;

    // Every option --help lists has its place in the page.
    const Ran help = RunTool(Installed(QStringLiteral("bin/Kestro")), {QStringLiteral("--help")});
    ASSERT_EQ(help.status, 0);
    // Takes the long name at the start of an indented line, after a short one if there is one: "
    // -w, --watch <folder>" would give "--watch", as the name ends at the space.
    const QRegularExpression option(QStringLiteral("^\\s+(?:-\\w, )?(--[\\w-]+)"),
                                    QRegularExpression::MultilineOption);
    int options = 0;
    for (auto it = option.globalMatch(help.out); it.hasNext(); ++options) {
        const QString name = it.next().captured(1);
        EXPECT_TRUE(man.out.contains(name)) << name.toStdString() << " is not in the page";
    }
    // Guards the loop above: if the layout of --help changed so that the pattern matched nothing,
    // no option would be checked and the test would pass.
    EXPECT_GE(options, 4) << help.out.toStdString();
}

} // namespace
