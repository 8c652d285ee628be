// Setting texts, the description record and the small operations of the link.
#include <gmock/gmock.h>

#ifndef _WIN32
#include <netdb.h>
#endif

#include <cerrno>
#include <cstring>

#include "link/socket_errors.h"
#include "tests/link/link_test_helpers.h"

namespace link_test {
namespace {

using ::testing::ElementsAre;

// Setting texts are sent to the link as configuration records, and the settings are then read back
// through the current context. Answers come back as a 16-bit status word, followed by text or
// data, and the tests compare both with fixed values. The fixture installs a new context per test,
// so neither settings nor link state pass from one test to the next. No link is opened here; the
// operations that would need one are checked for their answer without it. The last tests call two
// plain functions directly, the address reader and the mapping of socket errors to suffixes, the
// latter in a Windows and a POSIX form.
struct SettingCase {
    std::string text;
    bool accepted;
    // Checks the settings after the text was applied to the initial settings.
    std::function<void(const ksx::LinkSettings&)> check;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The quotes make
// the empty text and the trailing space of "POLLING " visible in a failure.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// The baseline for refused texts. Its numbers are pinned separately in InitialSettings, so a
// changed default shows up there and not as a failure of the refused cases.
const ksx::LinkSettings kInitial;

class SettingTexts : public FreshContext, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingTexts, AppliesOrRefusesWithSyntaxError) {
    const SettingCase& c = GetParam();
    // The text travels with its closing zero, and the length word also counts the operation byte:
    // "PORT=1" is 6 characters, so the word holds 6 + 1 + 1 = 8.
    const Bytes result = RunLink(Record(wire::LINK_CONFIG, TextData(c.text)));
    const ksx::LinkSettings& s = CurrentLink().settings();
    if (c.accepted) {
        EXPECT_EQ(Status(result), 0);
    } else {
        EXPECT_EQ(Status(result), 32);
        EXPECT_EQ(Text(result), "syntax error");
        // Nothing changed.
        EXPECT_EQ(s.nodeList, kInitial.nodeList);
        EXPECT_EQ(s.port, kInitial.port);
        EXPECT_EQ(s.packetLength, kInitial.packetLength);
        EXPECT_EQ(s.pollInterval, kInitial.pollInterval);
        EXPECT_EQ(s.timeout, kInitial.timeout);
        EXPECT_FALSE(s.polling);
        EXPECT_FALSE(s.poolMode);
        EXPECT_FALSE(s.smallBlocks);
        EXPECT_EQ(s.handshakeFlag, 0);
    }
    // Refused cases carry an empty function, which tests as false; calling it would throw
    // std::bad_function_call.
    if (c.check) c.check(s);
}

using S = const ksx::LinkSettings&;
// Keywords must match exactly, in upper case and without extra characters. Limits are tested on
// both sides: 78 characters pass for NODE and 79 are refused; PACKLEN takes 16 to 1472 inclusive.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingTexts,
    ::testing::Values(
        SettingCase{"POLLING", true, [](S s) { EXPECT_TRUE(s.polling); }},
        SettingCase{"polling", false, {}}, SettingCase{"POLLING ", false, {}},
        SettingCase{"HANDSHAKE", true, [](S s) { EXPECT_EQ(s.handshakeFlag, 1); }},
        SettingCase{"NODE=kestrix-host", true,
                    [](S s) {
                        // NODE gives a single name and does not split at commas, so "a,b" stays
                        // one name, where POOL makes two names of "alpha,beta".
                        EXPECT_THAT(s.Nodes(), ElementsAre("kestrix-host"));
                        EXPECT_FALSE(s.poolMode);
                    }},
        SettingCase{"NODE=", true, [](S s) { EXPECT_THAT(s.Nodes(), ElementsAre("")); }},
        SettingCase{"NODE=a,b", true, [](S s) { EXPECT_THAT(s.Nodes(), ElementsAre("a,b")); }},
        SettingCase{"NODE=" + std::string(78, 'n'), true,
                    [](S s) { EXPECT_THAT(s.Nodes(), ElementsAre(std::string(78, 'n'))); }},
        SettingCase{"NODE=" + std::string(79, 'n'), false, {}},
        SettingCase{"POOL=alpha,beta", true,
                    [](S s) {
                        // POOL splits at commas and also turns pool mode on. A comma at the very
                        // end adds no empty name: "a," gives just "a".
                        EXPECT_THAT(s.Nodes(), ElementsAre("alpha", "beta"));
                        EXPECT_TRUE(s.poolMode);
                    }},
        // The character after a comma is passed over: ",," leaves the second comma in a name.
        SettingCase{"POOL=a,,b", true, [](S s) { EXPECT_THAT(s.Nodes(), ElementsAre("a", ",b")); }},
        SettingCase{"POOL=a,", true, [](S s) { EXPECT_THAT(s.Nodes(), ElementsAre("a")); }},
        SettingCase{"POOL=" + std::string(79, 'p'), false, {}},
        SettingCase{"PORT=1234", true, [](S s) { EXPECT_EQ(s.port, 1234); }},
        SettingCase{"PORT=", true, [](S s) { EXPECT_EQ(s.port, 0); }},
        SettingCase{"PORT=70000", true, [](S s) { EXPECT_EQ(s.port, 4464); }},
        SettingCase{"PORT=4294967297", true, [](S s) { EXPECT_EQ(s.port, 1); }},  // 32-bit wrap
        SettingCase{"PORT=12a4", false, {}}, SettingCase{"PORT=-1", false, {}}, SettingCase{"PORT= 1", false, {}},
        SettingCase{"port=1", false, {}},
        SettingCase{"PACKLEN=1024", true, [](S s) { EXPECT_EQ(s.packetLength, 1024); }},
        SettingCase{"PACKLEN=16", true, [](S s) { EXPECT_EQ(s.packetLength, 16); }},
        SettingCase{"PACKLEN=1472", true, [](S s) { EXPECT_EQ(s.packetLength, 1472); }},
        SettingCase{"PACKLEN=15", false, {}}, SettingCase{"PACKLEN=1473", false, {}},
        SettingCase{"PACKLEN=", false, {}}, SettingCase{"PACKLEN=4294967295", false, {}},
        SettingCase{"SMALLBLOCKS", true, [](S s) { EXPECT_TRUE(s.smallBlocks); }},
        SettingCase{"SMALLBLOCKS=1", false, {}},
        SettingCase{"POLLTIME=20", true, [](S s) { EXPECT_EQ(s.pollInterval, 20000u); }},
        SettingCase{"POLLTIME2=300", true,
                    [](S s) {
                        // POLLTIME is the beginning of POLLTIME2, so this also checks that the
                        // longer keyword is not taken for the shorter one. The number is stored
                        // times 1000: 300 becomes 300000.
                        EXPECT_EQ(s.pollInterval2, 300000u);
                        EXPECT_EQ(s.pollInterval, kInitial.pollInterval);
                    }},
        SettingCase{"POLLTIME=4294968", true, [](S s) { EXPECT_EQ(s.pollInterval, 4294968000u - 4294967296u); }},
        SettingCase{"POLLTIME=x", false, {}},
        SettingCase{"TIMEOUT=9", true, [](S s) { EXPECT_EQ(s.timeout, 9u); }},
        SettingCase{"TIMEOUT=9s", false, {}}, SettingCase{"", false, {}}, SettingCase{"NODE", false, {}}));

// The link must start with these values when no option has been set. Other tests build on them,
// such as those that reach "localhost" on port 20000 without setting either.
TEST_F(FreshContext, InitialSettings) {
    const ksx::LinkSettings& s = CurrentLink().settings();
    EXPECT_THAT(s.Nodes(), ElementsAre("localhost"));
    EXPECT_EQ(s.port, 20000);
    EXPECT_EQ(s.packetLength, 1472);
    EXPECT_EQ(s.pollInterval, 10000u);
    EXPECT_EQ(s.pollInterval2, 100000u);
    EXPECT_EQ(s.timeout, 5u);
    EXPECT_FALSE(s.poolMode || s.smallBlocks || s.polling);
}

// NODE replaces the list of names but leaves the mode flag that POOL set, so the order of the two
// options matters.
TEST_F(FreshContext, NodeAfterPoolKeepsPoolModeWithOneNode) {
    ASSERT_EQ(KsxSetOption("POOL=", "one,two"), 0);
    ASSERT_EQ(KsxSetOption("NODE=", "three"), 0);
    EXPECT_THAT(CurrentLink().settings().Nodes(), ElementsAre("three"));
    EXPECT_TRUE(CurrentLink().settings().poolMode);
}

TEST_F(FreshContext, RequestAndResultMayShareStorage) {
    Bytes record = Record(wire::LINK_CONFIG, TextData("PORT=x"));
    // The answer needs more room than the request: the record is 3 + 7 = 10 bytes, while the
    // status word, "syntax error" and its zero take 2 + 13 = 15.
    record.resize(64, 0);
    LinkRequest(record, record);
    EXPECT_EQ(Status(record), 32);
    EXPECT_EQ(Text(record), "syntax error");
    // A valid option after the refused one must still take effect.
    EXPECT_EQ(KsxSetOption("PORT=", "77"), 0);
    EXPECT_EQ(CurrentLink().settings().port, 77);
}

TEST_F(FreshContext, DescriptionRecord) {
    Bytes expected(68, 0);
    expected[0] = 0x01;
    expected[1] = 0x21;
    expected[2] = 0x34;
    // Ten characters are copied without a closing zero; the zeros the vector was filled with end
    // the name and pad it up to byte 63.
    std::memcpy(expected.data() + 3, "PC-WINSOCK", 10);
    // The word at 64 is stored low byte first: 16640 is 0x4100, so the bytes are 0x00 and 0x41.
    expected[64] = 16640 & 0xFF;
    expected[65] = 16640 >> 8;
    expected[67] = 100;
    Bytes result = RunLink(Record(wire::LINK_DESCRIBE));
    // For this operation the status word is the length of the record that follows it, which is why
    // the comparison takes bytes 2 to 69.
    EXPECT_EQ(Status(result), 68);
    EXPECT_EQ(Bytes(result.begin() + 2, result.begin() + 70), expected);

    // The option must change the word at offset 64 of the next description, from 16640 to 4352.
    // The 2 in the offset skips the status word.
    ASSERT_EQ(KsxSetOption("SMALLBLOCKS", ""), 0);
    result = RunLink(Record(wire::LINK_DESCRIBE));
    EXPECT_EQ(wire::Get16(result.data() + 2 + 64), 4352);
}

TEST_F(FreshContext, SmallOperations) {
    // The status word carries the operation's answer here, so 1 from the check is not an error
    // number.
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_CHECK))), 1);
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_LAST_LENGTH))), 0);
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_SYNC))), 0);     // no link
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_RECEIVE))), 0);  // no link
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_TRANSMIT, {1, 2, 3}))), 0);
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_CLOSE, {1}))), 0);
    EXPECT_EQ(Status(RunLink(Record(wire::LINK_SEND_NOTIFY))), 0);
    for (int op : {11, 99, 255}) {
        // RunLink fills the result with 0xEE beforehand. Eight untouched bytes prove that an
        // unknown operation does not even write a status.
        const Bytes result = RunLink(Record(static_cast<std::uint8_t>(op), {1, 2}), 8);
        EXPECT_EQ(result, Bytes(8, 0xEE)) << "operation " << op << " must leave the result as it was";
    }
}

