// The Setup dialog and the rule help, driven through their real widgets: what OK, Cancel and the
// other ways out store, when the new rules and maximum take effect, and the help over Setup.

#include "eventrules.h"
#include "guitestutil.h"
#include "log/setupdlg.h"
#include "res/resource.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

const QString kSection = QStringLiteral("Setup");
const QString kRules = QStringLiteral("SpecialFileExtensions");
const QString kMax = QStringLiteral("MaximumEvents");
const QString kAbsent = QStringLiteral("<absent>");

// Runs action on the first shown modal dialog of type T while trigger runs, and tells whether
// it ran. A dialog of another type that is active meanwhile (Setup under its help) is passed
// over. An action that fails before closing its dialog would hang the test, so the dialog is
// ended for it, with a result that no handler takes for OK.
template <class T>
bool WhileModal(const std::function<void()>& trigger, const std::function<void(T*)>& action) {
    bool ran = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<T*>(CDialog::GetActiveModal());
        if (ran || !dialog || !dialog->GetDialog() || !dialog->GetDialog()->isVisible())
            return;
        ran = true;
        timer.stop();
        action(dialog);
        if (CDialog::GetActiveModal() == dialog && dialog->GetDialog()->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->EndDialog(IDABORT);
        }
    });
    timer.start();
    trigger();
    return ran;
}

QLineEdit* Edit(CDialog* dialog, int id) {
    return qobject_cast<QLineEdit*>(dialog->GetDlgItem(id));
}

QPushButton* Button(CDialog* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->GetDialog()->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces a field's text the way a user does: select all, then type.
void Retype(QLineEdit* edit, const QString& text) {
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

} // namespace

class SetupTest : public KestroTest {
protected:
    // Opens Setup from its command, runs action on it, and tells whether it opened.
    bool RunSetup(const std::function<void(CSetupDlg*)>& action) {
        return WhileModal<CSetupDlg>([this] { Frame()->SendMessage(WM_COMMAND, ID_TOOLS_SETUP); },
                                     action);
    }
    QString Stored(const QString& entry) const {
        return m_app->GetProfileString(kSection, entry, kAbsent);
    }
    QChar LastLevel() const { return Doc()->m_strLastLine.at(0); }
};

// The maximum field shows the maximum in force where none is stored, so that an untouched OK
// keeps it: an empty field stored as typed would read as 10 and cut a 1,024-line log.
TEST_F(SetupTest, FirstOkKeepsTheMaximumInForce) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(Stored(kMax), kAbsent);
    EXPECT_EQ(Doc()->GetMaxEvents(), 1024);

    ASSERT_TRUE(RunSetup([](CSetupDlg* dlg) {
        EXPECT_EQ(Edit(dlg, IDC_EXTENSIONS)->text(), QString());
        EXPECT_EQ(Edit(dlg, IDC_MAXEVENTS)->text(), QStringLiteral("1024"));
        Click(Button(dlg, QDialogButtonBox::Ok));
    }));

    EXPECT_EQ(Stored(kRules), QString());
    EXPECT_EQ(Stored(kMax), QStringLiteral("1024"));
    EXPECT_TRUE(Doc()->m_arrRules.isEmpty());
    EXPECT_EQ(Doc()->GetMaxEvents(), 1024);
    for (int i = 0; i < 20; ++i)
        Log(SHCNE_CREATE, QStringLiteral("/data/file%1").arg(i));
    EXPECT_EQ(Doc()->m_arrLines.size(), 21);
}

