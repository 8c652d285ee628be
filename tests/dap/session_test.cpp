// Request handling of the DAP session on the real session assembly, against the simulator in
// process: what each request answers, what reaches KESTRIX, and in which order responses and
// events go out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dap/dap_session.h"
#include "dap/framing.h"
#include "dap/messages.h"
#include "dap/session_backend.h"
#include "debugger/debugger.h"
#include "editor/client_binding.h"
#include "sim/kestrix_sim.h"

namespace {

using dap::Json;
using namespace std::chrono_literals;

// An upper bound, not a pause: a wait ends as soon as its condition holds, so a passing test does
// not spend this time. A message that never comes costs the whole of it.
constexpr auto kWait = 60s;

// The client's side: every message the session writes, decoded.
class Inbox {
public:
    // Feeds the bytes to the reader, which may complete no body, one or several, and appends the
    // decoded ones in the order they were written. An index into messages_ therefore stands for
    // the order of sending, which the tests compare to show that a response went out before an
    // event.
    bool Write(std::string_view frame) {
        reader_.Feed(frame);
        std::lock_guard lock(mutex_);
        while (auto body = reader_.Next()) messages_.push_back(Json::parse(*body));
        changed_.notify_all();
        return true;
    }
    // Waits for the first message at or after `from` that `accept` takes; its index, or -1.
    int WaitFor(const std::function<bool(const Json&)>& accept, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        int found = -1;
        // The predicate runs before the first sleep, so a message that is already there is found
        // at once. After a wake-up the scan begins again at `from`. The comma expression stores
        // the index and returns true; on a timeout `found` keeps its -1.
        changed_.wait_for(lock, kWait, [&] {
            for (std::size_t i = from; i < messages_.size(); ++i)
                if (accept(messages_[i])) return found = static_cast<int>(i), true;
            return false;
        });
        return found;
    }
    // Matches on request_seq, so responses that arrive between others are still told apart. A
    // `from` of 0 is enough as long as no seq is used twice in the test.
    int Response(std::int64_t seq, std::size_t from = 0) {
        return WaitFor([seq](const Json& m) { return m["type"] == "response" && m["request_seq"] == seq; }, from);
    }
    // Events carry no number of the request that caused them. To find the event of one request,
    // take Count() before sending and pass it as `from`; otherwise an earlier event of the same
    // name matches.
    int Event(const std::string& name, std::size_t from = 0) {
        return WaitFor([&](const Json& m) { return m["type"] == "event" && m["event"] == name; }, from);
    }
    // Returns a copy, because the writer thread may append to messages_ and move its elements once
    // the lock is released. The -1 of a wait that timed out becomes a huge index here, for which
    // at() throws instead of reading outside the vector.
    Json At(int index) {
        std::lock_guard lock(mutex_);
        return messages_.at(static_cast<std::size_t>(index));
    }
    // Also the index the next message will get, which makes it the mark to take before a request
    // and to hand to the waits as `from`.
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

private:
    dap::FrameReader reader_;  // Write is called by the outbox's one writer thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> messages_;
};

// Joins the simulator and the session under test: requests go straight into session_, its messages
// come back through outbox_ into inbox_, and what the simulator traces lands in trace_. The
// members are destroyed in reverse order of declaration, so the session goes first, then its
// backend and outbox, then the inbox and the simulator they talk to.
class DapSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::KestrixSim::Options options;
        // The lock is needed because the tests read trace_ while the simulator may still be adding
        // lines. A test that holds traceMutex_ while it waits for an answer could therefore block
        // the simulator and the answer with it.
        options.trace = [this](const std::string& line) {
            std::lock_guard lock(traceMutex_);
            trace_.push_back(line);
        };
        // Must come before the options are moved into the simulator on the next line; changes made
        // later would not reach it.
        Configure(options);
        kestrix_ = std::make_unique<sim::KestrixSim>(std::move(options));
        ASSERT_TRUE(kestrix_->Start());
    }

    // Lets a derived fixture change the simulator's options. It is called from SetUp and not from
    // a constructor, where a virtual call would not reach the derived class.
    virtual void Configure(sim::KestrixSim::Options&) {}

    // Hands the session a bare body, without the frame header, and returns the seq without waiting
    // for the response. Numbers start at 1 and go up by one, so the seq identifies its response
    // for the whole test.
    std::int64_t Send(const std::string& command, Json arguments = Json::object()) {
        const std::int64_t seq = ++seq_;
        session_.HandleBody(
            Json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump());
        return seq;
    }
    // Sends and waits for the response. When none comes in time, the failure is recorded with the
    // command's name and an empty value is returned, so the test goes on to its next checks.
    Json Answer(const std::string& command, Json arguments = Json::object()) {
        const int index = inbox_.Response(Send(command, std::move(arguments)));
        EXPECT_GE(index, 0) << command;
        return index >= 0 ? inbox_.At(index) : Json();
    }
    // A failed ASSERT leaves only this helper, not the test that called it. The source root given
    // here is what the later check for "/src/main.c" rests on.
    void Attach() {
        const Json answer =
            Answer("attach", {{"node", "127.0.0.1"}, {"port", kestrix_->port()}, {"sourceRoot", "/src"}});
        ASSERT_EQ(answer["success"], true) << answer.dump();
    }
    // Searches the trace from the start of the test, so a hit shows that the text was traced at
    // some time, not after a certain request. Tests that need the latter note the size of trace_
    // first and look from there.
    bool Traced(const std::string& part) {
        std::lock_guard lock(traceMutex_);
        for (const std::string& line : trace_)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    std::mutex traceMutex_;
    std::vector<std::string> trace_;
    std::unique_ptr<sim::KestrixSim> kestrix_;  // ends before the trace it writes to
    Inbox inbox_;
    dap::Outbox outbox_{[this](std::string_view frame) { return inbox_.Write(frame); }};
    std::unique_ptr<dap::SessionBackend> backend_ = dap::MakeAssemblyBackend();
    // Declared after the outbox and the backend it is built on, so that it is destroyed before
    // them.
    dap::DapSession session_{outbox_, *backend_, "/work"};
    std::int64_t seq_ = 0;
};

