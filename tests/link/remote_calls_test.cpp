// The remote calls over loopback against a scripted KESTRIX: request bytes, result fields, the
// exchange rules (busy replies, wrong ids, toggles, resends), init, close and the notification poll.
#include <gmock/gmock.h>

#include "link/memory_transport.h"
#include "tests/link/link_test_helpers.h"

namespace link_test {
namespace {

namespace packets = test_support::packets;
using packets::Concat;
using packets::Le16;
using packets::Le32;
using ::testing::ElementsAre;

// Client calls run against a scripted KESTRIX, and the tests compare the bytes that go out and the
// results that come back. In most tests the call runs on a thread of its own while the test thread
// receives the request, sends the reply and then collects the result; collecting before replying
// would block until the call gives up. The link carries a message id and the last reply's toggle
// from call to call, so tests with several calls depend on their order. Each test has its own
// context and starts again at id 1. The last test replaces the sockets with an in-memory transport
// and needs no second thread.
Bytes Message(std::uint8_t size, std::uint8_t command, std::uint8_t sub, std::uint8_t id, const Bytes& params = {}) {
    return Concat({Bytes{0, 0, 0, 0, 0, size, command, sub, id}, params});
}

// Pads to an even length, as the calls do with their text: "abcd" with its zero is 5 bytes and
// becomes 6, while "abcde" is 6 already.
Bytes TextParam(const std::string& text) {
    Bytes b = packets::Text(text);
    if (b.size() % 2) b.push_back(0);
    return b;
}

// The expected bytes can be fixed, id included, because each case gets a newly connected link and
// makes the first call on it.
struct RequestCase {
    const char* name;
    std::function<int()> call;
    Bytes expected;  // with message id 1
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestBytes : public ConnectedLink, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestBytes, AreLaidOutAsTheCallSays) {
    auto call = Async(GetParam().call);
    // Twenty zero bytes satisfy the longest fixed result here, three 32-bit words or 12 bytes, and
    // give an empty string to the calls that read text.
    auto request = kestrix.Answer(0, Bytes(20, 0));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->message, GetParam().expected) << wire::HexDump(request->message);
    EXPECT_EQ(call.get(), 0);
}

// The longest text a command takes. Its size byte would be 255 + 3 = 258 and keeps the low 8 bits,
// 2, which is what Command255 expects.
const std::string k255(255, 'c');

// For texts, the size byte is 2 plus the text and its zero, without the padding: "Go.U" gives 2 +
// 5 = 7 although 6 parameter bytes follow. The 129 of the single step is not counted, so its size
// stays 2.
INSTANTIATE_TEST_SUITE_P(
    Calls, RequestBytes,
    ::testing::
        Values(
            RequestCase{"Attach", [] { return KsxAttach(1); }, Message(2, 0x71, 1, 1)},
            RequestCase{"ReadState",
                        [] {
                            int s;
                            return KsxReadState(&s);
                        },
                        Message(2, 0x74, 0x10, 1)},
            RequestCase{"ReadProgramCounter",
                        [] {
                            std::uint32_t pc;
                            return KsxReadProgramCounter(&pc);
                        },
                        Message(2, 0x74, 0x22, 1)},
            RequestCase{"SingleStepOver", [] { return KsxSingleStep(129); }, Message(2, 0x74, 0x54, 1, {129, 0})},
            RequestCase{"RunTarget", [] { return KsxRunTarget(); }, Message(2, 0x74, 0x51, 1)},
            RequestCase{"HaltTarget", [] { return KsxHaltTarget(); }, Message(2, 0x74, 0x52, 1)},
            RequestCase{"CommandEmpty", [] { return KsxCommand(""); }, Message(3, 0x72, 2, 1, {0, 0})},
            RequestCase{"CommandFour", [] { return KsxCommand("Go.U"); }, Message(7, 0x72, 2, 1, TextParam("Go.U"))},
            RequestCase{"CommandFive", [] { return KsxCommand("Go.Up"); }, Message(8, 0x72, 2, 1, TextParam("Go.Up"))},
            RequestCase{"Command255", [] { return KsxCommand(k255); }, Message(2, 0x72, 2, 1, TextParam(k255))},
            RequestCase{"ReadMessage",
                        [] {
                            std::string msg;
                            std::uint16_t ty;
                            return KsxReadMessage(&msg, &ty);
                        },
                        Message(2, 0x76, 0, 1)},
            RequestCase{"LookupSymbol",
                        [] {
                            std::uint32_t a, s, x;
                            // The C++ escapes stand for 10 characters, so the size byte is 10 + 3
                            // = 13. The text with its zero is 11 bytes and gets one byte of
                            // padding.
                            return KsxLookupSymbol("\\motor_c\\1", &a, &s, &x);
                        },
                        Message(13, 0x74, 0x62, 1, TextParam("\\motor_c\\1"))},
            RequestCase{"SourceOfAddress",
                        [] {
                            std::string f;
                            std::int32_t l;
                            // The address goes out low byte first, so each byte of this value
                            // shows its place: 78 56 34 12.
                            return KsxSourceOfAddress(0x12345678, &f, &l);
                        },
                        Message(6, 0x74, 0x60, 1, {0x78, 0x56, 0x34, 0x12})},
            RequestCase{
                "ReadSelection",
                [] {
                    std::string f;
                    std::int32_t l;
                    return KsxReadSelection(&f, &l);
                },
                Message(2, 0x74, 0x61, 1)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConnectedLink, MessageSizesOfTextCalls) {
    // Nine bytes of head come before the text. With its zero and padding, "" takes 2 bytes and
    // gives 11; "abcd" and "abcde" both take 6 and give 15; 255 characters take 256 and give 265.
    const std::pair<std::string, std::size_t> cases[] = {{"", 11}, {"abcd", 15}, {"abcde", 15}, {k255, 265}};
    for (const auto& [text, size] : cases) {
        auto call = Async([&] { return KsxCommand(text); });
        auto request = kestrix.Answer(0);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->message.size(), size) << text.size() << " characters";
        EXPECT_EQ(call.get(), 0);
    }
}

TEST_F(ConnectedLink, TextOf256CharactersIsNotSentAndKeepsTheMessageId) {
    EXPECT_EQ(KsxCommand(std::string(256, 'x')), KSX_TEXT_TOO_LONG);
    std::uint32_t a = 1, s = 2, x = 3;
    EXPECT_EQ(KsxLookupSymbol(std::string(300, 'y'), &a, &s, &x), KSX_TEXT_TOO_LONG);
    // The sum 1 + 2 + 3 shows that the outputs keep the values they had before the refused call.
    EXPECT_EQ(a + s + x, 6u);
    // This must come before the next call, whose request would otherwise end the silence.
    EXPECT_TRUE(kestrix.peer().QuietFor(100ms));
    auto call = Async([] { return KsxRunTarget(); });
    auto request = kestrix.Answer(0);
    ASSERT_TRUE(request);
    // The first request to go out still has id 1: the two refused calls must not use up an id, or
    // the ids would skip numbers that KESTRIX has not seen.
    EXPECT_EQ(request->id, 1);
    EXPECT_EQ(call.get(), 0);
}

// A command line is one line of text: a line break or any other control character never goes out.
TEST_F(ConnectedLink, ACommandLineWithAControlCharacterIsNotSentAndKeepsTheMessageId) {
    // Covers line feed, carriage return, tab, delete (0x7F) and 0x01. The result differs from the
    // one for a text that is too long, so a caller can tell the two apart.
    for (const char* text : {"print v.value(a)\ndo start", "a\rb", "a\tb", "a\x7f", "\x01"})
        EXPECT_EQ(KsxCommand(text), KSX_TEXT_NOT_SENDABLE) << text;
    auto call = Async([] { return KsxRunTarget(); });
    auto request = kestrix.Answer(0);  // the first request that went out
    ASSERT_TRUE(request);
    // Shows that the first request to arrive is the run call and not one of the refused command
    // lines.
    EXPECT_EQ(request->command, wire::CMD_TARGET);
    EXPECT_EQ(request->id, 1);
    EXPECT_EQ(call.get(), 0);
}

TEST_F(ConnectedLink, ResultFieldsAreTakenFromTheReply) {
    int state = -1;
    auto call = Async([&] { return KsxReadState(&state); });
    kestrix.Answer(0, Bytes{2});
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(state, 2);

    std::uint32_t pc = 0;
    // The future may be reused because get() has already ended the previous call; the same pattern
    // runs through the tests below.
    call = Async([&] { return KsxReadProgramCounter(&pc); });
    kestrix.Answer(0, Le32(0x1000));
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(pc, 0x1000u);

    std::string text;
    std::uint16_t type = 0;
    call = Async([&] { return KsxReadMessage(&text, &type); });
    // The type word comes first, then two bytes that no output reports, then the text.
    kestrix.Answer(7, Concat({Le16(0x0110), Bytes{0, 0}, packets::Text("no such module")}));
    EXPECT_EQ(call.get(), 7);  // a status is a result; the outputs are written all the same
    EXPECT_EQ(type, 0x0110);
    EXPECT_EQ(text, "no such module");

    std::uint32_t address = 0, size = 0, access = 0;
    call = Async([&] { return KsxLookupSymbol("\\main\\1", &address, &size, &access); });
    // The fields come in the order address, size, access. An address of 0xFFFFFFFF is handed on as
    // a value and does not make the call fail.
    kestrix.Answer(0, Concat({Le32(0xFFFFFFFF), Le32(12), Le32(3)}));
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(address, 0xFFFFFFFFu);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(access, 3u);

    std::string file;
    std::int32_t line = 0;
    call = Async([&] { return KsxSourceOfAddress(0x1000, &file, &line); });
    kestrix.Answer(0, Concat({Le32(42), packets::Text("motor.c")}));
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(line, 42);
    EXPECT_EQ(file, "motor.c");

    call = Async([&] { return KsxReadSelection(&file, &line); });
    // The line number is signed: -5 travels as 0xFFFFFFFB and must come back as -5.
    kestrix.Answer(0, Concat({Le32(static_cast<std::uint32_t>(-5)), packets::Text("main.c")}));
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(line, -5);
    EXPECT_EQ(file, "main.c");
}

TEST_F(ConnectedLink, TextWithoutZeroRunsToTheEndOfTheReplyArea) {
    std::string text;
    std::uint16_t type = 0;
    auto call = Async([&] { return KsxReadMessage(&text, &type); });
    auto request = kestrix.ReceiveRequest();
    ASSERT_TRUE(request);
    // The type and the two bytes after it take 4 field bytes; the rest is 'z' with no closing
    // zero. The reader has to stop at the end of the reply area and not search on for a zero.
    Bytes fields = Concat({Le16(1), Bytes{0, 0}, Bytes(wire::kMaxMessage - 9, 'z')});
    // The id can be written as 1 because this is the first call on the link.
    kestrix.SendReply(packets::ReplyMessage(0x08, 0, 1, fields));
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(text, std::string(wire::kMaxMessage - 9, 'z'));
}

TEST_F(ConnectedLink, FailedCallLeavesTheOutputsAlone) {
    std::string text = "before";
    std::uint16_t type = 99;
    auto call = Async([&] { return KsxReadMessage(&text, &type); });
    // The request is awaited first, so that the notification meets a call that has already sent
    // and is due its reply.
    ASSERT_TRUE(kestrix.ReceiveRequest());
    kestrix.peer().Send(packets::Notify());  // makes the receive fail at once
    EXPECT_EQ(call.get(), KSX_NO_REPLY);
    EXPECT_EQ(text, "before");
    EXPECT_EQ(type, 99);
}

TEST_F(ConnectedLink, BusyRepliesKeepTheCallWaitingAndDoNotCount) {
    int state = -1;
    auto call = Async([&] { return KsxReadState(&state); });
    auto request = packets::ParseRequest(*kestrix.ReceiveRequest());
    // Status 254 means busy. Twelve of them are more than the five bad replies that end a call, so
    // the call survives only if they are not counted. Their field 9 must not reach the output,
    // which takes the 3 of the last reply.
    for (int i = 0; i < 12; ++i) kestrix.SendReply(packets::ReplyMessage(0x18, 254, request->id, Bytes{9}));
    kestrix.SendReply(packets::ReplyMessage(0x18, 0, request->id, Bytes{3}));
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(state, 3);
}

TEST_F(ConnectedLink, FiveWrongIdsEndTheCall) {
    auto call = Async([] { return KsxRunTarget(); });
    auto request = packets::ParseRequest(*kestrix.ReceiveRequest());
    // The ids run from one to five above the right one, so none matches; the cast keeps them to 8
    // bits.
    for (int i = 0; i < 5; ++i)
        kestrix.SendReply(packets::ReplyMessage(0x08, 0, static_cast<std::uint8_t>(request->id + 1 + i)));
    EXPECT_EQ(call.get(), KSX_NO_REPLY);
    // Four wrong ones and then the right one are fine.
    call = Async([] { return KsxRunTarget(); });
    request = packets::ParseRequest(*kestrix.ReceiveRequest());
    // The count starts anew with each call, so the five of the first call do not matter here. The
    // wrong replies carry the same flags as the right one after them; it is still accepted, so
    // they must not leave their toggle behind as the last one.
    for (int i = 0; i < 4; ++i)
        kestrix.SendReply(packets::ReplyMessage(0x08, 0, static_cast<std::uint8_t>(request->id - 1)));
    kestrix.SendReply(packets::ReplyMessage(0x08, 5, request->id));
    EXPECT_EQ(call.get(), 5);
}

// In the flags, 0x08 marks the toggle as valid and 0x10 is the toggle itself. So 0x18 and 0x08 are
// the two valid toggles, while 0x10 is a set toggle not marked valid.
struct ToggleCase {
    const char* name;
    std::uint8_t previous;  // flags of the reply that the first call accepts
    // Flags of the replies to the second call, in order, and whether each makes it send again.
    std::vector<std::pair<std::uint8_t, bool>> next;
    int result;
};
void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class Toggles : public ConnectedLink, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(Toggles, RepeatedValidToggleMakesTheCallSendAgain) {
    const ToggleCase& c = GetParam();
    auto call = Async([] { return KsxHaltTarget(); });
    auto first = packets::ParseRequest(*kestrix.ReceiveRequest());
    // This accepted reply leaves its toggle as the last one, against which the replies to the
    // second call are judged.
    kestrix.SendReply(packets::ReplyMessage(c.previous, 0, first->id));
    ASSERT_EQ(call.get(), 0);

    call = Async([] { return KsxHaltTarget(); });
    auto request = kestrix.ReceiveRequest();
    ASSERT_TRUE(request);
    const std::uint8_t id = (*request)[wire::kReqOffId];
    for (const auto& [flags, resend] : c.next) {
        kestrix.SendReply(packets::ReplyMessage(flags, 0, id));
        // The resend is taken before the next reply goes out, which ties it to the reply that
        // caused it. It must equal the first request byte for byte, id included, so that KESTRIX
        // can recognise it as a copy.
        if (resend) {
            auto again = kestrix.ReceiveRequest();
            ASSERT_TRUE(again) << "flags " << int(flags) << " must make the call send again";
            EXPECT_EQ(*again, *request) << "sent again unchanged";
        }
    }
    EXPECT_EQ(call.get(), c.result);
    // Catches a resend caused by a reply that the table says is accepted.
    EXPECT_TRUE(kestrix.peer().QuietFor(50ms)) << "no further resend";
}

// Traced for InvalidToggleStillSetsTheLastToggle: 0x10 is accepted and stores a set toggle; 0x18
// is valid with the same toggle, so the request goes out again; 0x08 has the other toggle and ends
// the call with 0. In FiveRepeatsEndTheCall each of the five repeats still brings a resend before
// the call gives up.
INSTANTIATE_TEST_SUITE_P(
    Cases, Toggles,
    ::testing::Values(ToggleCase{"Repeated0x18IsSentAgain", 0x18, {{0x18, true}, {0x08, false}}, 0},
                      ToggleCase{"Alternating0x08IsAccepted", 0x18, {{0x08, false}}, 0},
                      ToggleCase{"InvalidToggleIsAlwaysAccepted", 0x10, {{0x10, false}}, 0},
                      ToggleCase{"InvalidToggleStillSetsTheLastToggle", 0x10, {{0x18, true}, {0x08, false}}, 0},
                      ToggleCase{"FiveRepeatsEndTheCall", 0x08,
                                 std::vector<std::pair<std::uint8_t, bool>>(5, {0x08, true}), KSX_NO_REPLY}),
    [](const auto& param) { return std::string(param.param.name); });

// A reply too short for its status and id must not be judged by what an older reply left in the
// reply record.
TEST_F(ConnectedLink, ReplyWithoutStatusAndIdCounts) {
    auto call = Async([] { return KsxRunTarget(); });
    auto r = packets::ParseRequest(*kestrix.ReceiveRequest());
    kestrix.SendReply(packets::ReplyMessage(0x18, 0, r->id));
    ASSERT_EQ(call.get(), 0);
    call = Async([] { return KsxRunTarget(); });
    auto message = kestrix.ReceiveRequest();
    const std::uint8_t id = (*message)[wire::kReqOffId];
    kestrix.SendReply(packets::ReplyMessage(0x18, 0, id));  // repeated toggle: status 0 and the id stay in the record
    ASSERT_TRUE(kestrix.ReceiveRequest());                  // the resend
    kestrix.SendReply(Bytes{0x08, 0, 0});                   // three bytes only
    // The toggle differs from the last 0x18, so this reply is accepted. A result of 7 shows that
    // the short reply was not read as the status 0 and matching id still lying in the record.
    kestrix.SendReply(packets::ReplyMessage(0x08, 7, id));
    EXPECT_EQ(call.get(), 7);
}

TEST_F(ConnectedLink, BusyReplyForgetsTheLastToggle) {
    auto call = Async([] { return KsxRunTarget(); });
    auto r = packets::ParseRequest(*kestrix.ReceiveRequest());
    kestrix.SendReply(packets::ReplyMessage(0x18, 0, r->id));
    ASSERT_EQ(call.get(), 0);
    call = Async([] { return KsxRunTarget(); });
    r = packets::ParseRequest(*kestrix.ReceiveRequest());
    // All three replies carry the toggle of 0x18. Without the busy one, the last would count as a
    // repeat and bring a resend, which the final check for silence rules out.
    kestrix.SendReply(packets::ReplyMessage(0x18, 254, r->id));
    kestrix.SendReply(packets::ReplyMessage(0x18, 0, r->id));  // same toggle, accepted after busy
    EXPECT_EQ(call.get(), 0);
    EXPECT_TRUE(kestrix.peer().QuietFor(100ms));
}

TEST_F(ConnectedLink, MessageIdWrapsAfter256Calls) {
    std::vector<int> ids;
    // The id is one byte and starts at 1: call 255 has id 255, call 256 has id 0 and call 257 has
    // id 1 again. It takes 257 calls to see both the wrap and the step after it.
    for (int i = 0; i < 257; ++i) {
        auto call = Async([] { return KsxRunTarget(); });
        auto request = kestrix.Answer(0);
        ASSERT_TRUE(request);
        ids.push_back(request->id);
        ASSERT_EQ(call.get(), 0);
    }
    for (int i = 0; i < 255; ++i) ASSERT_EQ(ids[static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ(ids[255], 0);
    EXPECT_EQ(ids[256], 1);
}

// A duplicated reply arrives at the start of the next call: its first packet carries the repeat
// mark, so that call sends its request once more. KESTRIX takes the copy for what it is (its
// packet numbers are used up) and answers once; nothing more follows.
TEST_F(ConnectedLink, OneDuplicateCostsAtMostOneResend) {
    auto call = Async([] { return KsxRunTarget(); });
    auto request = packets::ParseRequest(*kestrix.ReceiveRequest());
    const Bytes reply = packets::ReplyMessage(kestrix.NextToggleFlags(), 0, request->id);
    // Taken before SendReply, so that the duplicate can be built with the very packet number the
    // reply goes out with.
    const std::uint16_t replyNumber = kestrix.nextReplyNumber;
    kestrix.SendReply(reply);
    ASSERT_EQ(call.get(), 0);
    // Sent once the first call has ended, so it waits in the socket for the next one.
    kestrix.peer().Send(packets::ReplyPackets(reply, kPacketLength, replyNumber)[0]);  // the duplicate

    int requestsSeen = 0;
    for (int i = 0; i < 4; ++i) {
        call = Async([] { return KsxHaltTarget(); });
        auto message = kestrix.ReceiveRequest();
        ASSERT_TRUE(message);
        ++requestsSeen;
        if (i == 0) {
            // The duplicate was waiting when this call began to listen: one resend, at once.
            auto again = kestrix.ReceiveRequest();
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *message);
            ++requestsSeen;
        }
        // From here on the toggles alternate again, so the later rounds pass without a resend.
        kestrix.SendReply(packets::ReplyMessage(kestrix.NextToggleFlags(), 0, (*message)[wire::kReqOffId]));
        ASSERT_EQ(call.get(), 0);
    }
    // One request for each of the four rounds, plus the resend in round 0.
    EXPECT_EQ(requestsSeen, 5) << "four calls and one resend";
    EXPECT_TRUE(kestrix.peer().QuietFor(100ms));
}

TEST_F(ConnectedLink, OneStaleToggleCostsOneResend) {
    int requestsSeen = 0;
    for (int i = 0; i < 4; ++i) {
        auto call = Async([] { return KsxRunTarget(); });
        auto message = kestrix.ReceiveRequest();
        ASSERT_TRUE(message);
        ++requestsSeen;
        const std::uint8_t id = (*message)[wire::kReqOffId];
        // By the third round earlier replies have set a last toggle to repeat. Flipping 0x10 here
        // builds the old flags without moving the script's own toggle, so NextToggleFlags below
        // still gives the right one.
        if (i == 2) {
            // Answer with the previous toggle once: the request comes again and gets the right one.
            kestrix.SendReply(packets::ReplyMessage(static_cast<std::uint8_t>(0x08 | (kestrix.toggle ^ 0x10)), 0, id));
            auto again = kestrix.ReceiveRequest();
            ASSERT_TRUE(again);
            ++requestsSeen;
        }
        kestrix.SendReply(packets::ReplyMessage(kestrix.NextToggleFlags(), 0, id));
        ASSERT_EQ(call.get(), 0);
        // Checked in each round, because a late resend would otherwise be taken for the next
        // round's request.
        EXPECT_TRUE(kestrix.peer().QuietFor(50ms));
    }
    EXPECT_EQ(requestsSeen, 5);
}

TEST_F(ConnectedLink, BusyThenSilenceEndsWithNoReplyAfterOneWait) {
    auto call = Async([] { return KsxRunTarget(); });
    auto request = packets::ParseRequest(*kestrix.ReceiveRequest());
    for (int i = 0; i < 3; ++i) kestrix.SendReply(packets::ReplyMessage(0x08, 254, request->id));
    // Nothing more is sent, so this blocks until the call's reply wait runs out. The busy status
    // 254 must not come out as the result.
    EXPECT_EQ(call.get(), KSX_NO_REPLY);
}

TEST_F(ConnectedLink, CloseTwiceSendsOnceAndCallsThenAreNotSent) {
    EXPECT_EQ(KsxClose(), 0);
    int disconnects = 0;
    // Reads until 200 ms pass in silence, so a sixth packet would be counted too. One close sends
    // five equal disconnect packets.
    while (auto d = kestrix.peer().Receive(200ms)) {
        EXPECT_EQ(d->bytes, packets::Control(wire::PKT_DISCONNECT, 0, 0));
        ++disconnects;
    }
    EXPECT_EQ(disconnects, 5);
    // A second close still succeeds but sends nothing.
    EXPECT_EQ(KsxClose(), 0);
    EXPECT_TRUE(kestrix.peer().QuietFor(100ms));
    // Can run on the test thread: with the link closed it returns at once and needs no reply.
    EXPECT_EQ(KsxRunTarget(), KSX_NOT_SENT);
}

TEST_F(ConnectedLink, InitWhileInitialisedOnlySynchronises) {
    auto init = Async([] { return KsxInit(); });
    auto sync = kestrix.peer().Receive();
    ASSERT_TRUE(sync);
    // The link is open from SetUp, so the first packet must already be the synchronisation and not
    // a connection request.
    EXPECT_EQ(sync->bytes[0], wire::PKT_SYNC);
    kestrix.peer().Send(packets::SyncReply(3000));
    EXPECT_EQ(init.get(), 0);
    // The number in the answer replaces the 1000 that SetUp agreed on.
    EXPECT_EQ(CurrentLink().ExpectedNumber(), 3000);
}

TEST_F(FreshContext, CallsWithoutALinkAreNotSent) {
    int state = 7;
    EXPECT_EQ(KsxReadState(&state), KSX_NOT_SENT);
    EXPECT_EQ(state, 7);
    // A refused setting comes back as KSX_NO_REPLY although nothing is sent: 8 lies below the
    // smallest packet length of 16, while 64 is accepted.
    EXPECT_EQ(KsxSetOption("PACKLEN=", "8"), KSX_NO_REPLY);
    EXPECT_EQ(KsxSetOption("PACKLEN=", "64"), KSX_OK);
    // Closing without a link counts as success.
    EXPECT_EQ(KsxClose(), KSX_OK);
}

TEST_F(FreshContext, InitFailuresAndTheLinkErrorText) {
    test_support::ScriptedKestrix kestrix;
    ASSERT_EQ(KsxSetOption("NODE=", "127.0.0.1"), 0);
    ASSERT_EQ(KsxSetOption("PORT=", std::to_string(kestrix.port())), 0);
    // Refused: the open's text.
    auto init = Async([] { return KsxInit(); });
    ASSERT_TRUE(kestrix.peer().Receive());
    // The refusal must end the init and leave its reason in the error text.
    kestrix.peer().Send(packets::ConnectRefused(1, {1, 1, 1, 2}));
    EXPECT_EQ(init.get(), KSX_NO_REPLY);
    EXPECT_EQ(KsxLinkErrorText(), "KESTRIX already in use by Parallel Interface");
    // Empties the socket of what the failed open still sent; otherwise AcceptConnect below could
    // meet those packets instead of the new connection request.
    while (kestrix.peer().Receive(200ms)) {
    }
    // Accepted but not synchronised: empty text, the link stays open.
    init = Async([] { return KsxInit(); });
    ASSERT_TRUE(kestrix.AcceptConnect());
    // The init makes four attempts to synchronise. Each answer is one byte too long and so does
    // not count, and the init fails after the fourth.
    for (int i = 0; i < 4; ++i) {
        auto sync = kestrix.peer().Receive();
        ASSERT_TRUE(sync);
        EXPECT_EQ(sync->bytes[0], wire::PKT_SYNC);
        Bytes wrongSize = packets::SyncReply(1);
        wrongSize.push_back(0);
        kestrix.peer().Send(wrongSize);
    }
    EXPECT_EQ(init.get(), KSX_NO_REPLY);
    EXPECT_EQ(KsxLinkErrorText(), "");
    EXPECT_TRUE(CurrentLink().IsOpen());
    // The next init skips the open.
    init = Async([] { return KsxInit(); });
    // Answers the synchronisation without accepting a connection first, which works because the
    // link stayed open and no connection request comes.
    EXPECT_TRUE(kestrix.AnswerSync());
    EXPECT_EQ(init.get(), 0);
}

// ---- Notification poll --------------------------------------------------------------------------

class Notifications : public ConnectedLink {
protected:
    void SetUp() override {
        // The link must be connected before a poll can find anything, so the base goes first.
        ConnectedLink::SetUp();
        // The callback runs on the polling thread. The tests look at the list after the poll's
        // get(), which makes its entries visible to them.
        KsxSetNotificationCallback([this](std::int32_t argument) { calls.push_back(argument); });
    }
    // Polls (on another thread) until a poll reads the state, and lets `answer` reply to that read
    // with its message id. A poll that took nothing or no notification is simply repeated, so the
    // test does not depend on when a datagram sent on loopback becomes readable.
    std::optional<packets::Request> PollUntilRead(std::function<void(std::uint8_t id)> answer) {
        // The bound turns a read that does not come into an empty result instead of an endless
        // loop.
        for (int i = 0; i < 500; ++i) {
            auto poll = Async([] { return KsxPollNotification(42); });
            for (;;) {
                // Short waits let the loop notice a poll that ended without a read. The answer has
                // to go out before get(), since the poll is blocked on its state read until then.
                if (auto message = kestrix.ReceiveRequest(20ms)) {
                    auto request = packets::ParseRequest(*message);
                    answer(request->id);
                    EXPECT_EQ(poll.get(), 0);
                    return request;
                }
                // The poll took nothing, or a packet that calls for no read; the outer loop starts
                // another.
                if (poll.wait_for(0ms) == std::future_status::ready) break;
            }
            EXPECT_EQ(poll.get(), 0);
        }
        return std::nullopt;
    }
    // The usual answer: status 0, the next toggle and the given state as its one field.
    std::optional<packets::Request> PollUntilRead(std::uint8_t state) {
        return PollUntilRead([&](std::uint8_t id) {
            kestrix.SendReply(packets::ReplyMessage(kestrix.NextToggleFlags(), 0, id, Bytes{state}));
        });
    }
    // A few more polls read nothing: nothing was left waiting that calls for a read.
    void ExpectNoFurtherRead() {
        // Several polls are made because one poll might take a leftover packet that needs no read
        // and leave a later one waiting.
        for (int i = 0; i < 5; ++i) {
            auto poll = Async([] { return KsxPollNotification(42); });
            EXPECT_FALSE(kestrix.ReceiveRequest(50ms));
            poll.get();
        }
    }
    std::vector<std::int32_t> calls;
};

TEST_F(Notifications, StopReadsTheStateAndCallsTheCallback) {
    kestrix.peer().Send(packets::Notify(0));
    // State 2 is the one reported to the callback, which receives the argument given to the poll,
    // 42. The request has the same command and sub-command as KsxReadState.
    auto request = PollUntilRead(2);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, 0x74);
    EXPECT_EQ(request->sub, 0x10);
    EXPECT_THAT(calls, ElementsAre(42));
    ExpectNoFurtherRead();
}

TEST_F(Notifications, OtherFlagsAndDatagramsAreConsumedAndOtherStatesCallNothing) {
    kestrix.peer().Send(packets::Notify(1));                          // another flag: no read
    kestrix.peer().Send(packets::ReplyPacket(5, 0, Bytes{1, 2, 3}));  // no notification: consumed
    kestrix.peer().Send(packets::Notify(0));
    // Of the three packets only the last leads to a read. State 3 is read like any other but does
    // not reach the callback.
    ASSERT_TRUE(PollUntilRead(3));  // running
    ExpectNoFurtherRead();
    EXPECT_TRUE(calls.empty());
}

TEST_F(Notifications, FailedStateReadCallsNothing) {
    kestrix.peer().Send(packets::Notify(0));
    // The read is answered with another notification, which ends its receive. The poll itself
    // still returns 0, as PollUntilRead checks.
    ASSERT_TRUE(PollUntilRead([&](std::uint8_t) { kestrix.peer().Send(packets::Notify(0)); }));  // receive fails
    EXPECT_TRUE(calls.empty());
}

TEST_F(Notifications, WithoutACallbackTheStateIsStillRead) {
    // An empty function takes away the callback from SetUp. The poll must then skip the call, as
    // calling an empty std::function throws.
    KsxSetNotificationCallback({});
    kestrix.peer().Send(packets::Notify(0));
    EXPECT_TRUE(PollUntilRead(2));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Notifications, NothingWaitingReadsNothing) {
    ExpectNoFurtherRead();
    EXPECT_TRUE(calls.empty());
}

// ---- A resend that cannot be sent: the synchronisation step follows ------------------------------

TEST(ResendFailure, RunsTheSynchronisationStep) {
    // With this transport replies can be queued before a call listens, so the calls run on the
    // test thread.
    auto transport = std::make_shared<ksx::MemoryTransport>();
    ksx::KsxContext context{transport};
    ksx::KsxContext::Scope scope{context};
    // The initial settings already name "localhost" and port 20000, so no option has to be set.
    transport->AddHost("localhost", {127, 0, 0, 1});
    const ksx::Endpoint kestrix{{127, 0, 0, 1}, 20000};
    transport->SetResponder([&](const ksx::MemoryTransport::Datagram& d) {
        if (d.bytes[0] == wire::PKT_CONNECT) transport->Deliver(kestrix, packets::ConnectOk(10, 64));
        if (d.bytes[0] == wire::PKT_SYNC) transport->Deliver(kestrix, packets::SyncReply(10));
    });
    ASSERT_EQ(KsxInit(), 0);
    // From here the replies are queued by hand. Their packet numbers go on from the 10 agreed in
    // the synchronisation, 10 and then 11, and their ids match the first and second call.
    transport->SetResponder({});
    transport->Deliver(kestrix, packets::ReplyPacket(10, 0, packets::ReplyMessage(0x18, 0, 1)));
    ASSERT_EQ(KsxRunTarget(), 0);
    // The reply to the next call repeats the toggle, and every send after its request falls short.
    transport->Deliver(kestrix, packets::ReplyPacket(11, 0, packets::ReplyMessage(0x18, 0, 2)));
    transport->SetResponder([&](const ksx::MemoryTransport::Datagram& d) {
        // The first request itself goes out whole and switches the fault on for the sends after
        // it. Setting the limit before the call would cut that request short as well.
        if (d.bytes[0] != wire::PKT_REQUEST) return;
        ksx::MemoryTransport::Faults faults;
        faults.sendLimit = 12;
        transport->SetFaults(faults);
    });
    // Marks where the second call's packets begin, leaving out those of the init and the first
    // call.
    const std::size_t before = transport->Sent().size();
    EXPECT_EQ(KsxRunTarget(), KSX_NO_REPLY);
    const auto sent = transport->Sent();
    // The first byte of a packet is its type: 0x11 is the request and 0x02 the synchronisation.
    // The list is 2 + 4 + 4 = 10 entries long.
    std::vector<int> types;
    for (std::size_t i = before; i < sent.size(); ++i) types.push_back(sent[i].bytes[0]);
    // The request, its failed resend, then four synchronisation attempts; when no reply came after
    // them, four more to set the numbers anew.
    EXPECT_THAT(types, ElementsAre(0x11, 0x11, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02));
}

}  // namespace
}  // namespace link_test
