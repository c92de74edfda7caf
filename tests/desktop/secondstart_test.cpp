// A second start on a desktop, as a user makes it from the menu while Kestro runs minimized:
// the running program's window comes to the front, and the second start exits with status 0
// without touching the log. The window's class is the one the desktop entry names.

#include "desktopsession.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class SecondStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_session.StartDesktop()) {
            if (m_session.XvfbMissing())
                GTEST_SKIP() << m_session.Why().toStdString();
            FAIL() << m_session.Why().toStdString();
        }
    }

    DesktopSession m_session;
};

TEST_F(SecondStartTest, BringsTheRunningWindowToTheFrontAndExitsZero) {
    ASSERT_TRUE(m_session.StartKestro(QString())) << m_session.Why().toStdString();
    const QString main = m_session.MainWindow();
    ASSERT_TRUE(
        DesktopSession::WaitFor([&] { return m_session.WindowState(main) == "Iconic"; }, 20000))
        << "Kestro starts minimized";
    // StartupWMClass=Kestro in Kestro.desktop: the class Qt gives the window.
    EXPECT_TRUE(
        m_session
            .Run(QStringLiteral("xprop"), {QStringLiteral("-id"), main, QStringLiteral("WM_CLASS")})
            .endsWith(QStringLiteral("\"Kestro\", \"Kestro\"")));
    const QByteArray log = m_session.ReadLog();

    // The shell gives the second start's status after whatever it wrote.
    const QString second = m_session.Run(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("\"$0\" --watch \"$1\" 2>&1; echo \"status $?\""),
         QStringLiteral(KESTRO_PROGRAM), m_session.WatchedFolder()},
        60000);
    EXPECT_TRUE(second.endsWith(QStringLiteral("status 0"))) << second.toStdString();
    EXPECT_TRUE(DesktopSession::WaitFor(
        [&] {
            return m_session.WindowState(main) == "Normal" && m_session.ActiveWindow() == main &&
                   m_session.TopWindow() == main;
        },
        20000))
        << "state " << m_session.WindowState(main).toStdString() << ", active "
        << m_session.ActiveWindow().toStdString() << ", top " << m_session.TopWindow().toStdString()
        << ", main " << main.toStdString();
    EXPECT_EQ(m_session.ReadLog(), log) << "the second start wrote the running one's log";
    EXPECT_EQ(QDir(QFileInfo(m_session.LogFile()).path()).entryList(QDir::Files),
              QStringList{QStringLiteral("Kestro.txt")})
        << "the second start kept a copy of the live log";
}

} // namespace