TEST_F(DapSessionTest, RequestsThatCannotRunAreAnsweredWithErrors) {
    struct Row {
        std::string command;
        Json arguments;
        std::string message;
    };
    // No row attaches successfully, so the session stays unattached throughout. The unknown
    // command is named as such even here, while the known ones are answered with "not attached".
    // The attach rows each carry one bad argument; packlen 2000, for example, lies above the upper
    // limit of 1472.
    const std::vector<Row> rows = {
        {"threads", {}, "not attached"},
        {"stackTrace", {{"threadId", 1}}, "not attached"},
        {"setBreakpoints", {{"source", {{"path", "a.c"}}}}, "not attached"},
        {"continue", {}, "not attached"},
        {"disassemble", {}, "unknown command 'disassemble'"},
        {"attach", {{"port", -1}}, "argument \"port\" is not a port number"},
        {"attach", {{"port", "2x"}}, "argument \"port\" is not a port number"},
        {"attach", {{"node", ""}}, "argument \"node\" is empty"},
        {"attach", {{"sourceRoot", 3}}, "argument \"sourceRoot\" is not a string"},
        {"attach", {{"packlen", 2000}}, "argument \"packlen\" must lie between 16 and 1472"},
    };
    for (const Row& row : rows) {
        const Json answer = Answer(row.command, row.arguments);
        EXPECT_EQ(answer["success"], false) << row.command;
        EXPECT_EQ(answer["message"], row.message) << row.command << " " << row.arguments.dump();
        EXPECT_EQ(answer["command"], row.command);
    }
    // Refused requests do not end the session; it goes on taking requests.
    EXPECT_FALSE(session_.Finished());
}

