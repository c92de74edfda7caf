#pragma once

// A started program in the test's own process: the application object, the fake shell, a
// temporary HOME with its settings and Documents folder, and answers for the questions the
// framework asks.

#include "afxdlg.h"
#include "app/kestroapp.h"
#include "app/kestroframe.h"
#include "fakeshell.h"
#include "log/kestrodoc.h"
#include "res/resource.h"
#include "testfiles.h"
#include "watch/kestroview.h"

#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class QAction;
class QMenu;

// A menu's item texts, top first, a separator as "-".
QStringList MenuTexts(QMenu* menu);
// The menu's item with this text (what stands before a key shown after a tab); null if none.
QAction* MenuItem(QMenu* menu, const QString& text);

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

class KestroTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // InitInstance with these command-line arguments.
    bool Start(const QStringList& arguments = {});

    CKestroDoc* Doc() const;
    CKestroView* View() const;
    CFrameWnd* Frame() const;
    QMenu* ToolsMenu() const; // the menu bar's only menu
    QStringList Rows() const; // the list's row texts, top first

    QString LogPath() const { return m_home.path() + QStringLiteral("/Documents/Kestro.txt"); }
    // The file as the log writes it: each line and CR LF.
    static QByteArray Records(const QStringList& lines);

    void SetSetting(const QString& entry, const QString& value);
    // Writes the settings file by hand, as a user might edit it.
    void WriteSettingsFile(const QByteArray& content);

    // Handles posted messages until the queue is empty.
    static void Drain();
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
    // Runs action on the next modal dialog once it is open.
    static void OnNextModal(std::function<void(CDialog*)> action);

    // Posts a change through the fake shell and handles it.
    void Log(DWORD eventId, const QString& item1 = {}, const QString& item2 = {});

    QTemporaryDir m_home;
    CFakeShell m_shell;
    std::unique_ptr<CKestroApp> m_app;
    std::deque<int> m_answers;         // message-box answers, front first
    std::vector<QString> m_messages;   // message-box texts, in order
    std::deque<QString> m_fileAnswers; // file-dialog answers ("" cancels)
    QDateTime m_now;                   // the clock; invalid: the real one
};
