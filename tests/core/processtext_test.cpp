// How the window names a process: the list's cell, the tooltip's lines, the details' lines,
// and the details' description with a process below the event's text.

#include "eventtext.h"
#include "processtext.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

using kestro::ProcessFacts;
using State = ProcessFacts::State;

// An ordinary process with its facts filled in and the login user equal to the user. Cases start
// from a copy and change just the fields they are about, so a new fact set here shows up in the
// expected lines of several rows.
ProcessFacts Touch() {
    ProcessFacts p;
    p.pid = 4242;
    p.comm = QStringLiteral("touch");
    p.exe = QStringLiteral("/usr/bin/touch");
    p.uid = 1000;
    p.user = QStringLiteral("ana");
    p.loginUid = 1000;
    p.login = QStringLiteral("ana");
    p.unit = QStringLiteral("session-2.scope");
    return p;
}

// One set of facts and the three texts made from it. The tooltip and the details differ in their
// line ends as well as in their lines.
struct ProcessCase {
    const char* name;
    ProcessFacts facts;
    QString cell;
    QString tip;     // LF between lines
    QString details; // CR LF between lines
};
void PrintTo(const ProcessCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the expected lines as lists and joins them with the line end that each text uses, so the
// rows below need not spell it out. An empty list joins to an empty string, which is how a row
// says that nothing is shown.
ProcessCase Case(const char* name, ProcessFacts facts, QString cell, QStringList tip,
                 QStringList details) {
    return {name, std::move(facts), std::move(cell), tip.join(u'\n'), details.join("\r\n")};
}

// Builds the rows in a function because most of them need a few statements to set up their facts.
std::vector<ProcessCase> Cases() {
    std::vector<ProcessCase> cases;
    cases.push_back(
        Case("LoginUserTheSameIsNotRepeated", Touch(), "touch (4242)",
             {"Process: touch (4242)", "Executable: /usr/bin/touch", "User: ana (1000)"},
             {"Process: touch (4242)", "Executable: /usr/bin/touch", "User: ana (1000)",
              "Unit: session-2.scope"}));
    // User and login user now differ, 0 against 1000, as after sudo. The login user then gets a
    // line in the details but not in the tooltip, which leaves out the unit too.
    ProcessFacts sudo = Touch();
    sudo.uid = 0;
    sudo.user = QStringLiteral("root");
    cases.push_back(Case("LoginUserThatDiffersIsShown", sudo, "touch (4242)",
                         {"Process: touch (4242)", "Executable: /usr/bin/touch", "User: root (0)"},
                         {"Process: touch (4242)", "Executable: /usr/bin/touch", "User: root (0)",
                          "Login user: ana (1000)", "Unit: session-2.scope"}));
    // Without a name the bare id is shown, "1000" and not "(1000)". The login id is set to 1001
    // because an id equal to the user's would not be shown at all. The cleared unit loses its
    // line.
    ProcessFacts unnamed = Touch();
    unnamed.user.clear();
    unnamed.loginUid = 1001;
    unnamed.login.clear();
    unnamed.unit.clear();
    cases.push_back(Case(
        "UsersWithoutANameByTheirIds", unnamed, "touch (4242)",
        {"Process: touch (4242)", "Executable: /usr/bin/touch", "User: 1000"},
        {"Process: touch (4242)", "Executable: /usr/bin/touch", "User: 1000", "Login user: 1001"}));
    // Copied from the row with differing users on purpose: -1 differs from the user id 0 as well,
    // so a plain comparison of the two would show a login user of -1.
    ProcessFacts unset = sudo;
    unset.loginUid = -1;
    unset.login.clear();
    cases.push_back(Case("UnsetLoginUserIsNotShown", unset, "touch (4242)",
                         {"Process: touch (4242)", "Executable: /usr/bin/touch", "User: root (0)"},
                         {"Process: touch (4242)", "Executable: /usr/bin/touch", "User: root (0)",
                          "Unit: session-2.scope"}));
    // Starts from empty facts, so there is no executable, login user or unit, and none of them
    // leaves an empty line behind. The id 0 is set explicitly and is shown as root.
    ProcessFacts kthread;
    kthread.kernelThread = true;
    kthread.pid = 57;
    kthread.comm = QStringLiteral("kworker/u8:2");
    kthread.uid = 0;
    kthread.user = QStringLiteral("root");
    cases.push_back(Case("KernelThreadInBrackets", kthread, "[kworker/u8:2] (57)",
                         {"Process: [kworker/u8:2] (57), a kernel thread", "User: root (0)"},
                         {"Process: [kworker/u8:2] (57), a kernel thread", "User: root (0)"}));
    // With this state the text "ended" stands where the name would be, while the pid and the user
    // id are still shown as far as they are known.
    ProcessFacts ended;
    ended.state = State::Ended;
    ended.pid = 4242;
    ended.uid = 1000;
    cases.push_back(Case("EndedWithWhatThePidfdTold", ended, "ended (4242)",
                         {"Process: ended before it could be read (4242)", "User: 1000"},
                         {"Process: ended before it could be read (4242)", "User: 1000"}));
    // No pid means no parentheses, and no user line appears either: a user id that was not set
    // counts as unknown, not as root's 0.
    ProcessFacts endedBare;
    endedBare.state = State::Ended;
    cases.push_back(Case("EndedWithoutPid", endedBare, "ended",
                         {"Process: ended before it could be read"},
                         {"Process: ended before it could be read"}));
    // The pid 0 must not be shown as a number: the cell reads "outside this namespace" without
    // "(0)".
    ProcessFacts outside;
    outside.state = State::Outside;
    outside.pid = 0; // as the kernel names it: no process of this namespace
    cases.push_back(Case("OutsideThisNamespace", outside, "outside this namespace",
                         {"Process: outside this namespace"}, {"Process: outside this namespace"}));
    cases.push_back(Case("NothingKnownShowsNothing", ProcessFacts(), "", {}, {}));
    // An exec between the change and the read: the name and executable were left unknown.
    ProcessFacts nameless = Touch();
    nameless.comm.clear();
    nameless.exe.clear();
    // The parentheses stay around the pid when there is no name in front, and the executable's
    // line is left out instead of being shown empty.
    cases.push_back(Case("NameNotKnown", nameless, "(4242)",
                         {"Process: (4242)", "User: ana (1000)"},
                         {"Process: (4242)", "User: ana (1000)", "Unit: session-2.scope"}));
    return cases;
}

class ProcessTextTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessTextTest, CellTooltipAndDetails) {
    const ProcessCase& c = GetParam();
    EXPECT_EQ(kestro::ProcessCell(c.facts), c.cell);
    EXPECT_EQ(kestro::ProcessToolTip(c.facts), c.tip);
    EXPECT_EQ(kestro::ProcessDetails(c.facts), c.details);
}

