// The DAP framing: bodies come out whole however the stream is cut, and a header that cannot be
// read breaks the stream once and for good.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap/framing.h"
#include "dap/messages.h"

namespace {

using dap::EncodeFrame;
using dap::FrameReader;

// Exercises the DAP layer from bytes to messages: FrameReader cuts a stream into bodies, ParseBody
// turns a body into a request or an error, and Outbox numbers and frames what goes out. ReadAll
// feeds a stream in pieces, takes out the finished bodies after each piece, and requires the
// reader to end unbroken with nothing pending. The piece size must be above zero, or its loop
// would not advance.
std::vector<std::string> ReadAll(const std::string& stream, std::size_t piece) {
    FrameReader reader;
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < stream.size(); i += piece) {
        reader.Feed(std::string_view(stream).substr(i, piece));
        while (auto body = reader.Next()) bodies.push_back(*body);
    }
    EXPECT_FALSE(reader.Broken()) << reader.Error();
    EXPECT_EQ(reader.Pending(), 0u);
    return bodies;
}

TEST(DapFraming, BodiesComeOutWholeWhateverTheCuts) {
    // The bodies include an empty one, one longer than a 4096-byte piece, and one with a two-byte
    // letter that a cut can split.
    const std::vector<std::string> bodies = {"{\"seq\":1}", "", std::string(70000, 'x'), "{\"a\":\"\\r\\n\\r\\n\"}",
                                             "Motör"};
    std::string stream;
    for (const std::string& b : bodies) stream += EncodeFrame(b);
    // Extra header fields are allowed, in any case, with blanks around the value.
    stream += "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\ncontent-length:  3 \r\n\r\nend";
    std::vector<std::string> expected = bodies;
    expected.push_back("end");
    // Single bytes cut inside each line end and header name; the whole stream at once makes one
    // Feed hold several messages.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, stream.size()})
        EXPECT_EQ(ReadAll(stream, piece), expected) << "pieces of " << piece;
}

// The letter ö takes two bytes in UTF-8, so five letters give a length of 6.
TEST(DapFraming, EncodesTheLengthInBytes) { EXPECT_EQ(EncodeFrame("Motör"), "Content-Length: 6\r\n\r\nMotör"); }

TEST(DapFraming, AnUnfinishedMessageWaits) {
    FrameReader reader;
    reader.Feed("Content-Length: 10\r\n\r\n12345");
    EXPECT_FALSE(reader.Next());
    EXPECT_FALSE(reader.Broken());
    EXPECT_EQ(reader.Pending(), 5u);
    // Completes the ten bytes and begins another header. That fragment must neither join the body
    // nor break the reader, so the second Next just returns nothing.
    reader.Feed("67890Content-Len");
    EXPECT_EQ(reader.Next(), "1234567890");
    EXPECT_FALSE(reader.Next());
}

struct BrokenRow {
    std::string stream;
    std::string reason;
};

TEST(DapFraming, ABrokenHeaderBreaksTheStreamForGood) {
    // The reasons tell similar faults apart. 16777217, which is 16 * 1024 * 1024 + 1, is a
    // readable number that is too large, while 99999999999 and a blank value are not accepted as
    // numbers at all. The bare JSON line has a colon, so it passes as a field and fails only for
    // the absent Content-Length. The run of 'a' has no line end: an overlong header fails without
    // waiting for one.
    const std::vector<BrokenRow> rows = {
        {"Content-Length: x\r\n\r\n{}", "not a decimal number"},
        {"Content-Length: -1\r\n\r\n{}", "not a decimal number"},
        {"Content-Length: 99999999999\r\n\r\n", "not a number up to"},
        {"Content-Length: 16777217\r\n\r\n", "exceeds"},
        {"Content-Length: \r\n\r\n", "not a number up to"},
        {"Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", "given twice"},
        {"Content-Type: json\r\n\r\n{}", "without Content-Length"},
        {"{\"seq\":1}\r\n\r\n", "without Content-Length"},
        {": 3\r\n\r\nabc", "without a name and colon"},
        {std::string(dap::kMaxHeaderLength + 1, 'a'), "header longer than"},
        {"X-Pad: " + std::string(dap::kMaxHeaderLength, 'p') + "\r\nContent-Length: 1\r\n\r\n1", "header longer than"},
    };
    for (const BrokenRow& row : rows) {
        // A fresh reader for each row, since a broken one stays broken.
        FrameReader reader;
        reader.Feed(row.stream);
        EXPECT_FALSE(reader.Next()) << row.stream.substr(0, 40);
        ASSERT_TRUE(reader.Broken()) << row.stream.substr(0, 40);
        EXPECT_NE(reader.Error().find(row.reason), std::string::npos) << reader.Error();
        // Nothing more comes out, whatever follows.
        reader.Feed(EncodeFrame("{}"));
        EXPECT_FALSE(reader.Next());
    }
}

