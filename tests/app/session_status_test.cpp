// What the state pane and the bus properties say for each published snapshot.
#include "app/session_status.h"

#include <gtest/gtest.h>

namespace {

// Builds session snapshots by hand and compares the status described for them as one whole value,
// so a right text beside a wrong property still fails. Snap fills a snapshot, the table at the end
// pairs it with its expected status, and one parameterised test runs each row. A separate test
// adds the editor's presence.
struct StatusCase {
    // Also the suffix of the test's name, so GoogleTest needs it unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    editor::SessionSnapshot snapshot;
    SessionStatus expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StatusCase.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

editor::SessionSnapshot Snap(LinkState link, DebuggerState state, std::string file = {}, int line = 0,
                             bool stopped = false) {
    editor::SessionSnapshot s;
    s.linkState = link;
    s.linkTarget = "127.0.0.1:20417";
    s.m_nState = state;
    s.m_strSourceFile = std::move(file);
    s.m_nLine = line;
    s.debuggingStopped = stopped;
    return s;
}

class SessionStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(SessionStatusTest, SaysWhereTheSessionStands) {
    EXPECT_EQ(DescribeSession(GetParam().snapshot), GetParam().expected);
}

// The editor Pontiva hears no longer owning the editor's name outweighs the rest of the pane:
// the session no longer reaches the editor the user works in. The properties stay as they are.
TEST(SessionStatusEditor, AnEditorThatIsNotHeardTakesThePane) {
    const editor::SessionSnapshot halted = Snap(LinkState::Connected, Stopped, "motor.c", 55);
    const SessionStatus heard = DescribeSession(halted, EditorPresence::Heard);
    EXPECT_EQ(heard.text, "Halted at motor.c:55");
    for (const auto& [presence, text] : {std::pair{EditorPresence::Replaced, "New editor not heard"},
                                         std::pair{EditorPresence::Gone, "Editor gone"}}) {
        // Copying the heard status and replacing the text alone makes the comparison prove that
        // the link, state, file and line are untouched.
        SessionStatus expected = heard;
        expected.text = text;
        EXPECT_EQ(DescribeSession(halted, presence), expected) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionStatusTest,
    ::testing::Values(
        StatusCase{"closed", Snap(LinkState::Closed, NotConnected), {"Closed", "NotConnected", "", 0, "Not connected"}},
        StatusCase{"connecting",
                   Snap(LinkState::Connecting, NotConnected),
                   {"Connecting", "NotConnected", "", 0, "Connecting to 127.0.0.1:20417..."}},
        StatusCase{"retrying",
                   Snap(LinkState::NotResponding, NotConnected),
                   {"NotResponding", "NotConnected", "", 0, "KESTRIX not responding - retrying"}},
        StatusCase{"running",
                   Snap(LinkState::Connected, Running, "motor.c", 55),
                   {"Connected", "Running", "", 0, "Connected - running"}},
        StatusCase{"halted",
                   Snap(LinkState::Connected, Stopped, "motor.c", 55),
                   {"Connected", "Halted", "motor.c", 55, "Halted at motor.c:55"}},
        StatusCase{"halted_nowhere", Snap(LinkState::Connected, Stopped), {"Connected", "Halted", "", 0, "Halted"}},
        StatusCase{"down", Snap(LinkState::Connected, Down), {"Connected", "Down", "", 0, "Connected - target down"}},
        StatusCase{"lost_while_halted",
                   Snap(LinkState::NotResponding, Stopped, "motor.c", 55),
                   {"NotResponding", "Halted", "motor.c", 55, "KESTRIX not responding - retrying"}},
        StatusCase{"asking_the_user",
                   [] {
                       editor::SessionSnapshot s = Snap(LinkState::NotResponding, NotConnected);
                       // The only difference from the retrying row: the text changes, the link
                       // property stays NotResponding.
                       s.awaitingAnswer = true;
                       return s;
                   }(),
                   {"NotResponding", "NotConnected", "", 0, "Waiting for your answer"}},
        StatusCase{"debugging_stopped",
                   Snap(LinkState::Closed, NotConnected, "motor.c", 55, true),
                   {"Stopped", "NotConnected", "", 0, "Debugging stopped"}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
