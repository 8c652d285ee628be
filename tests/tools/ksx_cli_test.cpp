// The ksx command line: parsing, escapes, and the real program against a scripted KESTRIX.
#include <gmock/gmock.h>

#include <future>

#include "link/wire.h"
#include "tests/support/process.h"
#include "tests/support/udp_peer.h"
#include "tools/ksx/ksx_cli.h"

namespace {

using namespace std::chrono_literals;
using test_support::Bytes;
namespace packets = test_support::packets;

TEST(KsxParse, OptionsAndCalls) {
    // Each call takes its own number of words: the nine after the options make five calls, `state`
    // with no argument and four with one each. The hexadecimal port 0x4e21 is 20001.
    auto parsed = ksx_cli::Parse({"--node", "10.0.0.5", "--port", "0x4e21", "--packlen", "512", "state", "attach", "1",
                                  "cmd", "b.s \\motor_c\\12", "source", "0x1000", "step", "129"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->node, "10.0.0.5");
    EXPECT_EQ(parsed.options->port, 20001);
    EXPECT_EQ(parsed.options->packetLength, 512);
    const auto& calls = parsed.options->calls;
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].name, "state");
    EXPECT_EQ(calls[1].number, 1u);
    EXPECT_EQ(calls[2].text, "b.s \\motor_c\\12");
    EXPECT_EQ(calls[3].number, 0x1000u);
    EXPECT_EQ(calls[4].number, 129u);

    auto defaults = ksx_cli::Parse({"pc"});
    ASSERT_TRUE(defaults.options);
    EXPECT_EQ(defaults.options->node, "localhost");
    EXPECT_EQ(defaults.options->port, 20000);
    EXPECT_EQ(defaults.options->packetLength, 1024);
    EXPECT_TRUE(ksx_cli::Parse({"--help"}).help);
    EXPECT_TRUE(ksx_cli::Parse({"-h"}).help);
    EXPECT_TRUE(ksx_cli::Parse({"--version"}).version);

    // "--" ends the options, so the later "--node" is taken as the text of `cmd` and leaves the
    // node at 10.0.0.6.
    auto joined = ksx_cli::Parse({"--node=10.0.0.6", "--port=20002", "--", "cmd", "--node"});
    ASSERT_TRUE(joined.options) << joined.error;
    EXPECT_EQ(joined.options->node, "10.0.0.6");
    EXPECT_EQ(joined.options->port, 20002);
    ASSERT_EQ(joined.options->calls.size(), 1u);
    EXPECT_EQ(joined.options->calls[0].text, "--node") << "after the options, a text is a call's argument";
}

TEST(KsxParse, MistakesAreNamed) {
    // For "--bogus=1" the message names the option without its value. A lone "--port" is reported
    // for its missing value, not for the missing call.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus", "state"}, "unknown option --bogus"},
        {{"--bogus=1", "state"}, "unknown option --bogus"},
        {{"--port"}, "--port needs a value"},
        {{"--help=1"}, "--help takes no value"},
        {{"-q", "state"}, "unknown option -q"},
        {{"--port", "x", "state"}, "bad port: x"},
    };
    for (const auto& [args, error] : cases) EXPECT_EQ(ksx_cli::Parse(args).error, error);
}

TEST(KsxParse, BadUsage) {
    // Several numbers lie just past a width: 256 does not fit in 8 bits, 65536 not in 16, and
    // 0x100000000 not in 32. Options without any call are an error as well.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--port", "20000"},
        {"frobnicate"},
        {"attach"},
        {"attach", "256"},
        {"step", "x"},
        {"source", "0x100000000"},
        {"--port", "65536", "state"},
        {"--packlen", "15", "state"},
        {"--packlen", "1473", "state"},
        {"--node"},
        {"--speed", "1", "state"},
        {"state", "--node", "x"},  // options come first
    };
    for (const auto& args : cases) {
        auto parsed = ksx_cli::Parse(args);
        EXPECT_FALSE(parsed.options) << ::testing::PrintToString(args);
        EXPECT_FALSE(parsed.error.empty());
    }
}

