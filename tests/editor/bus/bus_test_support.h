// What the D-Bus tests share: the check for a session bus, a sink that records the events it is
// invoked with, and a log that tests can wait on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/com.h"
#include "tests/tools/ec-standin/standin_process.h"

namespace dbustest {

// The tests run on a private session bus (scripts/test starts them under dbus-run-session).
#define SKIP_WITHOUT_SESSION_BUS()                                                             \
    do {                                                                                       \
        if (!::dbustest::HaveSessionBus())                                                     \
            GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is not set: run under dbus-run-session"; \
    } while (0)
bool HaveSessionBus();

// One argument as a sink received it: a text (VT_BSTR, as UTF-8), a number (VT_I4), or the type
// of anything else.
struct OtherType {
    com::VARTYPE vt;
    friend bool operator==(OtherType, OtherType) = default;
};
using EventArg = std::variant<std::string, std::int32_t, OtherType>;

struct RecordedEvent {
    com::DISPID dispid;
    std::vector<EventArg> args;  // in declaration order (the reverse of rgvarg)
    friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};
void PrintTo(const RecordedEvent& event, std::ostream* os);

// An event sink (IDispatch for _IEcDebugEvents) that records every Invoke. Owned by the test;
// counts references so a test can check that they are given back. Thread-safe.
class RecordingSink : public com::IDispatch {
public:
    virtual ~RecordingSink() = default;
    com::HRESULT QueryInterface(const com::IID& iid, void** object) override;
    com::ULONG AddRef() override { return ++refs_; }
    com::ULONG Release() override { return --refs_; }
    com::HRESULT GetTypeInfoCount(std::uint32_t*) override { return com::E_NOTIMPL; }
    com::HRESULT GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo**) override { return com::E_NOTIMPL; }
    com::HRESULT GetIDsOfNames(const com::IID&, com::OLECHAR**, std::uint32_t, com::LCID, com::DISPID*) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID lcid, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

    std::vector<RecordedEvent> Events() const;
    // Waits until at least `count` events have arrived.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
    std::uint32_t References() const { return refs_; }

private:
    std::atomic<std::uint32_t> refs_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<RecordedEvent> events_;
};

// Collects log lines from any thread.
class LogLines {
public:
    void Add(const std::string& line);
    std::vector<std::string> Lines() const;
    // Waits until a line contains every one of `parts`.
    bool WaitFor(const std::vector<std::string>& parts, std::chrono::milliseconds timeout = kWait) const;
    bool Contains(const std::string& part) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<std::string> lines_;
};

}  // namespace dbustest