TEST_F(FreshContext, TransmitLengthWordBeyondRecordIsRefused) {
    Bytes record = Record(wire::LINK_TRANSMIT, {1, 2, 3});
    // Record had put 4 here, for the operation byte and three message bytes. The record is 6 bytes
    // long, so a copy that trusted 200 would read past its end.
    wire::Put16(record.data(), 200);  // claims 199 message bytes
    EXPECT_EQ(Status(RunLink(record)), 0);
}

TEST(DottedQuad, ReadsLikeScanf) {
    using Q = std::array<std::uint8_t, 4>;
    EXPECT_EQ(ksx::ReadDottedQuad("10.1.2.3"), (Q{10, 1, 2, 3}));
    EXPECT_EQ(ksx::ReadDottedQuad("256.257.0.1"), (Q{0, 1, 0, 1}));  // low 8 bits
    // As with scanf's %d, blanks and a sign may stand before a number, and -1 keeps its low 8
    // bits, 255.
    EXPECT_EQ(ksx::ReadDottedQuad(" 1. 2.+3.-1"), (Q{1, 2, 3, 255}));
    EXPECT_EQ(ksx::ReadDottedQuad("1.2.3.4xyz"), (Q{1, 2, 3, 4}));  // trailing text ignored
    EXPECT_EQ(ksx::ReadDottedQuad("1.2.3"), std::nullopt);
    // A blank before a dot ends the match, since the dot must follow its number directly.
    EXPECT_EQ(ksx::ReadDottedQuad("1 .2.3.4"), std::nullopt);
    EXPECT_EQ(ksx::ReadDottedQuad("a.b.c.d"), std::nullopt);
    EXPECT_EQ(ksx::ReadDottedQuad(""), std::nullopt);
}