// A value stored by hand (or by Setup before it refused one) that asks for no maximum is in
// force as 10: that is what the field shows, and an untouched OK stores it.
TEST_F(SetupTest, StoredMaximumBelowOneShowsTheTenInForce) {
    ASSERT_TRUE(Start());
    for (const QString& stored :
         {QString(), QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("many")}) {
        SetSetting(kMax, stored);
        ASSERT_TRUE(RunSetup([](CSetupDlg* dlg) {
            EXPECT_EQ(Edit(dlg, IDC_MAXEVENTS)->text(), QStringLiteral("10"));
            Click(Button(dlg, QDialogButtonBox::Ok));
        }));
        EXPECT_EQ(Stored(kMax), QStringLiteral("10")) << stored.toStdString();
        EXPECT_TRUE(m_messages.empty()) << "an untouched field is never refused";
    }
}

// An emptied or zero field would be stored as typed and read as 10, cutting a long log to ten
// lines at the next event: OK says why not and leaves the dialog open on the field.
TEST_F(SetupTest, OkRefusesAMaximumBelowOneAndKeepsTheDialogOpen) {
    SetSetting(kMax, QStringLiteral("1024"));
    ASSERT_TRUE(Start());
    for (int i = 0; i < 30; ++i)
        Log(SHCNE_CREATE, QStringLiteral("/data/file%1").arg(i));
    for (const QString& typed : {QString(), QStringLiteral("0"), QStringLiteral("000")}) {
        m_messages.clear();
        ASSERT_TRUE(RunSetup([&](CSetupDlg* dlg) {
            Retype(Edit(dlg, IDC_EXTENSIONS), QStringLiteral("@exe"));
            Retype(Edit(dlg, IDC_MAXEVENTS), typed);
            Click(Button(dlg, QDialogButtonBox::Ok));
            ASSERT_EQ(m_messages.size(), 1u) << typed.toStdString();
            EXPECT_EQ(m_messages.front(),
                      QStringLiteral("Maximum Events must be a number of 1 or more: the log keeps "
                                     "that many of the newest events."));
            EXPECT_EQ(CDialog::GetActiveModal(), dlg) << "still open";
            EXPECT_TRUE(dlg->GetDialog()->isVisible());
            EXPECT_EQ(dlg->GetDialog()->focusWidget(), dlg->GetDlgItem(IDC_MAXEVENTS));
            EXPECT_EQ(Edit(dlg, IDC_MAXEVENTS)->text(), typed) << "as typed, to mend";
            if (typed == QStringLiteral("000")) {
                QTest::keyClicks(Edit(dlg, IDC_MAXEVENTS), QStringLiteral("20"));
                Click(Button(dlg, QDialogButtonBox::Ok));
            } else {
                Click(Button(dlg, QDialogButtonBox::Cancel));
            }
        }));
        Log(SHCNE_CREATE, QStringLiteral("/data/next.exe"));
        if (typed != QStringLiteral("000")) {
            EXPECT_EQ(Stored(kMax), QStringLiteral("1024")) << typed.toStdString();
            EXPECT_EQ(Stored(kRules), kAbsent) << "nothing of the refused OK is stored";
            EXPECT_EQ(Doc()->m_arrLines.size(), 32 + (typed.isEmpty() ? 0 : 1));
        }
    }
    EXPECT_EQ(Stored(kMax), QStringLiteral("20")) << "the mended field";
    EXPECT_EQ(Stored(kRules), QStringLiteral("@exe"));
    EXPECT_EQ(Doc()->m_arrLines.size(), 20);
}

// The fields follow the layout's order from the keyboard, then the closing buttons.
TEST_F(SetupTest, TabWalksRulesHelpMaximumThenOkAndCancel) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RunSetup([](CSetupDlg* dlg) {
        const std::vector<QWidget*> expected = {
            dlg->GetDlgItem(IDC_EXTENSIONS), dlg->GetDlgItem(IDC_RULEHELP),
            dlg->GetDlgItem(IDC_MAXEVENTS), Button(dlg, QDialogButtonBox::Ok),
            Button(dlg, QDialogButtonBox::Cancel)};
        std::vector<QWidget*> chain;
        QWidget* w = expected.front();
        do {
            if (w->focusPolicy() & Qt::TabFocus)
                chain.push_back(w);
            w = w->nextInFocusChain();
        } while (w != expected.front() && chain.size() < 10);
        EXPECT_EQ(chain, expected);
        Click(Button(dlg, QDialogButtonBox::Cancel));
    }));
}

