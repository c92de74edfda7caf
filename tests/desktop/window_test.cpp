// The main window, its dialogs, its tray menu and its placement as a desktop user meets them:
// the built program on a 1280x800 X server with a window manager and a tray, driven by keys
// and clicks from outside.

#include "desktopsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A SIGTERM ends the program within 2 s; the sanitizers' build is many times slower.
constexpr int kEndMs = KESTRO_SANITIZED ? 20000 : 2000;
const QRect kScreen(0, 0, 1280, 800);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_session.StartDesktop()) {
            if (m_session.XvfbMissing())
                GTEST_SKIP() << m_session.Why().toStdString();
            FAIL() << m_session.Why().toStdString();
        }
        ASSERT_TRUE(m_session.StartNotificationServer());
    }

    // Started as at login: minimized, once the window manager has it so.
    void Start(const QString& rules = QStringLiteral("@.alert"), const QStringList& env = {}) {
        ASSERT_TRUE(m_session.StartKestro(rules, {}, env)) << m_session.Why().toStdString();
        ASSERT_TRUE(DesktopSession::WaitFor(
            [&] { return m_session.WindowState(m_session.MainWindow()) == "Iconic"; }, 30000));
    }
    void ShowMain() {
        ASSERT_TRUE(m_session.ShowMainWindow()) << "the tray icon did not bring the window up";
    }
    QString WaitForWindow(const QString& title) {
        QString id;
        DesktopSession::WaitFor([&] { return !(id = m_session.VisibleWindow(title)).isEmpty(); },
                                30000);
        return id;
    }
    bool WaitForLog(const QByteArray& text) {
        return DesktopSession::WaitFor([&] { return m_session.ReadLog().contains(text); }, 30000);
    }
    // Logs an alert line and waits until it is logged: its notification has gone out.
    void LogAlert(const QString& name) {
        m_session.Touch(name);
        ASSERT_TRUE(DesktopSession::WaitFor(
            [&] {
                for (const QStringList& call : m_session.ServerCalls())
                    if (call.value(0) == "Notify" && call.value(8).contains(name))
                        return true;
                return false;
            },
            30000))
            << "no notification names " << name.toStdString();
    }
    // Opens and closes the About box: the program has then handled what the window system
    // told it before (the window's new place and size), as a user's later Exit would find.
    void SyncWithTheProgram() {
        m_session.Keys({"alt+t"});
        m_session.Keys({"b"});
        ASSERT_FALSE(WaitForWindow(QStringLiteral("About Kestro")).isEmpty());
        m_session.Keys({"Return"});
        ASSERT_TRUE(DesktopSession::WaitFor(
            [&] { return m_session.VisibleWindow(QStringLiteral("About Kestro")).isEmpty(); },
            30000));
    }
    QString EntryPath() const {
        return m_session.Home() + QStringLiteral("/.config/autostart/Kestro.desktop");
    }

    DesktopSession m_session;
};

// SIGTERM while a dialog of the program is open ends it at once: the dialog closes, the newest
// line is saved, the status is 0.
struct OpenDialog {
    const char* name;
    QStringList keys; // in the shown main window
    const char* title;
};
void PrintTo(const OpenDialog& c, std::ostream* os) {
    *os << c.name;
}

class EndsWithADialogOpen : public WindowTest, public ::testing::WithParamInterface<OpenDialog> {};