TEST_F(DapSessionTest, ABreakpointReachesKestrixByTheFileName) {
    Attach();
    const Json answer = Answer("setBreakpoints", {{"source", {{"path", "/any/folder/motor.c"}}},
                                                  {"breakpoints", {{{"line", 42}}, {{"line", 46}}}}});
    // The request succeeds as a whole although one of its two lines cannot be set; that result is
    // given per breakpoint in the body, in the order of the request.
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_TRUE(Traced("b.s \\motor_c\\42"));
    EXPECT_TRUE(Traced("b.s \\motor_c\\46"));
    const Json& breakpoints = answer["body"]["breakpoints"];
    ASSERT_EQ(breakpoints.size(), 2u);
    // Line 42 holds no code: KESTRIX's message of type 16 comes back as the message.
    EXPECT_EQ(breakpoints[0]["verified"], false);
    EXPECT_NE(breakpoints[0]["message"].get<std::string>().find("Message from KESTRIX:"), std::string::npos);
    EXPECT_EQ(breakpoints[1]["verified"], true);
    EXPECT_EQ(breakpoints[1]["source"]["path"], "/any/folder/motor.c");

    // The same set again sends nothing; a smaller one removes the difference.
    std::size_t before = 0;
    {
        std::lock_guard lock(traceMutex_);
        before = trace_.size();
    }
    const Json again = Answer("setBreakpoints", {{"source", {{"path", "/any/folder/motor.c"}}}, {"lines", {46}}});
    EXPECT_EQ(again["body"]["breakpoints"][0]["verified"], true);
    // An empty array is a set of no breakpoints: what is still set in this file has to be removed.
    const Json none =
        Answer("setBreakpoints", {{"source", {{"path", "/any/folder/motor.c"}}}, {"breakpoints", Json::array()}});
    EXPECT_EQ(none["body"]["breakpoints"].size(), 0u);
    // Held until the test ends, so no further request may be sent below: the simulator's trace
    // callback needs the same mutex.
    std::lock_guard lock(traceMutex_);
    std::vector<std::string> after(trace_.begin() + static_cast<long>(before), trace_.end());
    int sets = 0, deletes = 0;
    for (const std::string& line : after) {
        sets += line.find("b.s \\motor_c\\46") != std::string::npos;
        deletes += line.find("b.d \\motor_c\\46") != std::string::npos;
    }
    EXPECT_EQ(sets, 0);
    EXPECT_EQ(deletes, 1);
}

TEST_F(DapSessionTest, AStepIsAnsweredBeforeItsStopAndEachStopIsToldOnce) {
    // Taken before the attach because the attach itself brings the first events, among them the
    // entry stop.
    const std::size_t start = inbox_.Count();
    Attach();
    const int entry = inbox_.Event("stopped", start);
    ASSERT_GE(entry, 0);
    EXPECT_EQ(inbox_.At(entry)["body"]["reason"], "entry");
    EXPECT_GT(entry, inbox_.Event("initialized", start));  // after the attach is answered

    const Json frame = Answer("stackTrace", {{"threadId", 1}})["body"]["stackFrames"][0];
    EXPECT_EQ(frame["source"]["name"], "main.c");
#ifdef _WIN32
    EXPECT_EQ(frame["source"]["path"], "\\src\\main.c");  // an absolute sourceRoot, in Windows' separators
#else
    EXPECT_EQ(frame["source"]["path"], "/src/main.c");  // an absolute sourceRoot
#endif

    // A new mark, since the entry stop is still in the inbox and would otherwise be taken for the
    // stop of this step.
    const std::size_t from = inbox_.Count();
    const std::int64_t step = Send("next", {{"threadId", 1}});
    const int response = inbox_.Response(step, from);
    const int stopped = inbox_.Event("stopped", from);
    ASSERT_GE(response, 0);
    ASSERT_GE(stopped, 0);
    EXPECT_LT(response, stopped);
    EXPECT_EQ(inbox_.At(stopped)["body"]["reason"], "step");
    const Json value = Answer("evaluate", {{"expression", "counter"}});
    EXPECT_EQ(value["body"]["result"], "0");

    // Into a call and out of it again: each a step of its own.
    for (const char* command : {"stepIn", "stepOut"}) {
        // Marked anew in each round, so that the stop of the step before is not found again.
        const std::size_t before = inbox_.Count();
        const int answered = inbox_.Response(Send(command, {{"threadId", 1}}), before);
        const int stop = inbox_.Event("stopped", before);
        ASSERT_GE(stop, 0) << command;
        EXPECT_LT(answered, stop) << command;
        EXPECT_EQ(inbox_.At(stop)["body"]["reason"], "step") << command;
    }
}