// Cases() returns a temporary vector; ValuesIn copies its rows, so they outlive it.
INSTANTIATE_TEST_SUITE_P(Table, ProcessTextTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ProcessCase>& row) {
                             return std::string(row.param.name);
                         });

const QString kStamp = QStringLiteral("05.03.2005 14:07:09");

// Below the event's text, after an empty line; an arrow in the process's texts is no path's
// and breaks no line.
TEST(DetailsTextWithProcess, FollowsTheEventTextAndKeepsItsOwnArrowsInLine) {
    // Both kinds of arrow that break a line in a path are put into the process's facts, one with a
    // blank before it and one without. They stay in line only if the process's lines are added
    // after the event's text has been broken up.
    ProcessFacts p = Touch();
    p.comm = QStringLiteral("a => b");
    p.exe = QStringLiteral("/tmp/x=> <b>y</b>");
    const kestro::EventDetailsText details =
        kestro::DetailsText(kStamp + " File Renamed: => /home/a => /home/b", &p);
    EXPECT_EQ(details.dateTime, kStamp);
    // One empty line separates the two blocks, and the process's lines follow each other without
    // one. The markup in the executable's name is left as it is, since the details show plain
    // text.
    EXPECT_EQ(details.description,
              "File Renamed:\r\n\r\n=> /home/a\r\n\r\n=> /home/b\r\n\r\n"
              "Process: a => b (4242)\r\nExecutable: /tmp/x=> <b>y</b>\r\nUser: ana (1000)\r\n"
              "Unit: session-2.scope");
    EXPECT_EQ(kestro::DetailsText(kStamp + " Drive Added: => /media/usb", nullptr).description,
              "Drive Added:\r\n\r\n=> /media/usb")
        << "no process, nothing below the event's text";
}

} // namespace