TEST_P(EndsWithADialogOpen, OnSigtermSavingTheNewestLine) {
    Start();
    LogAlert(QStringLiteral("newest.alert"));
    ShowMain();
    m_session.Keys(GetParam().keys.mid(0, 1));
    m_session.Keys(GetParam().keys.mid(1));
    ASSERT_FALSE(WaitForWindow(QString::fromLatin1(GetParam().title)).isEmpty())
        << GetParam().title << " did not open";
    EXPECT_FALSE(m_session.ReadLog().contains("newest.alert")) << "not saved before the end";

    qint64 took = 0;
    EXPECT_EQ(m_session.TerminateKestro(kEndMs, &took), 0)
        << "still running (or not cleanly ended) " << took << " ms after SIGTERM; "
        << m_session.KestroStderr().toStdString();
    EXPECT_TRUE(m_session.ReadLog().contains("newest.alert"));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, EndsWithADialogOpen,
    ::testing::Values(OpenDialog{"EventDetails", {"Home", "Return"}, "Event Details"},
                      OpenDialog{"OpenFile", {"ctrl+o"}, "Open"},
                      OpenDialog{"SaveLogAs", {"alt+t", "a"}, "Save As"}),
    [](const ::testing::TestParamInfo<OpenDialog>& row) { return std::string(row.param.name); });

// Centred over the main window with its frame, and kept on the screen where that would leave
// it; closed through its OK button.
TEST_F(WindowTest, AboutBoxIsCentredOverTheMainWindow) {
    Start();
    ShowMain();
    const QString main = m_session.MainWindow();
    for (const QPoint& at : {QPoint(-1, -1), QPoint(200, 560)}) {
        if (at.x() >= 0) {
            m_session.Run("xdotool", {"windowmove", "--sync", main, QString::number(at.x()),
                                      QString::number(at.y())});
            m_session.Run("xdotool", {"windowactivate", "--sync", main});
        }
        m_session.Keys({"alt+t"});
        m_session.Keys({"b"});
        const QString about = WaitForWindow(QStringLiteral("About Kestro"));
        ASSERT_FALSE(about.isEmpty());
        const QRect box = m_session.FrameGeometry(about);
        const QRect owner = m_session.FrameGeometry(main);
        if (kScreen.contains(owner.center() + QPoint(box.width() / 2, box.height() / 2))) {
            EXPECT_LE(std::abs(box.center().x() - owner.center().x()), 10)
                << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
            EXPECT_LE(std::abs(box.center().y() - owner.center().y()), 10)
                << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        }
        EXPECT_TRUE(kScreen.contains(box))
            << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        m_session.Keys({"Return"});
        EXPECT_TRUE(DesktopSession::WaitFor(
            [&] { return m_session.VisibleWindow(QStringLiteral("About Kestro")).isEmpty(); },
            30000));
    }
}

// The screen's text ink: dark pixels.
bool Ink(QRgb pixel) {
    return qGray(pixel) < 110 && std::abs(qRed(pixel) - qBlue(pixel)) < 40;
}

// The rows (top, bottom) of the topmost alert icon (red) inside the area.
std::pair<int, int> AlertRow(const QImage& screen, const QRect& area, int* iconRight) {
    int top = -1;
    int bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool red = false;
        for (int x = area.left(); x < area.left() + 40; ++x) {
            const QRgb p = screen.pixel(x, y);
            if (qRed(p) > 180 && qGreen(p) < 70 && qBlue(p) < 70) {
                red = true;
                *iconRight = std::max(*iconRight, x);
            }
        }
        if (red && top < 0)
            top = y;
        if (!red && top >= 0) {
            bottom = y - 1;
            break;
        }
    }
    return {top, bottom};
}

// The rightmost ink in the rows, right of the icon.
int InkRight(const QImage& screen, std::pair<int, int> rows, int from, int to) {
    for (int x = to; x > from; --x)
        for (int y = rows.first; y <= rows.second; ++y)
            if (Ink(screen.pixel(x, y)))
                return x;
    return from;
}

// Lines of text in the largest white area of the window (an edit): bands of rows with ink.
int TextLines(const QImage& screen, const QRect& window) {
    int lines = 0;
    bool inLine = false;
    for (int y = window.top(); y <= window.bottom(); ++y) {
        int white = 0;
        bool ink = false;
        for (int x = window.left(); x <= window.right(); ++x) {
            const QRgb p = screen.pixel(x, y);
            white += p == qRgb(255, 255, 255);
        }
        if (white < window.width() / 3) {
            inLine = false;
            continue;
        }
        for (int x = window.left(); x <= window.right(); ++x)
            ink = ink || Ink(screen.pixel(x, y));
        if (ink && !inLine)
            ++lines;
        inLine = ink;
    }
    return lines;
}