TEST_F(DapSessionTest, DisconnectStopsDebuggingAndFinishes) {
    Attach();
    const Json answer = Answer("disconnect");
    EXPECT_EQ(answer["success"], true);
    EXPECT_TRUE(session_.Finished());
    // The client ends the session itself: no terminated event.
    outbox_.Flush();
    for (std::size_t i = 0; i < inbox_.Count(); ++i)
        EXPECT_NE(inbox_.At(static_cast<int>(i))["event"], "terminated") << inbox_.At(static_cast<int>(i)).dump();
    // A finished session still answers requests, and does so as one that is not attached.
    EXPECT_EQ(Answer("threads")["message"], "not attached");
}

}  // namespace

namespace {

TEST_F(DapSessionTest, RequestsBeyondTheWaitingBoundsAreRefusedAtOnceAndTheOthersAnswered) {
    Attach();
    // Hold the session thread, as a KESTRIX that is slow to answer would.
    std::mutex mutex;
    // The posted callable refers to this function's locals and so does the thread that runs it.
    // They must outlive its wait: an ASSERT between Post and the release would return from the
    // test while that thread still uses them.
    std::condition_variable released;
    bool release = false;
    ASSERT_TRUE(backend_->Post([&](CKsxVevazIdezov&, CDebugger&) {
        std::unique_lock lock(mutex);
        // Waiting on the flag and not on the notification alone covers a release that comes before
        // this wait begins, as well as a spurious wake-up.
        released.wait(lock, [&] { return release; });
    }));
    const auto releaseThread = [&] {
        {
            // The flag changes under the mutex. Without it the notification could fall between the
            // waiter's look at the flag and its sleep, and be lost.
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    };
    std::vector<std::int64_t> seqs;
    // With the bound of 64 this sends 67 requests: indexes 0 to 63 wait behind the held thread and
    // 64 to 66 are refused. The posted callable takes none of the 64 places, as the checks after
    // the release show.
    for (std::size_t i = 0; i < dap::kMaxWaitingRequests + 3; ++i)
        seqs.push_back(Send("evaluate", {{"expression", "counter"}}));
    // The ones beyond the count are refused before the held thread moves.
    for (std::size_t i = dap::kMaxWaitingRequests; i < seqs.size(); ++i) {
        const Json answer = inbox_.At(inbox_.Response(seqs[i]));
        EXPECT_EQ(answer["success"], false);
        EXPECT_EQ(answer["message"], "too many requests are waiting for KESTRIX (at most 64)");
    }
    releaseThread();
    // The refusals must not have cost the waiting requests anything: the 64 that were accepted now
    // run and give the variable's value.
    for (std::size_t i = 0; i < dap::kMaxWaitingRequests; ++i) {
        const Json answer = inbox_.At(inbox_.Response(seqs[i]));
        EXPECT_EQ(answer["success"], true) << i << answer.dump();
        EXPECT_EQ(answer["body"]["result"], "0");
    }
}

TEST_F(DapSessionTest, RequestsBeyondTheWaitingBytesAreRefused) {
    Attach();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    ASSERT_TRUE(backend_->Post([&](CKsxVevazIdezov&, CDebugger&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    }));
    // Bodies of almost a megabyte each (the padding is an argument nobody reads).
    const std::string padding(1000 * 1000, 'p');
    std::vector<std::int64_t> seqs;
    // Each body is a little over 1,000,000 bytes. Four of them come to just over 4,000,000 and fit
    // under 4,194,304; the fifth would bring the total past 5,000,000. Five requests are far below
    // the bound of 64, so it is the byte bound that refuses.
    for (int i = 0; i < 5; ++i) seqs.push_back(Send("evaluate", {{"expression", "counter"}, {"pad", padding}}));
    // Read while the thread is still held, so the refusal cannot depend on the waiting requests
    // being worked off.
    const Json refused = inbox_.At(inbox_.Response(seqs.back()));
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["message"], "the requests waiting for KESTRIX would exceed 4194304 bytes");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(inbox_.At(inbox_.Response(seqs[static_cast<std::size_t>(i)]))["success"], true);
}

}  // namespace

