// The command line: the framework's splitting and switches, the program's ksx and s switches, the
// search for a registration switch at the end of the line.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/ksx_command_line_info.h"
#include "app/vevazidezov_module.h"
#include "platform/framework/app_lock.h"

namespace {

// One row of ParseTest: args holds what follows the program path, and the fields from script
// onward are the members expected after parsing. The last three have defaults, so a row can stop
// after shell when it expects no embedding, no automation and no file name.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;  // after the program path
    std::string script, node, port;
    BOOL show;
    CCommandLineInfo::ShellCommand shell;
    BOOL embedded = FALSE;
    BOOL automated = FALSE;
    std::string file = "";
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// failures; without it a failure would show the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Checks every member for every row, also those the row leaves empty, so a switch that sets a
// second member besides its own fails as well.
TEST_P(ParseTest, SetsWhatTheSwitchesSay) {
    const ParseCase& c = GetParam();
    // ParseCommandLine takes the program path as element 0 and does not report it as a parameter;
    // without this entry the first switch of each row would be lost.
    std::vector<std::string> args{"/usr/bin/pontiva"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CKsxCommandLineInfo info;
    ParseCommandLine(args, info);
    EXPECT_EQ(info.m_strScript, c.script);
    EXPECT_EQ(info.m_strNode, c.node);
    EXPECT_EQ(info.m_strPort, c.port);
    EXPECT_EQ(info.m_bShowWindow, c.show);
    EXPECT_EQ(info.shellCommand_, c.shell);
    EXPECT_EQ(info.m_bRunEmbedded, c.embedded);
    EXPECT_EQ(info.m_bRunAutomated, c.automated);
    EXPECT_EQ(info.fileName_, c.file);
}

using SC = CCommandLineInfo::ShellCommand;
// A ksx switch carries its value directly behind its letter: "/ksxp20417" gives the port text
// "20417". Anything else that begins with a small s is a script, so "-startup" yields "tartup".
// The ksx letters, s and p match by exact case, while Embedding, Automation and the registration
// words match in any case.
INSTANTIATE_TEST_SUITE_P(
    Switches, ParseTest,
    ::testing::Values(
        ParseCase{"None", {}, "", "", "", FALSE, SC::FileNew},
        ParseCase{"ShowWindow", {"-ksxd"}, "", "", "", TRUE, SC::FileNew},
        ParseCase{"ShowWindowSlashAndTail", {"/ksxdanything"}, "", "", "", TRUE, SC::FileNew},
        ParseCase{"CapitalsAreNotKsx", {"-KSXD"}, "", "", "", FALSE, SC::FileNew},
        ParseCase{"StartupIsTheScriptTartup", {"-startup"}, "tartup", "", "", FALSE, SC::FileNew},
        ParseCase{"EmptyScript", {"-s"}, "", "", "", FALSE, SC::FileNew},
        ParseCase{"ScriptWithBlanks", {"-smy script.cmm"}, "my script.cmm", "", "", FALSE, SC::FileNew},
        ParseCase{"LastNodeWins", {"-ksxn10.0.0.2", "-ksxn10.0.0.3"}, "", "10.0.0.3", "", FALSE, SC::FileNew},
        ParseCase{"EmptyNode", {"-ksxn"}, "", "", "", FALSE, SC::FileNew},
        ParseCase{"Port", {"/ksxp20417"}, "", "", "20417", FALSE, SC::FileNew},
        ParseCase{"KsxWithoutLetterOrOtherLetter", {"-ksx", "-ksxq1"}, "", "", "", FALSE, SC::FileNew},
        ParseCase{"AllTogether", {"-sgo", "-ksxnhost", "-ksxp1", "-ksxd"}, "go", "host", "1", TRUE, SC::FileNew},
        ParseCase{"Embedding", {"-Embedding"}, "", "", "", FALSE, SC::FileNew, TRUE},
        ParseCase{"AutomationAnyCase", {"/aUtOmAtIoN"}, "", "", "", FALSE, SC::FileNew, FALSE, TRUE},
        ParseCase{"RegServerReachingTheFramework", {"-RegServer", "-ksxd"}, "", "", "", TRUE, SC::AppRegister},
        ParseCase{"Register", {"-register"}, "", "", "", FALSE, SC::AppRegister},
        ParseCase{"Unregister", {"/Unregister"}, "", "", "", FALSE, SC::AppUnregister},
        ParseCase{"UnregserverAnyCase", {"-UNREGSERVER", "-ksxp5"}, "", "", "5", FALSE, SC::AppUnregister},
        ParseCase{"FileName", {"log.txt", "-ksxd"}, "", "", "", TRUE, SC::FileOpen, FALSE, FALSE, "log.txt"},
        ParseCase{"PrintIsExact", {"-p", "x"}, "", "", "", FALSE, SC::FilePrint, FALSE, FALSE, "x"},
        ParseCase{"PrintCapitalIsNothing", {"-P"}, "", "", "", FALSE, SC::FileNew}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(CommandLine, SwitchesArriveWithoutTheirMarkAndTheLastFlagged) {
    // Overrides ParseParam to write down each call as text, for example "ksxd|switch", instead of
    // acting on it; this makes the splitting visible apart from the meaning of the switches.
    struct Recorder : CCommandLineInfo {
        void ParseParam(const char* param, BOOL isSwitch, BOOL isLast) override {
            seen.push_back(std::string(param) + (isSwitch ? "|switch" : "") + (isLast ? "|last" : ""));
        }
        std::vector<std::string> seen;
    } recorder;
    // The last two arguments are the edge cases. An empty argument is passed on as a plain empty
    // parameter, and a lone "-" is a switch with an empty name, which still gets the last flag.
    ParseCommandLine({"pontiva", "-ksxd", "/s", "plain", "", "-"}, recorder);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"ksxd|switch", "s|switch", "plain", "", "|switch|last"}));
}

// An argument with a blank and an empty argument are put in quotes, and quotes inside get a
// backslash. Without the quotes the empty argument would vanish from the joined line.
TEST(CommandLine, JoinQuotesWhatNeedsQuotes) {
    EXPECT_EQ(JoinCommandLine({"/usr/bin/pontiva", "/regserver"}), "/usr/bin/pontiva /regserver");
    EXPECT_EQ(JoinCommandLine({"/opt/my apps/pontiva", "-smy \"x\"", ""}),
              "\"/opt/my apps/pontiva\" \"-smy \\\"x\\\"\" \"\"");
}

TEST(NextSwitch, FindsEachMarkAndStepsPastIt) {
    const char* line = "/usr/bin/pontiva -RegServer";
    std::vector<std::string> rests;
    // Each result points just behind the mark found, so feeding it back as the next start always
    // advances, and the loop ends at nullptr. The slashes of the program path are marks too, hence
    // three results before "RegServer".
    for (const char* at = CVevazIdezovModule::NextSwitch(line, "-/"); at != nullptr;
         at = CVevazIdezovModule::NextSwitch(at, "-/"))
        rests.emplace_back(at);
    EXPECT_EQ(rests, (std::vector<std::string>{"usr/bin/pontiva -RegServer", "bin/pontiva -RegServer",
                                               "pontiva -RegServer", "RegServer"}));
    EXPECT_EQ(CVevazIdezovModule::NextSwitch("no marks at all", "-/"), nullptr);
    EXPECT_EQ(CVevazIdezovModule::NextSwitch("", "-/"), nullptr);
    // Multibyte characters never match a mark; the mark's own step is one character.
    const char* text = "Mot\xc3\xb6r-x";
    EXPECT_STREQ(CVevazIdezovModule::NextSwitch(text, "-"), "x");
}

// The rows expect a match when the whole rest of the line behind some mark equals the name, in any
// case. In "pontiva --RegServer" the first mark leaves "-RegServer", which is no match, and the
// second leaves "RegServer", which is.
TEST(RegistrationSwitch, CountsOnlyAsTheVeryEndOfTheLine) {
    using R = CVevazIdezovModule::RegistrationSwitch;
    const std::pair<const char*, R> cases[] = {
        {"/usr/bin/pontiva /regserver", R::Register},
        {"/usr/bin/pontiva -UNREGSERVER", R::Unregister},
        {"pontiva -ksxd -RegServer", R::Register},
        {"pontiva -RegServer -ksxd", R::None},  // not last
        {"pontiva -RegServer ", R::None},       // not even a blank may follow
        {"pontiva RegServer", R::None},         // no mark before it
        {"pontiva -xRegServer", R::None},
        {"pontiva --RegServer", R::Register},  // the second mark is the one it follows
        {"/opt/RegServer", R::Register},       // the program path is scanned too
        {"pontiva -Unreg", R::None},
        {"", R::None},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(CVevazIdezovModule::FindRegistrationSwitch(line), expected) << line;
}

}  // namespace

namespace {

TEST(VevazIdezovModule, LocksAreTheFrameworksApplicationLock) {
    // The count is shared by the whole process and may not be zero here, so the checks compare
    // with this starting value.
    const long before = AfxOleLockCount();
    // Lock returns 1 and Unlock returns 0 whatever the depth: the first Unlock below gives 0
    // although one lock is still held. Only AfxOleLockCount tells the real number.
    EXPECT_EQ(theModule.Lock(), 1);
    EXPECT_EQ(theModule.Lock(), 1);
    EXPECT_EQ(AfxOleLockCount(), before + 2);
    EXPECT_EQ(theModule.Unlock(), 0);
    EXPECT_EQ(theModule.Unlock(), 0);
    EXPECT_EQ(AfxOleLockCount(), before);
}

}  // namespace