// The column follows the window: narrow, the line is cut (its ink runs to the edge); wide, the
// whole path shows with room to spare. In the details, a narrow window wraps the path.
TEST_F(WindowTest, LongPathIsReadableInTheListAndWrappedInTheDetails) {
    Start();
    const QString folder = m_session.WatchedFolder() + "/Projects/kestro/documentation/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    LogAlert(QStringLiteral("Projects/kestro/documentation/screenshots/main-window-1280.alert"));
    ShowMain();
    const QString main = m_session.MainWindow();

    const auto measure = [&](int width) {
        m_session.Run("xdotool", {"windowsize", "--sync", main, QString::number(width), "500"});
        DesktopSession::WaitFor([&] { return m_session.ClientGeometry(main).width() == width; },
                                30000);
        DesktopSession::WaitFor([] { return false; }, 500); // repainted
        const QImage screen = m_session.Grab();
        const QRect client = m_session.ClientGeometry(main);
        int iconRight = client.left();
        const auto rows = AlertRow(screen, client, &iconRight);
        EXPECT_GE(rows.first, 0) << "no alert row in the window";
        return std::pair{InkRight(screen, rows, iconRight + 2, client.right() - 1), client.right()};
    };
    const auto [narrowInk, narrowRight] = measure(480);
    const auto [wideInk, wideRight] = measure(1240);
    EXPECT_GE(narrowInk, narrowRight - 30) << "a cut line fills the narrow column";
    EXPECT_LE(wideInk, wideRight - 60) << "the whole line fits the wide column";
    EXPECT_GT(wideInk - narrowInk, 150) << "the wide column shows more of the line";

    m_session.Keys({"Home", "Return"});
    const QString details = WaitForWindow(QStringLiteral("Event Details"));
    ASSERT_FALSE(details.isEmpty());
    m_session.Run("xdotool", {"windowsize", "--sync", details, "360", "420"});
    DesktopSession::WaitFor([] { return false; }, 500);
    const int lines = TextLines(m_session.Grab(), m_session.ClientGeometry(details));
    EXPECT_GE(lines, 4) << "the event's name and the path on three lines or more";
    m_session.Keys({"Escape"});
}

TEST_F(WindowTest, TrayMenuItemsReachTheirHandlers) {
    Start();
    const QString main = m_session.MainWindow();
    // A menu opened while the window manager is still busy with the window just started may
    // close again at once: a menu that is gone half a second later is opened again.
    const auto pick = [&](const QString& key) {
        bool open = false;
        for (int attempt = 0; attempt < 5 && !open; ++attempt) {
            ASSERT_TRUE(m_session.ClickTrayIcon(3));
            const QString popup = m_session.WaitForPopup(10000);
            DesktopSession::WaitFor([] { return false; }, 500);
            open = !popup.isEmpty() && m_session.WaitForPopup(100) == popup;
        }
        ASSERT_TRUE(open) << "no tray menu";
        m_session.Keys({key});
    };

    pick("l"); // Start at Login
    ASSERT_TRUE(DesktopSession::WaitFor([&] { return QFile::exists(EntryPath()); }, 30000));
    QSettings entry(EntryPath(), QSettings::IniFormat);
    const QString exec = entry.value("Desktop Entry/Exec").toString();
    EXPECT_EQ(exec, QStringLiteral(KESTRO_PROGRAM) + " --watch " + m_session.WatchedFolder());
    pick("l");
    EXPECT_TRUE(DesktopSession::WaitFor([&] { return !QFile::exists(EntryPath()); }, 30000));

    pick("t"); // Setup
    ASSERT_FALSE(WaitForWindow(QStringLiteral("Kestro Options")).isEmpty());
    m_session.Keys({"Escape"});
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.VisibleWindow(QStringLiteral("Kestro Options")).isEmpty(); },
        30000));

    LogAlert(QStringLiteral("unsaved.alert"));
    ASSERT_FALSE(m_session.ReadLog().contains("unsaved.alert"));
    pick("s"); // Save Log
    EXPECT_TRUE(WaitForLog("unsaved.alert"));

    ASSERT_EQ(m_session.WindowState(main), "Iconic");
    pick("h"); // Show Kestro
    EXPECT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.WindowState(main) == "Normal" && m_session.ActiveWindow() == main; },
        30000));

    pick("x"); // Exit ...
    qint64 took = 0;
    EXPECT_EQ(m_session.TerminateKestro(30000, &took), 0) << "Exit ended it: " << took << " ms";
    EXPECT_TRUE(m_session.MainWindow().isEmpty());
}