struct BodyRow {
    std::string body;
    bool request;
    // Kept for a refused body too when it is an integer: the response row yields no request but
    // still 7, while the string "8" yields nothing.
    std::optional<std::int64_t> seq;
    std::string error;  // a part of the error text
};

TEST(DapMessages, ReadsRequestsAndSaysWhatIsWrongWithTheRest) {
    const std::vector<BodyRow> rows = {
        {R"({"seq":3,"type":"request","command":"threads"})", true, 3, ""},
        {R"({"seq":4,"type":"request","command":"next","arguments":{"threadId":1}})", true, 4, ""},
        {R"({"seq":5,"type":"request","command":"next","arguments":null})", true, 5, ""},
        {"not json", false, std::nullopt, "not JSON"},
        {"", false, std::nullopt, "not JSON"},
        {"[1,2]", false, std::nullopt, "not a JSON object"},
        {R"({"seq":6})", false, 6, "no \"type\""},
        {R"({"seq":7,"type":"response","command":"x"})", false, 7, "not expected"},
        {R"({"type":"request","command":"x"})", false, std::nullopt, "no integer \"seq\""},
        {R"({"seq":"8","type":"request","command":"x"})", false, std::nullopt, "no integer \"seq\""},
        {R"({"seq":9,"type":"request"})", false, 9, "no \"command\""},
        {R"({"seq":10,"type":"request","command":4})", false, 10, "no \"command\""},
        {R"({"seq":11,"type":"request","command":"x","arguments":[1]})", false, 11, "not an object"},
    };
    for (const BodyRow& row : rows) {
        const dap::ParsedBody parsed = dap::ParseBody(row.body);
        EXPECT_EQ(parsed.request.has_value(), row.request) << row.body;
        EXPECT_EQ(parsed.seq, row.seq) << row.body;
        if (!row.request) {
            EXPECT_NE(parsed.error.find(row.error), std::string::npos) << row.body << ": " << parsed.error;
        }
    }
}

TEST(DapMessages, OutboxNumbersItsMessagesAndNeverThrowsOnBadText) {
    std::vector<std::string> frames;
    // Runs on the outbox's thread and fills frames, which is declared first so that it outlives
    // the outbox.
    dap::Outbox outbox([&](std::string_view f) {
        frames.emplace_back(f);
        return true;
    });
    dap::Request request;
    request.seq = 12;
    request.command = "evaluate";
    outbox.Respond(request, {{"result", std::string("\xff\xfe")}});  // not UTF-8
    outbox.Fail(request, "no");
    outbox.Output("console", "line");
    // Must come before frames is read: the vector has no lock, and until the flush the other
    // thread may still be appending.
    outbox.Flush();  // written by the outbox's own thread
    ASSERT_EQ(frames.size(), 3u);
    // The outbox counts its own messages from 1, whatever the request's number, here 12.
    EXPECT_NE(frames[0].find("\"seq\":1"), std::string::npos);
    EXPECT_NE(frames[1].find("\"success\":false"), std::string::npos);
    // Output was given "line" without a line end; the frame carries one, escaped as JSON.
    EXPECT_NE(frames[2].find("\"output\":\"line\\n\""), std::string::npos);
    EXPECT_EQ(outbox.Sent(), 3);
}

}  // namespace
