// Every kind of KESTRIX the simulator plays, against the real link on loopback: what each costs in
// calls. A peer the protocol allows costs at most the call its fault hit, and the session lives on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/ksx.h"
#include "sim/kestrix_sim.h"

namespace {

using namespace std::chrono_literals;

// Shortened waits (a lost reply costs 1 s, a sync 0.2 s), so that "late" and "later" below are
// measured against them: late lands inside the synchronisation right after the failed call, later
// only inside the one the next call makes first.
constexpr auto kReplyWait = 1000ms;
constexpr auto kSyncWait = 200ms;

struct Peer {
    const char* name;
    std::vector<std::string> fromTheStart;  // faults in place before the connection
    std::vector<std::string> afterAttach;   // faults for the calls that follow
    int failedCalls;                        // of kCalls
};
constexpr int kCalls = 5;

void PrintTo(const Peer& peer, std::ostream* os) { *os << peer.name; }

class KestrixPeers : public ::testing::TestWithParam<Peer> {
protected:
    void TearDown() override { KsxClose(); }

    sim::KestrixSim kestrix{[] {
        sim::KestrixSim::Options options;
        options.sim.manualClock = true;
        return options;
    }()};
    ksx::KsxContext context;
};

TEST_P(KestrixPeers, CostAtMostTheCallTheFaultHit) {
    const Peer& peer = GetParam();
    ASSERT_TRUE(kestrix.Start());
    for (const auto& spec : peer.fromTheStart) ASSERT_TRUE(kestrix.AddFault(spec)) << spec;
    context.SetWaits(ksx::LinkWaits{kReplyWait, kSyncWait});
    ksx::KsxContext::Scope scope(context);
    ASSERT_EQ(KsxSetOption("NODE=", "127.0.0.1"), 0);
    ASSERT_EQ(KsxSetOption("PORT=", std::to_string(kestrix.port())), 0);
    ASSERT_EQ(KsxInit(), 0) << KsxLinkErrorText();
    ASSERT_EQ(KsxAttach(1), 0);
    for (const auto& spec : peer.afterAttach) ASSERT_TRUE(kestrix.AddFault(spec)) << spec;

    std::vector<int> results;
    for (int i = 0; i < kCalls; ++i) {
        int state = -1;
        results.push_back(KsxReadState(&state));
    }
    const auto failed = std::count_if(results.begin(), results.end(), [](int r) { return r != 0; });
    EXPECT_EQ(failed, peer.failedCalls) << ::testing::PrintToString(results);
    EXPECT_EQ(results.back(), 0) << "the session was lost";
    EXPECT_FALSE(ksx::ResynchronisationOwed());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KestrixPeers,
    ::testing::Values(Peer{"Plain", {}, {}, 0},
                      // Answers from another port of its address than the one it is sent to.
                      Peer{"AnswersFromAnotherPort", {"other-port"}, {}, 0},
                      // A reply lost on the way.
                      Peer{"LosesAReply", {}, {"drop=1,calls=1"}, 1},
                      // A reply held past the link's wait, then sent; the syncs after it are answered behind it,
                      // each with its own reply.
                      Peer{"LateReply", {}, {"late=1300,calls=1"}, 1}, Peer{"LaterReply", {}, {"late=2200,calls=1"}, 1},
                      // Keeps queued replies when a sync comes, whatever made them late.
                      Peer{"KeepsItsQueueAtASync", {"keep-queue"}, {"delay=1300,calls=1"}, 1},
                      // Moves its numbering at every sync.
                      Peer{"RenumbersAtASyncAfterALostReply", {"renumber=100"}, {"drop=1,calls=1"}, 1},
                      Peer{"RenumbersAtASyncAfterALateReply", {"renumber=100"}, {"late=1300,calls=1"}, 1},
                      Peer{"AllOfThemAtOnce", {"other-port", "renumber=100"}, {"late=2200,calls=1"}, 1},
                      // Faults of the earlier rounds, for comparison.
                      Peer{"DuplicatesEveryPacket", {}, {"duplicate"}, 0}, Peer{"AnswersBusyFirst", {}, {"busy=3"}, 0},
                      Peer{"AnswersWithAWrongIdFirst", {}, {"wrong-id,calls=1"}, 0},
                      Peer{"RepeatsTheLastToggle", {}, {"stale-toggle,calls=1"}, 0}),
    [](const ::testing::TestParamInfo<Peer>& row) { return std::string(row.param.name); });

}  // namespace