TEST_F(SetupTest, OkStoresAsTypedAndTheNextEventIsJudgedAndTrimmedByTheNewSettings) {
    ASSERT_TRUE(Start());
    // More lines than the new maximum, so that the trimming shows.
    for (int i = 0; i < 505; ++i)
        Log(SHCNE_CREATE, QStringLiteral("/data/file%1.exe").arg(i));
    ASSERT_EQ(Doc()->m_arrLines.size(), 506);
    EXPECT_EQ(LastLevel(), u'I');

    ASSERT_TRUE(RunSetup([](CSetupDlg* dlg) {
        QTest::keyClicks(Edit(dlg, IDC_EXTENSIONS), QStringLiteral("+psw,@exe"));
        Retype(Edit(dlg, IDC_MAXEVENTS), QStringLiteral("500"));
        Click(Button(dlg, QDialogButtonBox::Ok));
    }));

    EXPECT_EQ(Stored(kRules), QStringLiteral("+psw,@exe"));
    EXPECT_EQ(Stored(kMax), QStringLiteral("500"));
    EXPECT_EQ(Doc()->m_arrRules, (QStringList{QStringLiteral("+psw"), QStringLiteral("@exe")}));
    // Closing the dialog drops nothing; the next line does.
    EXPECT_EQ(Doc()->m_arrLines.size(), 506);
    EXPECT_EQ(Rows().size(), 506);

    Log(SHCNE_CREATE, QStringLiteral("/data/setup.EXE"));
    EXPECT_EQ(LastLevel(), u'A');
    EXPECT_EQ(Doc()->m_arrLines.size(), 500);
    EXPECT_EQ(Rows().size(), 500);
    EXPECT_EQ(Doc()->m_arrLines.last(), Doc()->m_strLastLine);
    EXPECT_EQ(m_shell.bubbles.size(), 1u);

    Log(SHCNE_DELETE, QStringLiteral("/data/mail.psw"));
    EXPECT_EQ(LastLevel(), u'I');
    EXPECT_EQ(Doc()->m_arrLines.size(), 500);
}

// Every way out but OK leaves the store and the rules alone. The stored rule text is changed
// behind the document's back first, so a rebuild of the rules on the way out would show.
class SetupDismissTest : public SetupTest,
                         public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(SetupDismissTest, StoresNothingAndRebuildsNothing) {
    SetSetting(kRules, QStringLiteral("!txt"));
    SetSetting(kMax, QStringLiteral("50"));
    ASSERT_TRUE(Start());
    ASSERT_EQ(Doc()->m_arrRules, QStringList{QStringLiteral("!txt")});
    SetSetting(kRules, QStringLiteral("-*"));

    const int way = GetParam().second;
    ASSERT_TRUE(RunSetup([way](CSetupDlg* dlg) {
        EXPECT_EQ(Edit(dlg, IDC_EXTENSIONS)->text(), QStringLiteral("-*"));
        EXPECT_EQ(Edit(dlg, IDC_MAXEVENTS)->text(), QStringLiteral("50"));
        Retype(Edit(dlg, IDC_EXTENSIONS), QStringLiteral("@doc"));
        Retype(Edit(dlg, IDC_MAXEVENTS), QStringLiteral("3"));
        switch (way) {
        case 0:
            Click(Button(dlg, QDialogButtonBox::Cancel));
            break;
        case 1:
            QTest::keyClick(Edit(dlg, IDC_MAXEVENTS), Qt::Key_Escape);
            break;
        default:
            dlg->GetDialog()->close();
            break;
        }
    }));

    EXPECT_EQ(Stored(kRules), QStringLiteral("-*"));
    EXPECT_EQ(Stored(kMax), QStringLiteral("50"));
    EXPECT_EQ(Doc()->m_arrRules, QStringList{QStringLiteral("!txt")});
    EXPECT_EQ(Doc()->GetMaxEvents(), 50);
    Log(SHCNE_CREATE, QStringLiteral("/data/notes.TXT"));
    EXPECT_EQ(LastLevel(), u'W');
}