// The second argument is the largest value accepted, itself included: 4294967295 passes with that
// limit, while "11" fails with a limit of 10.
TEST(KsxParse, Numbers) {
    EXPECT_EQ(ksx_cli::ParseNumber("0", 10), 0u);
    EXPECT_EQ(ksx_cli::ParseNumber("4294967295", 0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(ksx_cli::ParseNumber("0xFFffFFff", 0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(ksx_cli::ParseNumber("0x", 10), std::nullopt);
    EXPECT_EQ(ksx_cli::ParseNumber("", 10), std::nullopt);
    EXPECT_EQ(ksx_cli::ParseNumber("11", 10), std::nullopt);
    EXPECT_EQ(ksx_cli::ParseNumber("-1", 10), std::nullopt);
    // The limit of 5000 would allow 1000, so the refusal must come from the letter and not from
    // the range.
    EXPECT_EQ(ksx_cli::ParseNumber("1e3", 5000), std::nullopt);
}

TEST(KsxEscape, QuotesBackslashesAndControlBytes) {
    EXPECT_EQ(ksx_cli::Escape("plain text"), "plain text");
    EXPECT_EQ(ksx_cli::Escape("say \"hi\""), "say \\\"hi\\\"");
    EXPECT_EQ(ksx_cli::Escape("\\motor_c\\1"), "\\\\motor_c\\\\1");
    EXPECT_EQ(ksx_cli::Escape("a\nb\tc\r"), "a\\nb\\tc\\r");
    // Control bytes without a short form become three octal digits: 0x1f is 31, or 3 * 8 + 7,
    // hence \037, and 0x7f is 127, hence \177. The fixed width keeps a digit that follows from
    // being read as part of the escape.
    EXPECT_EQ(ksx_cli::Escape(std::string("\x01\x1f\x7f", 3)), "\\001\\037\\177");
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
    EXPECT_EQ(ksx_cli::Escape("gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");
}

// ---- The program --------------------------------------------------------------------------------

class KsxProgram : public ::testing::Test {
protected:
    // Runs the program on another thread, because the test thread has to play KESTRIX meanwhile.
    // The lambda copies `args`, which would otherwise be gone once Start returns. Extra options go
    // before the calls, since the parser accepts none after them. The future's destructor waits
    // for the program, so a test that stops early still waits for it to end.
    std::future<test_support::ProcessResult> Start(std::vector<std::string> calls,
                                                   std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"--node", "127.0.0.1", "--port", std::to_string(kestrix.port())};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), calls.begin(), calls.end());
        return std::async(std::launch::async, [args] { return test_support::RunProcess(KSX_PROGRAM, args); });
    }
    // Answers the handshake of a program that Start has launched, so it comes after Start and
    // before any scripted answer. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    void Connect(std::size_t packetLength = 1024) {
        auto connect = kestrix.AcceptConnect(packetLength);
        ASSERT_TRUE(connect);
        kestrixSawConnectLength = connect->bytes.size();
        ASSERT_TRUE(kestrix.AnswerSync());
    }
    // Skips packets of other kinds and stops at the fifth disconnect, or when nothing arrives for
    // 5 seconds. A result of 5 therefore means at least five.
    int Disconnects() {
        int n = 0;
        while (auto d = kestrix.peer().Receive(5s)) {
            if (d->bytes[0] == wire::PKT_DISCONNECT) ++n;
            if (n == 5) break;
        }
        return n;
    }
    test_support::ScriptedKestrix kestrix;
    std::size_t kestrixSawConnectLength = 0;
};

TEST_F(KsxProgram, RunsEachCallAndPrintsOneLineEach) {
    // The answers below must follow the order of these calls. The closing `poll` has no scripted
    // answer: no stop notification is sent, so it must print stopped=0.
    auto run = Start({"state", "pc", "attach", "1", "cmd", "print", "message", "symbol", "\\motor_c\\1", "source",
                      "0x1000", "selection", "run", "halt", "step", "129", "poll"},
                     {"--packlen", "512"});
    Connect(512);
    // The connect packet must be as long as the packet length given with --packlen.
    EXPECT_EQ(kestrixSawConnectLength, 512u);
    using packets::Concat;
    using packets::Le16;
    using packets::Le32;
    using packets::Text;
    auto r = kestrix.Answer(0, Bytes{2});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sub, wire::SUB_READ_STATE);
    ASSERT_TRUE(kestrix.Answer(0, Le32(0x1000)));
    r = kestrix.Answer(0);
    EXPECT_EQ(r->command, wire::CMD_ATTACH);
    EXPECT_EQ(r->sub, 1);
    r = kestrix.Answer(0);
    EXPECT_EQ(r->params, Text("print"));  // 6 bytes: no padding
    // The text holds quotes, a line break and a backslash, so the expected output also proves that
    // the program escapes what it prints and keeps each result on one line.
    ASSERT_TRUE(kestrix.Answer(0, Concat({Le16(16), Bytes{0, 0}, Text("bad \"line\"\n\\x")})));
    ASSERT_TRUE(kestrix.Answer(0, Concat({Le32(0x2000), Le32(4), Le32(3)})));
    r = kestrix.Answer(0, Concat({Le32(42), Text("motor.c")}));
    EXPECT_EQ(r->params, Concat({Le32(0x1000)}));
    ASSERT_TRUE(kestrix.Answer(0, Concat({Le32(7), Text("main.c")})));
    ASSERT_TRUE(kestrix.Answer(0));
    ASSERT_TRUE(kestrix.Answer(3));  // a status: printed, not a failure
    r = kestrix.Answer(0);
    // 129 is above 127, so a count treated as a signed byte would show up here.
    EXPECT_EQ(r->params, (Bytes{129, 0}));
    EXPECT_EQ(Disconnects(), 5);
    const auto result = run.get();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "state: result=0 state=2\n"
              "pc: result=0 pc=0x1000\n"
              "attach: result=0\n"
              "cmd: result=0\n"
              "message: result=0 type=16 text=\"bad \\\"line\\\"\\n\\\\x\"\n"
              "symbol: result=0 address=0x2000 size=4 access=3\n"
              "source: result=0 line=42 file=\"motor.c\"\n"
              "selection: result=0 line=7 file=\"main.c\"\n"
              "run: result=0\n"
              "halt: result=3\n"
              "step: result=0\n"
              "poll: result=0 stopped=0\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(KsxProgram, NegativeResultIsPrintedAndEndsWithStatusOne) {
    // `run` gets only replies that do not match and must end as -1. The text of 256 characters has
    // no scripted answer either, yet must end as -3, so the two failures stay distinct.
    auto run = Start({"run", "state", "cmd", std::string(256, 'x')});
    Connect();
    auto request = packets::ParseRequest(*kestrix.ReceiveRequest());
    // These replies carry an id 9 above the request's, so none of them belongs to it. The cast
    // wraps at 256: id 250 would give 3.
    for (int i = 0; i < 5; ++i)
        kestrix.SendReply(packets::ReplyMessage(0x08, 0, static_cast<std::uint8_t>(request->id + 9)));
    ASSERT_TRUE(kestrix.Answer(0, Bytes{3}));
    EXPECT_EQ(Disconnects(), 5);
    const auto result = run.get();
    // The `state` call after the failed `run` succeeds, but the exit status still reports the
    // earlier failure.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "run: result=-1\nstate: result=0 state=3\ncmd: result=-3\n");
}

