// Helpers shared by the link tests: link records, a fresh context per test, a connected link over
// loopback against a ScriptedKestrix.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "link/ksx.h"
#include "link/ksx_context_impl.h"
#include "link/link.h"
#include "link/wire.h"
#include "link/wire_dump.h"
#include "tests/support/udp_peer.h"

namespace link_test {

using test_support::Bytes;
using namespace std::chrono_literals;

// A request record: length word (operation and data), operation code, data.
inline Bytes Record(std::uint8_t operation) { return Bytes{1, 0, operation}; }
inline Bytes Record(std::uint8_t operation, const Bytes& data) {
    Bytes record(3 + data.size(), 0);
    wire::Put16(record.data(), static_cast<std::uint16_t>(data.size() + 1));
    record[2] = operation;
    for (std::size_t i = 0; i < data.size(); ++i) record[3 + i] = data[i];
    return record;
}

inline Bytes TextData(const std::string& text) {
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

// Runs one link operation on the current context; the result record has room for a whole message.
inline Bytes RunLink(const Bytes& request, std::size_t resultSize = wire::kReceiveRecordSize) {
    Bytes result(resultSize, 0xEE);
    LinkRequest(request, result);
    return result;
}

inline std::uint16_t Status(const Bytes& result) { return wire::Get16(result.data()); }
inline std::string Text(const Bytes& result) { return std::string(reinterpret_cast<const char*>(result.data() + 2)); }

inline ksx::Link& CurrentLink() { return ksx::KsxContext::Current().impl().link; }

template <class F>
auto Async(F f) {
    return std::async(std::launch::async, std::move(f));
}

// A fresh context installed for the test.
class FreshContext : public ::testing::Test {
protected:
    ksx::KsxContext context;
    ksx::KsxContext::Scope scope{context};
};

// A fresh context whose link is connected and synchronised with `kestrix` on loopback.
// The reply numbers start at kSyncNumber; the packet length is kPacketLength.
class ConnectedLink : public FreshContext {
public:
    static constexpr std::size_t kPacketLength = 1024;
    static constexpr std::uint16_t kSyncNumber = 1000;

protected:
    void SetUp() override {
        ASSERT_EQ(KsxSetOption("NODE=", "127.0.0.1"), 0);
        ASSERT_EQ(KsxSetOption("PORT=", std::to_string(kestrix.port())), 0);
        auto init = Async([] { return KsxInit(); });
        ASSERT_TRUE(kestrix.AcceptConnect(kPacketLength, 700));
        ASSERT_TRUE(kestrix.AnswerSync(kSyncNumber));
        ASSERT_EQ(init.get(), 0);
    }

    test_support::ScriptedKestrix kestrix;
};

}  // namespace link_test