namespace {

// What each attack on the adapter gets: an answer naming what is wrong (or, where the body names
// no seq, an output event), and nothing sent to KESTRIX.
TEST_F(DapSessionTest, BadInputIsAnsweredAndNothingOfItReachesKestrix) {
    // The client counts lines from 0, which is why the range in the messages below starts at 0 and
    // ends at 2147483646: counted from 1, that last line is 2147483647, the largest signed 32-bit
    // number.
    Answer("initialize", {{"linesStartAt1", false}});
    Attach();
    // The lambda is called on the spot, so that the lock is held just for reading the size and not
    // during the requests that follow.
    const std::size_t tracedBefore = [&] {
        std::lock_guard lock(traceMutex_);
        return trace_.size();
    }();
    struct Row {
        std::string what;
        std::string command;
        Json arguments;
        std::string message;  // of the error response
    };
    Json manyLines = Json::array();
    for (int i = 1; i <= 5000; ++i) manyLines.push_back({{"line", i}});
    // The second row puts a good line, 45, before a bad one: the request is refused as a whole,
    // and the trace check after the loop shows that 45 was not set either. The third row's number
    // is the largest unsigned 64-bit value, which would turn into -1 if it were read as signed.
    const std::vector<Row> rows = {
        {"a line beyond the numbers KESTRIX counts",
         "setBreakpoints",
         {{"source", {{"path", "/x/motor.c"}}}, {"breakpoints", {{{"line", 9223372036854775807LL}}}}},
         "argument \"line\" must lie between 0 and 2147483646"},
        {"a line below the first",
         "setBreakpoints",
         {{"source", {{"path", "/x/motor.c"}}}, {"breakpoints", {{{"line", 45}}, {{"line", -1}}}}},
         "argument \"line\" must lie between 0 and 2147483646"},
        {"a number beyond 64 bits",
         "setBreakpoints",
         {{"source", {{"path", "/x/motor.c"}}}, {"breakpoints", {{{"line", 18446744073709551615ULL}}}}},
         "argument \"line\" must lie between 0 and 2147483646"},
        {"more breakpoints than one file holds",
         "setBreakpoints",
         {{"source", {{"path", "/x/motor.c"}}}, {"breakpoints", manyLines}},
         "too many breakpoints in one file (at most 1000)"},
        {"an expression beyond the longest text",
         "evaluate",
         {{"expression", std::string(5000, 'v')}},
         "argument \"expression\" is longer than 4096 bytes"},
        {"a variable KESTRIX does not know", "evaluate", {{"expression", "nothere"}}, "unknown variable 'nothere'"},
        {"a path beyond the longest text",
         "setBreakpoints",
         {{"source", {{"path", std::string(5000, 'p')}}}, {"breakpoints", Json::array()}},
         "argument \"path\" is longer than 4096 bytes"},
        {"a command nobody knows", "disassemble", {}, "unknown command 'disassemble'"},
    };
    for (const Row& row : rows) {
        const Json answer = Answer(row.command, row.arguments);
        EXPECT_EQ(answer["success"], false) << row.what;
        EXPECT_EQ(answer["message"], row.message) << row.what;
        // The editor's user need not see these: the client decides.
        EXPECT_FALSE(answer["body"]["error"].contains("showUser")) << row.what;
    }
    {
        std::lock_guard lock(traceMutex_);
        // Looks for breakpoint commands alone, since other traffic may be traced meanwhile. The
        // loop has waited for the answers, so a command sent before its answer would be in the
        // trace by now.
        for (std::size_t i = tracedBefore; i < trace_.size(); ++i)
            EXPECT_EQ(trace_[i].find("b.s"), std::string::npos) << trace_[i];
    }

    // Arrays nested 85,000 deep (the body names its seq only after them): refused before parsing,
    // told as output.
    std::string deep = R"({"type":"request","command":"evaluate","arguments":{"expression":)";
    // 85,000 opening brackets against a limit of 32 levels. Since the seq stands after them, a
    // refusal that comes before parsing has no number to answer to, and an output event is what
    // the test waits for.
    deep += std::string(85000, '[') + std::string(85000, ']') + R"(},"seq":900})";
    const std::size_t from = inbox_.Count();
    // Bypasses Send, which takes its arguments as a Json value and would need one built to this
    // depth.
    session_.HandleBody(deep);
    const int told = inbox_.WaitFor(
        [](const Json& m) {
            return m["type"] == "event" && m["event"] == "output" &&
                   m["body"]["output"] == "pontiva-dap: the message nests deeper than 32 levels\n";
        },
        from);
    EXPECT_GE(told, 0);

    // Exceptions: none offered, and the request is answered.
    EXPECT_EQ(Answer("setExceptionBreakpoints", {{"filters", Json::array()}})["success"], true);
    // The adapter still works.
    EXPECT_EQ(Answer("evaluate", {{"expression", "counter"}})["body"]["result"], "0");
}

TEST_F(DapSessionTest, TheSessionsBreakpointsAreRemovedWhenItEnds) {
    for (const char* end : {"disconnect", "terminate"}) {
        // Each round needs a session of its own, because the round before has finished its
        // session. The fixture's session_ is sent nothing in this test: both outboxes write to
        // inbox_, whose reader has no lock and takes one writer at a time.
        std::unique_ptr<dap::SessionBackend> backend = dap::MakeAssemblyBackend();
        dap::Outbox outbox([this](std::string_view frame) { return inbox_.Write(frame); });
        dap::DapSession session(outbox, *backend, "/work");
        // Does what Answer does, but for the local session. It draws on the fixture's seq_, so the
        // numbers of the second round differ from those of the first in the shared inbox.
        const auto ask = [&](const std::string& command, Json arguments) {
            const std::int64_t seq = ++seq_;
            const std::size_t from = inbox_.Count();
            session.HandleBody(
                Json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump());
            const int index = inbox_.Response(seq, from);
            return index >= 0 ? inbox_.At(index) : Json();
        };
        ASSERT_EQ(ask("attach", {{"node", "127.0.0.1"}, {"port", kestrix_->port()}})["success"], true) << end;
        const Json set =
            ask("setBreakpoints", {{"source", {{"path", "/a/motor.c"}}}, {"breakpoints", {{{"line", 46}}}}});
        ASSERT_EQ(set["body"]["breakpoints"][0]["verified"], true) << end;
        // Marked once the breakpoint is set, so that a "b.d" found later belongs to the end of the
        // session.
        const std::size_t before = [&] {
            std::lock_guard lock(traceMutex_);
            return trace_.size();
        }();
        EXPECT_EQ(ask(end, Json::object())["success"], true) << end;
        {
            // There is no waiting here: the removal has to be in the trace by the time the ending
            // request is answered.
            std::lock_guard lock(traceMutex_);
            bool removed = false;
            for (std::size_t i = before; i < trace_.size(); ++i)
                removed = removed || trace_[i].find("b.d \\motor_c\\46") != std::string::npos;
            EXPECT_TRUE(removed) << end;
        }
        if (std::string(end) == "terminate") {
            // Debugging has stopped; disconnect is still answered.
            EXPECT_EQ(ask("threads", Json::object())["message"], "not attached");
            EXPECT_EQ(ask("disconnect", Json::object())["success"], true);
        }
        // After a terminate this is checked only once the disconnect has followed, so the test
        // does not say whether terminate alone finishes the session.
        EXPECT_TRUE(session.Finished()) << end;
    }
}

TEST_F(DapSessionTest, TheStartIsFollowedByContinued) {
    Attach();
    const std::size_t from = inbox_.Count();
    const std::int64_t done = Send("configurationDone");
    const int response = inbox_.Response(done, from);
    const int continued = inbox_.Event("continued", from);
    ASSERT_GE(response, 0);
    EXPECT_EQ(inbox_.At(response)["success"], true);
    // Also fails when no continued event came: its index is then -1, and the response's is at
    // least 0 here.
    EXPECT_GT(continued, response);
}

}  // namespace