// Activating the alert notification (a click on it, its default action) brings the window
// to the front.
TEST_F(WindowTest, ActivatedNotificationBringsTheWindowToTheFront) {
    Start();
    LogAlert(QStringLiteral("look.alert"));
    const QString main = m_session.MainWindow();
    ASSERT_EQ(m_session.WindowState(main), "Iconic");
    QString id;
    for (const QStringList& call : m_session.ServerCalls())
        if (call.value(0) == "Notify")
            id = call.value(1);
    ASSERT_TRUE(m_session.InvokeNotificationAction(id, QStringLiteral("default")));
    EXPECT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.WindowState(main) == "Normal" && m_session.ActiveWindow() == main; },
        30000))
        << m_session.WindowState(main).toStdString();
}

// Size and place are kept from one run to the next; a window minimized while maximized comes
// back maximized from the tray.
TEST_F(WindowTest, PlacementIsKeptBetweenRuns) {
    Start();
    ShowMain();
    QString main = m_session.MainWindow();
    EXPECT_EQ(m_session.ClientGeometry(main).size(), QSize(900, 500)) << "a typical line fits";
    m_session.Run("xdotool", {"windowsize", "--sync", main, "700", "420"});
    m_session.Run("xdotool", {"windowmove", "--sync", main, "120", "90"});
    DesktopSession::WaitFor(
        [&] { return m_session.ClientGeometry(main).size() == QSize(700, 420); }, 30000);
    const QRect moved = m_session.ClientGeometry(main);
    SyncWithTheProgram();
    ASSERT_EQ(m_session.TerminateKestro(30000), 0);

    Start();
    ShowMain();
    main = m_session.MainWindow();
    EXPECT_TRUE(
        DesktopSession::WaitFor([&] { return m_session.ClientGeometry(main) == moved; }, 30000));

    // Maximized by a double click on its title bar, minimized by the window manager.
    const QRect frame = m_session.FrameGeometry(main);
    m_session.Run("xdotool", {"mousemove", QString::number(frame.center().x()),
                              QString::number(frame.top() + 8), "click", "--repeat", "2", "1"});
    ASSERT_TRUE(DesktopSession::WaitFor([&] { return m_session.Maximized(main); }, 30000));
    m_session.Run("xdotool", {"windowminimize", main});
    ASSERT_TRUE(
        DesktopSession::WaitFor([&] { return m_session.WindowState(main) == "Iconic"; }, 30000));
    // Now and then the first click on the tray icon after the window manager iconified the
    // window never reaches the program (seen under Xvfb); a user clicks again, and so does this.
    bool back = false;
    for (int attempt = 0; attempt < 5 && !back; ++attempt) {
        ASSERT_TRUE(m_session.ClickTrayIcon());
        back = DesktopSession::WaitFor([&] { return m_session.WindowState(main) == "Normal"; },
                                       attempt < 4 ? 3000 : 30000);
    }
    ASSERT_TRUE(back);
    EXPECT_TRUE(DesktopSession::WaitFor([&] { return m_session.Maximized(main); }, 30000));
}