INSTANTIATE_TEST_SUITE_P(Ways, SetupDismissTest,
                         ::testing::Values(std::pair{"CancelButton", 0}, std::pair{"Escape", 1},
                                           std::pair{"WindowClose", 2}),
                         [](const auto& row) { return std::string(row.param.first); });

TEST_F(SetupTest, MaximumTakesDigitsOnlyAndRuleBlanksAreStoredAsTyped) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RunSetup([](CSetupDlg* dlg) {
        QTest::keyClicks(Edit(dlg, IDC_EXTENSIONS), QStringLiteral(" +psw , @exe "));
        Retype(Edit(dlg, IDC_MAXEVENTS), QStringLiteral("a5 b-0+x0."));
        EXPECT_EQ(Edit(dlg, IDC_MAXEVENTS)->text(), QStringLiteral("500"));
        Click(Button(dlg, QDialogButtonBox::Ok));
    }));

    EXPECT_EQ(Stored(kRules), QStringLiteral(" +psw , @exe "));
    EXPECT_EQ(Stored(kMax), QStringLiteral("500"));
    EXPECT_EQ(Doc()->m_arrRules, (QStringList{QStringLiteral("+psw"), QStringLiteral("@exe")}));
}

// A value the field could not have taken from the keyboard, put into the file by hand, is
// shown and written back untouched when the user does not change it.
TEST_F(SetupTest, StoredMaximumWithLettersSurvivesAnUntouchedOk) {
    SetSetting(kMax, QStringLiteral("12abc"));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RunSetup([](CSetupDlg* dlg) {
        EXPECT_EQ(Edit(dlg, IDC_MAXEVENTS)->text(), QStringLiteral("12abc"));
        Click(Button(dlg, QDialogButtonBox::Ok));
    }));
    EXPECT_EQ(Stored(kMax), QStringLiteral("12abc"));
    EXPECT_EQ(Doc()->GetMaxEvents(), 12);
}

TEST_F(SetupTest, HelpOpensModallyOverSetupWhichKeepsItsTypedText) {
    ASSERT_TRUE(Start());
    bool helpShown = false;
    ASSERT_TRUE(RunSetup([&helpShown](CSetupDlg* setup) {
        QTest::keyClicks(Edit(setup, IDC_EXTENSIONS), QStringLiteral("-*,+txt"));
        Retype(Edit(setup, IDC_MAXEVENTS), QStringLiteral("77"));

        auto* help = qobject_cast<QPushButton*>(setup->GetDlgItem(IDC_RULEHELP));
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(help->text(), QStringLiteral("?"));
        helpShown = WhileModal<CSfeHelpDlg>(
            [help] { Click(help); },
            [setup](CSfeHelpDlg* dlg) {
                QDialog* page = dlg->GetDialog();
                EXPECT_EQ(page->windowTitle(), QStringLiteral("SFE Help"));
                EXPECT_TRUE(page->isModal());
                EXPECT_EQ(page->parentWidget(), setup->GetDialog()) << "not over Setup";
                EXPECT_TRUE(setup->GetDialog()->isVisible());
                QStringList texts;
                for (QLabel* label : page->findChildren<QLabel*>())
                    texts << label->text();
                EXPECT_EQ(texts,
                          (QStringList{
                              QStringLiteral("Special File Extensions Expression Help:\n\n"
                                             "-*\tDisable logging for all\n\tFile Extensions\n\n"
                                             "-...\tDisable logging for File\n\tExtension ..."),
                              QStringLiteral("+...\tEnable logging for File\n\tExtension ...\n\n"
                                             "!...\tEnable logging + Warning Icon\n\tfor File "
                                             "Extension ...\n\n@...\tEnable logging + Warning "
                                             "Icon\n\t+ Bubble Notification for File\n\t"
                                             "Extension ..."),
                          }));
                EXPECT_EQ(Button(dlg, QDialogButtonBox::Cancel), nullptr)
                    << "a page to read, not to cancel";
                Click(Button(dlg, QDialogButtonBox::Ok));
            });
        EXPECT_EQ(CDialog::GetActiveModal(), setup);
        EXPECT_TRUE(setup->GetDialog()->isVisible());
        EXPECT_EQ(Edit(setup, IDC_EXTENSIONS)->text(), QStringLiteral("-*,+txt"));
        EXPECT_EQ(Edit(setup, IDC_MAXEVENTS)->text(), QStringLiteral("77"));
        Click(Button(setup, QDialogButtonBox::Ok));
    }));
    EXPECT_TRUE(helpShown);
    EXPECT_EQ(Stored(kRules), QStringLiteral("-*,+txt"));
    EXPECT_EQ(Stored(kMax), QStringLiteral("77"));
}

