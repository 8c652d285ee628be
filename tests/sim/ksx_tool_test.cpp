// The ksx program against the simulator: the session the demo runs, one ksx process per step.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "sim/kestrix_sim.h"
#include "tests/support/process.h"
#include "tests/support/wait_until.h"

namespace {

// Runs the ksx program as a separate process against a simulator living in the test, and compares
// its output line by line and its exit status. The simulator outlives each ksx process, so
// breakpoints, run state and the record carry over from one run to the next. The tests move the
// clock or add faults between runs through the kestrix member. Ksx puts the simulator's address in
// front of the calls, so a test names just the calls to make.
class KsxToolAgainstSim : public ::testing::Test {
protected:
    void SetUp() override {
        sim::KestrixSim::Options options;
        options.sim.manualClock = true;
        kestrix = std::make_unique<sim::KestrixSim>(options);
        ASSERT_TRUE(kestrix->Start());
    }
    test_support::ProcessResult Ksx(std::vector<std::string> calls) {
        std::vector<std::string> args = {"--node", "127.0.0.1", "--port", std::to_string(kestrix->port())};
        args.insert(args.end(), calls.begin(), calls.end());
        return test_support::RunProcess(KSX_PROGRAM, args, std::chrono::seconds(60));
    }
    std::unique_ptr<sim::KestrixSim> kestrix;
};

TEST_F(KsxToolAgainstSim, BreakpointRunAndStopLocation) {
    auto first = Ksx({"attach", "1", "cmd", "b.s \\motor_c\\55", "message", "cmd", "do start", "state"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out,
              "attach: result=0\n"
              "cmd: result=0\n"
              "message: result=0 type=0 text=\"breakpoint set at \\\\motor_c\\\\55\"\n"
              "cmd: result=0\n"
              "state: result=0 state=3\n");
    // The first ksx process has ended by now. The breakpoint and the running target are held by
    // the simulator, so the second process finds the target stopped.
    kestrix->AdvanceClock(200);
    auto second = Ksx({"state", "pc", "source", "0x200dc", "cmd", "print v.value(counter)", "message", "selection"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out,
              "state: result=0 state=2\n"
              "pc: result=0 pc=0x200dc\n"
              "source: result=0 line=55 file=\"motor.c\"\n"
              "cmd: result=0\n"
              "message: result=0 type=0 text=\"1\"\n"
              "selection: result=0 line=44 file=\"main.c\"\n");
    // Each ksx run connected and disconnected: the simulator is free again once it has read the
    // disconnect, which may come after ksx has ended.
    EXPECT_TRUE(test_support::WaitUntil([&] { return !kestrix->Session().connected; }));
}

TEST_F(KsxToolAgainstSim, OneLostReplyCostsOneCall) {
    // Without calls=2 the fourth reply would be lost as well.
    kestrix->AddFault("drop=2,calls=2");  // the second call's reply is lost on the way
    auto run = Ksx({"state", "state", "state", "state", "state"});
    // The failed call prints no state, and the ones after it succeed in the same process, so ksx
    // gets the link back in step by itself.
    EXPECT_EQ(run.out,
              "state: result=0 state=2\n"
              "state: result=-1\n"
              "state: result=0 state=2\n"
              "state: result=0 state=2\n"
              "state: result=0 state=2\n");
    // Five calls reached KESTRIX, none of them twice.
    const auto calls = kestrix->Record().calls;
    EXPECT_EQ(calls.size(), 5u);
    for (const auto& call : calls) EXPECT_FALSE(call.repeated) << call.summary;
}

TEST_F(KsxToolAgainstSim, FailuresShowInTheExitStatus) {
    auto bad = Ksx({"attach", "2", "cmd", "nonsense", "message"});
    EXPECT_EQ(bad.exitCode, 0) << "statuses from KESTRIX are results, not failures";
    EXPECT_EQ(bad.out, "attach: result=1\ncmd: result=0\nmessage: result=0 type=16 text=\"unknown command\"\n");
    // Has no calls limit, so a further attempt to connect would be refused too. Failing to connect
    // gives exit status 2, in contrast to the 0 above.
    kestrix->AddFault("refuse=0.0.0.0");
    auto refused = Ksx({"state"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("KESTRIX access refused"), std::string::npos) << refused.err;
}

}  // namespace