// The disc of the program's icon in the tray (its dark blue), as the screen shows it.
QRect TrayIconDisc(const QImage& screen, const QRect& slot) {
    QRect disc;
    for (int y = slot.top(); y <= slot.bottom(); ++y)
        for (int x = slot.left(); x <= slot.right(); ++x) {
            const QRgb p = screen.pixel(x, y);
            if (qBlue(p) > qRed(p) + 50 && qBlue(p) > qGreen(p) + 30)
                disc |= QRect(x, y, 1, 1);
        }
    return disc;
}

// At each density the tray icon keeps its round shape and every dialog lies within the
// screen's area for windows (the rule help scrolls where it would not fit).
class DensityTest : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DensityTest, TrayIconIsRoundAndDialogsLieWithinTheScreen) {
    Start(QStringLiteral("@.alert"), {QStringLiteral("QT_SCALE_FACTOR=") + GetParam()});
    QString icon;
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] { return !(icon = m_session.TrayIconWindow()).isEmpty(); }, 30000));
    const QRect slot = m_session.ClientGeometry(icon);
    QRect disc;
    DesktopSession::WaitFor(
        [&] {
            disc = TrayIconDisc(m_session.Grab(), slot);
            return disc.width() >= 10;
        },
        10000);
    EXPECT_GE(disc.width(), 10) << "no icon in the tray's slot";
    EXPECT_LE(std::abs(disc.width() - disc.height()), 2)
        << "the disc is " << disc.width() << "x" << disc.height() << " in a slot of "
        << slot.width() << "x" << slot.height();

    const QRect area = m_session.WorkArea();
    ASSERT_TRUE(area.isValid());
    LogAlert(QStringLiteral("first.alert")); // a row for Home to go to
    ShowMain();
    const auto closed = [&](const QString& title) {
        return DesktopSession::WaitFor([&] { return m_session.VisibleWindow(title).isEmpty(); },
                                       30000);
    };
    const auto within = [&](const QString& title) {
        const QString window = WaitForWindow(title);
        if (window.isEmpty())
            return ::testing::AssertionFailure() << title.toStdString() << " did not open";
        // Shown, the window manager may still move it into place.
        QRect frame;
        if (DesktopSession::WaitFor(
                [&] { return area.contains(frame = m_session.FrameGeometry(window)); }, 3000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << title.toStdString() << " at " << frame.x() << "," << frame.y() << " "
               << frame.width() << "x" << frame.height() << " beyond " << area.width() << "x"
               << area.height();
    };
    m_session.Keys({"Home", "Return"});
    EXPECT_TRUE(within(QStringLiteral("Event Details")));
    const QString details = m_session.VisibleWindow(QStringLiteral("Event Details"));
    ASSERT_TRUE(
        DesktopSession::WaitFor([&] { return m_session.ActiveWindow() == details; }, 30000));
    m_session.Keys({"Return"}); // OK
    ASSERT_TRUE(closed(QStringLiteral("Event Details")));
    m_session.Keys({"alt+t"});
    m_session.Keys({"t"});
    EXPECT_TRUE(within(QStringLiteral("Kestro Options")));
    m_session.Keys({"Tab", "space"}); // "?", next to the rules
    EXPECT_TRUE(within(QStringLiteral("SFE Help")));
    m_session.Keys({"Escape"});
    ASSERT_TRUE(closed(QStringLiteral("SFE Help")));
    m_session.Keys({"Escape"});
    ASSERT_TRUE(closed(QStringLiteral("Kestro Options")));
    m_session.Keys({"alt+t"});
    m_session.Keys({"b"});
    EXPECT_TRUE(within(QStringLiteral("About Kestro")));
    m_session.Keys({"Return"});
    EXPECT_TRUE(closed(QStringLiteral("About Kestro")));
}

INSTANTIATE_TEST_SUITE_P(Scales, DensityTest, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return std::string("Scale") + row.param;
                         });