// Where the layout is larger than the screen (here a large font; a high density alike), the
// help lies within the screen's available area and its texts scroll, whole and uncut.
TEST_F(SetupTest, HelpLargerThanTheScreenScrollsWithinIt) {
    ASSERT_TRUE(Start());
    const QFont font = QApplication::font();
    QFont large = font;
    large.setPixelSize(48);
    QApplication::setFont(large);
    bool helpShown = false;
    ASSERT_TRUE(RunSetup([&](CSetupDlg* setup) {
        auto* help = qobject_cast<QPushButton*>(setup->GetDlgItem(IDC_RULEHELP));
        ASSERT_NE(help, nullptr);
        helpShown = WhileModal<CSfeHelpDlg>(
            [help] { Click(help); },
            [](CSfeHelpDlg* dlg) {
                QDialog* page = dlg->GetDialog();
                const QRect available = page->screen()->availableGeometry();
                EXPECT_TRUE(available.contains(page->frameGeometry()))
                    << page->width() << "x" << page->height() << " on " << available.width() << "x"
                    << available.height();
                auto* scroll = page->findChild<QScrollArea*>();
                ASSERT_NE(scroll, nullptr);
                EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
                EXPECT_EQ(scroll->widget()->size(), scroll->widget()->minimumSize())
                    << "the whole layout, not squeezed";
                EXPECT_EQ(page->findChildren<QLabel*>().size(), 2);
                for (QLabel* label : page->findChildren<QLabel*>())
                    EXPECT_TRUE(scroll->widget()->isAncestorOf(label));
                Click(Button(dlg, QDialogButtonBox::Ok));
            });
        Click(Button(setup, QDialogButtonBox::Cancel));
    }));
    QApplication::setFont(font);
    EXPECT_TRUE(helpShown);
}

// The dialog's nested loop keeps handling changes; until OK they meet the rules of before.
TEST_F(SetupTest, ChangeWhileSetupIsOpenIsLoggedUnderTheOldRules) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RunSetup([this](CSetupDlg* dlg) {
        QTest::keyClicks(Edit(dlg, IDC_EXTENSIONS), QStringLiteral("@exe"));
        Log(SHCNE_CREATE, QStringLiteral("/data/tool.exe"));
        EXPECT_EQ(Doc()->m_arrLines.size(), 2);
        EXPECT_EQ(LastLevel(), u'I');
        EXPECT_TRUE(Doc()->m_arrRules.isEmpty());
        Click(Button(dlg, QDialogButtonBox::Ok));
    }));
    Log(SHCNE_CREATE, QStringLiteral("/data/tool.exe"));
    EXPECT_EQ(LastLevel(), u'A');
}