TEST_F(KsxProgram, PollReportsAStop) {
    auto run = Start({"state", "poll"});
    Connect();
    ASSERT_TRUE(kestrix.Answer(0, Bytes{3}));
    // The notification makes the poll read the state again, which is the request answered next;
    // only then does it print stopped=1.
    kestrix.peer().Send(packets::Notify(0));  // within the poll's wait
    auto pollRead = kestrix.Answer(0, Bytes{2});
    // A future can be read only once. The streamed text is evaluated only when the assertion
    // fails, and the test then returns, so the get() below is not a second one.
    ASSERT_TRUE(pollRead) << run.get().out;
    EXPECT_EQ(pollRead->sub, wire::SUB_READ_STATE);
    const auto result = run.get();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "state: result=0 state=3\npoll: result=0 stopped=1\n");
}

TEST_F(KsxProgram, RefusedConnectionExitsWithTwo) {
    auto run = Start({"state"});
    // Takes the connect packet directly instead of calling Connect(), because this handshake has
    // to end in a refusal.
    ASSERT_TRUE(kestrix.peer().Receive());
    kestrix.peer().Send(packets::ConnectRefused(1, {0, 0, 0, 0}));
    const auto result = run.get();
    // Status 2 means that no connection was made, as opposed to 1 for a call that failed over a
    // working one.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ksx: cannot connect to KESTRIX: KESTRIX access refused\n");
}

// Calls RunProcess directly and waits for it, since these runs end without needing a scripted
// peer.
TEST_F(KsxProgram, BadUsageExitsWith64) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"state", "extra"}, {"--port", "x", "state"}}) {
        const auto result = test_support::RunProcess(KSX_PROGRAM, args);
        EXPECT_EQ(result.exitCode, 64) << ::testing::PrintToString(args);
        EXPECT_THAT(result.err, ::testing::HasSubstr("Try 'ksx --help' for more information."));
    }
    const auto help = test_support::RunProcess(KSX_PROGRAM, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, ::testing::HasSubstr("usage: ksx"));
    EXPECT_TRUE(kestrix.peer().QuietFor(50ms));
}

}  // namespace