namespace {

// Kate sends no configurationDone: its first continue runs the start script, later ones only run.
TEST_F(DapSessionTest, WithoutConfigurationDoneTheFirstContinueRunsTheStartScript) {
    Attach();
    // Counts trace lines, and one run of the script may leave more than one. The test therefore
    // compares later counts with the count after the first continue and not with 1.
    const auto starts = [&] {
        std::lock_guard lock(traceMutex_);
        int n = 0;
        for (const std::string& line : trace_) n += line.find("do start") != std::string::npos;
        return n;
    };
    EXPECT_EQ(starts(), 0);
    const std::size_t from = inbox_.Count();
    EXPECT_EQ(Answer("continue", {{"threadId", 1}})["success"], true);
    EXPECT_GE(inbox_.Event("continued", from), 0);
    const int afterFirst = starts();
    EXPECT_GE(afterFirst, 1);
    // The pause stops the target in between, so that the second continue has something to resume.
    // An unchanged count afterwards shows that it did not run the script again.
    EXPECT_EQ(Answer("pause", {{"threadId", 1}})["success"], true);
    EXPECT_EQ(Answer("continue", {{"threadId", 1}})["success"], true);
    EXPECT_EQ(starts(), afterFirst);
}

}  // namespace

namespace {

// A start script that leaves the target halted at its entry (as one without a go does): the first
// stop after the start is told once more, with reason entry, even where the target stood there
// already or a step stopped it before.
struct HaltingStartRow {
    const char* name;
    bool stepFirst;     // a next before the start
    const char* start;  // configurationDone, or Kate's first continue
    // GoogleTest finds this function by argument-dependent lookup and prints a row by its name;
    // without it the parameter would be shown as raw bytes.
    friend void PrintTo(const HaltingStartRow& row, std::ostream* out) { *out << row.name; }
};

// The second base adds GetParam() without bringing in another ::testing::Test, which
// DapSessionTest already derives from.
class DapSessionHaltingStartTest : public DapSessionTest, public ::testing::WithParamInterface<HaltingStartRow> {
protected:
    // Runs within SetUp before the simulator is built, so the option is in force from the first
    // attach.
    void Configure(sim::KestrixSim::Options& options) override { options.sim.scriptHalts = true; }
};

TEST_P(DapSessionHaltingStartTest, TheFirstStopAfterTheStartHasReasonEntry) {
    const HaltingStartRow& row = GetParam();
    Attach();
    const int attachStop = inbox_.Event("stopped");
    ASSERT_GE(attachStop, 0);
    // The place of the entry, taken before a possible step moves the target. The last checks
    // compare the stop after the start with it.
    const Json entryFrame = Answer("stackTrace", {{"threadId", 1}})["body"]["stackFrames"][0];
    if (row.stepFirst) {
        const std::size_t before = inbox_.Count();
        Send("next", {{"threadId", 1}});
        const int stepped = inbox_.Event("stopped", before);
        ASSERT_GE(stepped, 0);
        EXPECT_EQ(inbox_.At(stepped)["body"]["reason"], "step");
    }
    // Set after the attach stop and a possible step stop, so neither can pass for the stop of the
    // start. In the rows with a step the reasons run entry, step, entry.
    const std::size_t from = inbox_.Count();
    // Both commands get the same arguments, so a row differs from another only in the command and
    // in the step before it.
    const std::int64_t seq = Send(row.start, Json{{"threadId", 1}});
    const int response = inbox_.Response(seq, from);
    ASSERT_GE(response, 0);
    EXPECT_EQ(inbox_.At(response)["success"], true) << inbox_.At(response).dump();
    const int stopped = inbox_.Event("stopped", from);
    ASSERT_GE(stopped, 0);
    EXPECT_GT(stopped, response);
    EXPECT_EQ(inbox_.At(stopped)["body"]["reason"], "entry");
    EXPECT_TRUE(Traced("do start"));
    const Json frame = Answer("stackTrace", {{"threadId", 1}})["body"]["stackFrames"][0];
    EXPECT_EQ(frame["source"]["path"], entryFrame["source"]["path"]);
    EXPECT_EQ(frame["line"], entryFrame["line"]);
}

// The last argument makes the row's name part of the test's name. Such names must be unique and
// hold no spaces or punctuation, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(Starts, DapSessionHaltingStartTest,
                         ::testing::Values(HaltingStartRow{"ConfigurationDoneAtTheEntry", false, "configurationDone"},
                                           HaltingStartRow{"ConfigurationDoneAfterAStep", true, "configurationDone"},
                                           HaltingStartRow{"FirstContinueAfterAStep", true, "continue"}),
                         [](const ::testing::TestParamInfo<HaltingStartRow>& row) { return row.param.name; });

}  // namespace
