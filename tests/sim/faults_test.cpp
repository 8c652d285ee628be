// Fault spec strings: what each reads as, and which are refused.
#include <gtest/gtest.h>

#include "sim/faults.h"

namespace {

using sim::Fault;

TEST(FaultSpec, ReadsEveryKindAndWritesItBack) {
    // The written form can be longer than the spec, because defaults are spelled out: "loss=1"
    // comes back as "loss=1,seed=1", and "duplicate" as "duplicate=1". Kinds without a number,
    // such as "wrong-id", stay bare.
    struct Case {
        const char* spec;
        Fault expected;
        const char* written;
    };
    const Case cases[] = {
        {"drop=3", Fault::Drop(3), "drop=3"},
        {"loss=0.25,seed=7", Fault::Loss(0.25, 7), "loss=0.25,seed=7"},
        {"loss=1", Fault::Loss(1.0), "loss=1,seed=1"},
        {"duplicate", Fault::Duplicate(), "duplicate=1"},
        {"duplicate=2,calls=1", Fault::Duplicate(2).ForCalls(1), "duplicate=2,calls=1"},
        {"reorder", Fault::Reorder(), "reorder=1"},
        {"busy=4", Fault::Busy(4), "busy=4"},
        {"busy=2,calls=3", Fault::Busy(2).ForCalls(3), "busy=2,calls=3"},
        {"wrong-id", Fault::WrongId(), "wrong-id"},
        {"stale-toggle,calls=1", Fault::StaleToggle().ForCalls(1), "stale-toggle,calls=1"},
        {"delay=250", Fault::Delay(250), "delay=250"},
        {"silent", Fault::Silent(), "silent"},
        {"silent-after=5", Fault::SilentAfter(5), "silent-after=5"},
        {"restart-after=2", Fault::RestartAfter(2), "restart-after=2"},
        {"refuse=1.1.1.4", Fault::Refuse({1, 1, 1, 4}), "refuse=1.1.1.4"},
        {"refuse=0.0.0.0,calls=2", Fault::Refuse({0, 0, 0, 0}).ForCalls(2), "refuse=0.0.0.0,calls=2"},
        {"late=6200,calls=1", Fault::Late(6200).ForCalls(1), "late=6200,calls=1"},
        {"keep-queue", Fault::KeepQueue(), "keep-queue"},
        {"renumber=100", Fault::Renumber(100), "renumber=100"},
        {"other-port", Fault::OtherPort(), "other-port"},
        {"late=7000,calls=1,after=20",
         [] {
             // The after field is set by hand on a finished fault, and the lambda lets that happen
             // inside the table.
             Fault f = Fault::Late(7000).ForCalls(1);
             f.after = 20;
             return f;
         }(),
         "late=7000,calls=1,after=20"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto fault = sim::ParseFault(c.spec, &error);
        // Must be an ASSERT: the lines below dereference the result, which is empty when parsing
        // fails.
        ASSERT_TRUE(fault) << c.spec << ": " << error;
        EXPECT_EQ(fault->kind, c.expected.kind) << c.spec;
        EXPECT_EQ(fault->every, c.expected.every) << c.spec;
        EXPECT_EQ(fault->count, c.expected.count) << c.spec;
        // Exact comparison works for these shares, since 0.25 and 1 have exact binary forms.
        EXPECT_EQ(fault->share, c.expected.share) << c.spec;
        EXPECT_EQ(fault->seed, c.expected.seed) << c.spec;
        EXPECT_EQ(fault->holder, c.expected.holder) << c.spec;
        EXPECT_EQ(fault->calls, c.expected.calls) << c.spec;
        EXPECT_EQ(fault->after, c.expected.after) << c.spec;
        EXPECT_EQ(fault->ToSpec(), c.written);
        // The written form must itself be readable. The null pointer shows that a caller may leave
        // out the error text for a good spec.
        EXPECT_TRUE(sim::ParseFault(fault->ToSpec(), nullptr)) << fault->ToSpec();
    }
}

TEST(FaultSpec, RefusesWhatItCannotRead) {
    // The entries cover missing, malformed and out-of-range numbers, such as a share of 1.5 or an
    // address part of 256. Others give a number to a kind that takes none, or add a setting the
    // kind does not accept: "silent-after=2" refuses calls, and "renumber=5" refuses after.
    const char* bad[] = {
        "",
        "dropp=1",
        "drop",
        "drop=0",
        "drop=x",
        "loss=1.5",
        "loss=-0.1",
        "loss=",
        "loss=0.5,seed=",
        "busy",
        "busy=-1",
        "wrong-id=2",
        "silent=1",
        "delay=",
        "refuse=1.2.3",
        "refuse=1.2.3.256",
        "refuse=1.2.3.4.5",
        "busy=1,calls=0",
        "busy=1,foo=2",
        "silent-after=2,calls=1",
        "duplicate=0",
        "drop=1,seed=3",
        "late",
        "keep-queue=1",
        "other-port,calls=1",
        "renumber",
        "renumber=5,after=1",
        "late=100,after=x",
    };
    for (const char* spec : bad) {
        std::string error;
        EXPECT_FALSE(sim::ParseFault(spec, &error)) << spec;
        // rfind with position 0 can match just at the start, so 0 means the message begins with
        // this prefix. The spec is quoted in it; an empty one gives "bad fault '': ".
        EXPECT_EQ(error.rfind("bad fault '" + std::string(spec) + "': ", 0), 0u) << error;
    }
}

}  // namespace