// At twice the density the window still fits an 800-pixel-high screen.
TEST_F(WindowTest, HighDensityWindowFitsTheScreen) {
    Start(QStringLiteral("@.alert"), {QStringLiteral("QT_SCALE_FACTOR=2")});
    ShowMain();
    const QRect frame = m_session.FrameGeometry(m_session.MainWindow());
    EXPECT_TRUE(kScreen.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_GT(frame.width(), 1000) << "twice the logical size, within the screen";
    m_session.Screenshot(QStringLiteral(SCREENSHOT_DIR "/screenshot-scale2.png"));
}

// The name typed into the real Save Log As dialog gets the suffix before anyone is asked: the
// question is about the file that is written, No brings the dialog back, Yes keeps what the
// file held as name.1.txt.
TEST_F(WindowTest, SaveAsAsksAboutTheNameItWrites) {
    const QString mylog = m_session.Home() + "/Documents/mylog.txt";
    const QString kept = m_session.Home() + "/Documents/mylog.1.txt";
    {
        QFile file(mylog);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier\r\n");
    }
    Start();
    LogAlert(QStringLiteral("one.alert"));
    ShowMain();
    const QString main = m_session.MainWindow();
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Return until the dialog takes it: the first may only close the name's completion list.
    const auto accept = [&](const QString& dialog) {
        QElapsedTimer sinceReturn;
        return DesktopSession::WaitFor(
            [&] {
                if (m_session.VisibleWindow(QStringLiteral("Save As")) != dialog)
                    return true;
                if ((!sinceReturn.isValid() || sinceReturn.elapsed() > 3000) &&
                    m_session.ActiveWindow() == dialog) {
                    m_session.Keys({"Return"});
                    sinceReturn.restart();
                }
                return false;
            },
            60000);
    };
    // The question: a message box of the program's, titled as its main window is.
    const auto question = [&] {
        QString box;
        DesktopSession::WaitFor(
            [&] {
                for (const QString& id : m_session.VisibleWindows(QStringLiteral("Kestro")))
                    if (id != main && m_session.ActiveWindow() == id)
                        box = id;
                return !box.isEmpty();
            },
            20000);
        return box;
    };

    m_session.Keys({"alt+t"});
    m_session.Keys({"a"});
    QString dialog = WaitForWindow(QStringLiteral("Save As"));
    ASSERT_FALSE(dialog.isEmpty());
    m_session.Type(QStringLiteral("mylog"));
    ASSERT_TRUE(accept(dialog));
    ASSERT_FALSE(question().isEmpty()) << "no question before mylog.txt was replaced";
    EXPECT_EQ(read(mylog), "earlier\r\n");
    m_session.Keys({"alt+n"});

    dialog = WaitForWindow(QStringLiteral("Save As"));
    ASSERT_FALSE(dialog.isEmpty()) << "No brings the dialog back";
    ASSERT_TRUE(accept(dialog)); // at the name given
    ASSERT_FALSE(question().isEmpty());
    EXPECT_EQ(read(mylog), "earlier\r\n");
    EXPECT_FALSE(QFile::exists(kept));
    m_session.Keys({"alt+y"});

    EXPECT_TRUE(DesktopSession::WaitFor([&] { return read(mylog).contains("one.alert"); }, 30000))
        << read(mylog).toStdString();
    EXPECT_EQ(read(kept), "earlier\r\n");
    EXPECT_FALSE(QFile::exists(mylog + ".txt"));
}

// Rows come in above the newest: until the user moves the selection the keys start from the
// newest row, and once they have, from where they put it.
TEST_F(WindowTest, KeysStartAtTheNewestRowUntilTheUserMovesTheSelection) {
    Start();
    for (const char* name : {"one.alert", "two.alert", "three.alert"})
        LogAlert(QString::fromLatin1(name));
    ShowMain();
    // Ctrl+C, and what another program then reads from the clipboard.
    QString copied;
    const auto copy = [&](const std::function<bool(const QString&)>& expected) {
        m_session.Keys({"ctrl+c"});
        return DesktopSession::WaitFor([&] { return expected(copied = m_session.Clipboard()); },
                                       15000);
    };
    EXPECT_TRUE(copy([](const QString& text) { return text.endsWith("three.alert"); }))
        << "copied: \"" << copied.toStdString() << "\"";
    const QString newest = copied;

    m_session.Keys({"Down"});
    ASSERT_TRUE(copy([&](const QString& text) { return !text.isEmpty() && text != newest; }))
        << "Down left the newest row; copied: \"" << copied.toStdString() << "\"";
    LogAlert(QStringLiteral("four.alert"));
    // Still on the row picked, Up reaches the row above it: the newest of before. Moved on to
    // the new row, or left at its place in the list, it would reach the new row.
    m_session.Keys({"Up"});
    EXPECT_TRUE(copy([&](const QString& text) { return text == newest; }))
        << "copied: \"" << copied.toStdString() << "\"";
}

// The pictures for the documentation, at 1280x800.
TEST_F(WindowTest, Screenshots) {
    Start(QStringLiteral("!.warn,@.alert"));
    const QString folder = m_session.WatchedFolder();
    ASSERT_TRUE(QDir().mkpath(folder + "/Projects/kestro/documentation"));
    m_session.Touch("Projects/notes.warn");
    m_session.Touch("Projects/kestro/documentation/architecture-overview.txt");
    LogAlert(QStringLiteral("Projects/kestro/documentation/release-checklist.alert"));
    ShowMain();
    const auto shot = [&](const char* name) {
        DesktopSession::WaitFor([] { return false; }, 700); // painted
        const QString path = QStringLiteral(SCREENSHOT_DIR "/") + QString::fromLatin1(name);
        EXPECT_TRUE(m_session.Screenshot(path)) << name;
        std::printf("screenshot: %s\n", qPrintable(path));
    };
    shot("screenshot-window.png");

    // The newest line, in a folder watched by now: an alert with a long path.
    LogAlert(QStringLiteral("Projects/kestro/documentation/release-checklist-version-2.alert"));

    m_session.Keys({"Home", "Return"});
    ASSERT_FALSE(WaitForWindow(QStringLiteral("Event Details")).isEmpty());
    shot("screenshot-details.png");
    // OK, the dialog's default button, ends the walk. Keys reach the active window only: a
    // slow build may not have made the dialog active yet, so Return goes again while the dialog
    // is shown and active (never to the list, where it would open the details anew).
    QElapsedTimer sinceReturn;
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] {
            const QString details = m_session.VisibleWindow(QStringLiteral("Event Details"));
            if (details.isEmpty())
                return true;
            if ((!sinceReturn.isValid() || sinceReturn.elapsed() > 3000) &&
                m_session.ActiveWindow() == details) {
                m_session.Keys({"Return"});
                sinceReturn.restart();
            }
            return false;
        },
        60000));

    m_session.Keys({"alt+t"});
    m_session.Keys({"t"});
    ASSERT_FALSE(WaitForWindow(QStringLiteral("Kestro Options")).isEmpty());
    shot("screenshot-setup.png");
    // The rule help, from the button beside the rules.
    m_session.Keys({"Tab", "space"});
    ASSERT_FALSE(WaitForWindow(QStringLiteral("SFE Help")).isEmpty());
    shot("screenshot-rulehelp.png");
    m_session.Keys({"Return"});
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.VisibleWindow(QStringLiteral("SFE Help")).isEmpty(); }, 60000));
    m_session.Keys({"Escape"});
    ASSERT_TRUE(DesktopSession::WaitFor(
        [&] { return m_session.VisibleWindow(QStringLiteral("Kestro Options")).isEmpty(); },
        60000));

    m_session.Keys({"alt+t"});
    m_session.Keys({"b"});
    ASSERT_FALSE(WaitForWindow(QStringLiteral("About Kestro")).isEmpty());
    shot("screenshot-about.png");
    m_session.Keys({"Return"});

    ASSERT_TRUE(m_session.ClickTrayIcon(3));
    ASSERT_FALSE(m_session.WaitForPopup().isEmpty());
    shot("screenshot-traymenu.png");
    m_session.Keys({"Escape"});
}

} // namespace