#ifdef _WIN32
// The system's own numbers: WSAGetLastError() and getaddrinfo give them as they are.
TEST(SocketErrors, TheSystemsCodesHaveTheirSuffixes) {
    // Codes without a suffix of their own, and 0, must give an empty string.
    const std::pair<int, const char*> cases[] = {
        {10004, " (INTR)"},
        {10024, " (WSAEMFILE)"},
        {10036, " (INPROGRESS)"},
        {10041, " (WSAEPROTOTYPE)"},
        {10043, " (WSAEPROTONOSUPPORT)"},
        {10044, " (WSAESOCKTNOSUPPORT)"},
        {10047, " (WSAEAFNOSUPPORT)"},
        {10050, " (NETDOWN)"},
        {10055, " (WSAENOBUFS)"},
        {10093, " (NOTINITIALISED)"},
        {11001, " (HOST_NOT_FOUND)"},
        {11002, " (TRY_AGAIN)"},
        {11003, " (NO_RECOVERY)"},
        {11004, " (NO_DATA)"},
        {10013, ""},  // WSAEACCES
        {10054, ""},  // WSAECONNRESET
        {0, ""},
    };
    for (const auto& [code, suffix] : cases) {
        EXPECT_EQ(ksx::SocketErrorSuffix(ksx::WsaCodeFromSystem(code)), suffix) << "code " << code;
        // The resolver route must keep the number too; its second argument is 0 here.
        EXPECT_EQ(ksx::SocketErrorSuffix(ksx::WsaCodeFromResolver(code, 0)), suffix) << "code " << code;
    }
}
#else
TEST(SocketErrors, MapsSystemCodesOntoSuffixes) {
    struct Case {
        int wsa;
        const char* suffix;
    };
    // Several system codes share one suffix, such as EMFILE with ENFILE and ENOBUFS with ENOMEM.
    // EAI_SYSTEM says that the cause is in errno, so the second argument decides: EMFILE gives "
    // (WSAEMFILE)".
    const Case errnoCases[] = {
        {ksx::WsaCodeFromErrno(EINTR), " (INTR)"},
        {ksx::WsaCodeFromErrno(EMFILE), " (WSAEMFILE)"},
        {ksx::WsaCodeFromErrno(ENFILE), " (WSAEMFILE)"},
        {ksx::WsaCodeFromErrno(EINPROGRESS), " (INPROGRESS)"},
        {ksx::WsaCodeFromErrno(EPROTOTYPE), " (WSAEPROTOTYPE)"},
        {ksx::WsaCodeFromErrno(EPROTONOSUPPORT), " (WSAEPROTONOSUPPORT)"},
        {ksx::WsaCodeFromErrno(ESOCKTNOSUPPORT), " (WSAESOCKTNOSUPPORT)"},
        {ksx::WsaCodeFromErrno(EAFNOSUPPORT), " (WSAEAFNOSUPPORT)"},
        {ksx::WsaCodeFromErrno(ENETDOWN), " (NETDOWN)"},
        {ksx::WsaCodeFromErrno(ENOBUFS), " (WSAENOBUFS)"},
        {ksx::WsaCodeFromErrno(ENOMEM), " (WSAENOBUFS)"},
        {ksx::WsaCodeFromErrno(EACCES), ""},
        {ksx::WsaCodeFromErrno(0), ""},
        {ksx::WSANOTINITIALISED, " (NOTINITIALISED)"},
        {ksx::WsaCodeFromResolver(EAI_NONAME, 0), " (HOST_NOT_FOUND)"},
        {ksx::WsaCodeFromResolver(EAI_AGAIN, 0), " (TRY_AGAIN)"},
        {ksx::WsaCodeFromResolver(EAI_FAIL, 0), " (NO_RECOVERY)"},
        {ksx::WsaCodeFromResolver(EAI_NODATA, 0), " (NO_DATA)"},
        {ksx::WsaCodeFromResolver(EAI_ADDRFAMILY, 0), " (NO_DATA)"},
        {ksx::WsaCodeFromResolver(EAI_SYSTEM, EMFILE), " (WSAEMFILE)"},
    };
    for (const Case& c : errnoCases) EXPECT_EQ(ksx::SocketErrorSuffix(c.wsa), c.suffix) << "code " << c.wsa;
}
#endif

}  // namespace
}  // namespace link_test
