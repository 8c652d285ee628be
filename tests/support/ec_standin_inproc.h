// EcStandinInproc: an in-process stand-in for the editor's debug server, for tests.
//
// It implements IEcDebug (every method is recorded with its converted arguments and answered with
// a chosen HRESULT, S_OK by default) and IConnectionPointContainer with one connection point for
// DIID__IEcDebugEvents, through which a test fires any of the 23 events at the subscribed sinks,
// from its own thread or from another one.
//
// Typical use:
//     testsupport::EcStandinInproc editor;
//     testsupport::EcStandinRegistration registration(editor);  // CoCreateInstance(CLSID_EcDebug) finds it
//     CEcVevazIdezov client(&desktop);
//     editor.Fire(editor::DISPID_AddBreakpoint, {"Motör.c", 12});
//     EXPECT_EQ(editor.Calls(), (std::vector<EcCall>{{"ConfirmAddBreakpoint", {"Motör.c", 12, 1, 1}}}));
//
// Lifetime: the test owns the stand-in (it is never deleted through Release); its reference count
// is kept only so tests can check that clients release what they hold (RefCount()). It must
// outlive every client that uses it and its registration.
//
// Threads: every member may be called from any thread. Hooks, blocked methods and fired events run
// without the stand-in's lock held, so a hook may call back into the stand-in (for instance fire an
// event from inside an editor method). Unadvise waits until events that other threads are firing at
// that connection have returned, so a sink may die right after it has unsubscribed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "editor/ec_debug.h"
#include "editor/ec_debug_forwarder.h"
#include "platform/com/com.h"

namespace testsupport {

// ---- Recorded and fired arguments -------------------------------------------------------------

// A VT_BSTR argument whose BSTR is null.
struct NullText {
    friend bool operator==(NullText, NullText) { return true; }
};
// A VARIANT of type VT_EMPTY.
struct EmptyValue {
    friend bool operator==(EmptyValue, EmptyValue) { return true; }
};
// A VARIANT of any other type (fired with lVal 0); only its type is recorded.
struct OtherVariant {
    com::VARTYPE vt = 0;
    friend bool operator==(OtherVariant, OtherVariant) = default;
};

// One argument: a text (a non-null BSTR, converted to narrow over its whole stored length), a
// 32-bit number (LONG, or a VT_I4 VARIANT), or one of the markers above.
using EcArg = std::variant<std::string, std::int32_t, NullText, EmptyValue, OtherVariant>;

// One call made to the stand-in. Equality compares the method and the arguments only.
struct EcCall {
    std::string method;
    std::vector<EcArg> args;
    std::thread::id thread = {};  // the calling thread

    friend bool operator==(const EcCall& a, const EcCall& b) { return a.method == b.method && a.args == b.args; }
};

void PrintTo(const EcArg& arg, std::ostream* os);
void PrintTo(const EcCall& call, std::ostream* os);
std::ostream& operator<<(std::ostream& os, const EcCall& call);

// The names under which IEcDebug's methods are recorded, in method-table order (positions 7 to
// 35), and the names of the connection-point calls.
extern const std::vector<std::string> kEcDebugMethodNames;
inline constexpr const char* kFindConnectionPoint = "FindConnectionPoint";
inline constexpr const char* kAdvise = "Advise";
inline constexpr const char* kUnadvise = "Unadvise";

// ---- The stand-in ------------------------------------------------------------------------------

class EcStandinInproc final : public editor::EcDebugForwarder, public com::IConnectionPointContainer {
public:
    using HRESULT = com::HRESULT;
    using BSTR = com::BSTR;
    using LONG = std::int32_t;
    using Hook = std::function<void()>;

    EcStandinInproc();
    // Releases the sinks still subscribed. No call may be in progress.
    ~EcStandinInproc();
    EcStandinInproc(const EcStandinInproc&) = delete;
    EcStandinInproc& operator=(const EcStandinInproc&) = delete;

    // -- Recording. Calls() lists the IEcDebug calls, ConnectionCalls() the FindConnectionPoint,
    // Advise (args: none) and Unadvise (args: the cookie as a 32-bit number) calls, in arrival order.
    std::vector<EcCall> Calls() const;
    std::vector<std::string> CallNames() const;
    std::vector<EcCall> ConnectionCalls() const;
    int CountOf(const std::string& method) const;  // in either list
    void ClearCalls();                             // both lists
    // Blocks until `count` calls of `method` (in either list) have been recorded, or the timeout.
    bool WaitForCalls(const std::string& method, int count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // -- Answers. The HRESULT that `method` (an IEcDebug method, FindConnectionPoint or Advise, or
    // Unadvise) answers from now on. A failing FindConnectionPoint gives no point; a failing Advise
    // subscribes nothing; a failing Unadvise still records the call but keeps the connection.
    void SetResult(const std::string& method, HRESULT hr);
    // Whether QueryInterface offers IConnectionPointContainer (default true).
    void SetOffersEvents(bool offers);

    // -- Steering calls. A hook runs inside every call of `method`, after it was recorded and
    // before it answers (an empty hook removes it). A blocked method makes its callers wait, after
    // recording and the hook, until Unblock; WaitUntilBlocked waits until a caller is waiting.
    void SetHook(const std::string& method, Hook hook);
    void Block(const std::string& method);
    void Unblock(const std::string& method);
    bool WaitUntilBlocked(const std::string& method,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // -- Events. Fire builds DISPPARAMS from `args` in declaration order (texts as BSTRs, numbers
    // as VT_I4, positional arguments in reverse order) and calls Invoke on every subscribed sink on
    // the calling thread. Returns the first failing Invoke's result, S_OK when all succeeded, or
    // S_FALSE when nobody is subscribed. FireRaw passes `params` as given.
    HRESULT Fire(com::DISPID dispid, const std::vector<EcArg>& args = {});
    HRESULT FireRaw(com::DISPID dispid, com::DISPPARAMS* params);
    // Fire on a new thread; the future gives Fire's result.
    std::future<HRESULT> FireAsync(com::DISPID dispid, std::vector<EcArg> args = {});
    std::size_t ConnectionCount() const;
    std::uint32_t RefCount() const;

    // -- IUnknown: IUnknown, IDispatch and IEcDebug give the IEcDebug face; IConnectionPointContainer
    // the container (if offered). Counted, never deleted.
    HRESULT QueryInterface(const com::IID& iid, void** object) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;

    // -- IDispatch: not implemented (the system calls IEcDebug by position).
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, com::LCID lcid, com::ITypeInfo** typeInfo) override;
    HRESULT GetIDsOfNames(const com::IID& iid, com::OLECHAR** names, std::uint32_t count, com::LCID lcid,
                          com::DISPID* ids) override;
    HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID lcid, std::uint16_t flags, com::DISPPARAMS* params,
                   com::VARIANT* result, com::EXCEPINFO* excepInfo, std::uint32_t* argErr) override;

    // -- IEcDebug (EcDebugForwarder): each method, the placeholders included, records its call,
    // runs the hook, waits while blocked and answers.

    // -- IConnectionPointContainer
    HRESULT EnumConnectionPoints(com::IEnumConnectionPoints** enumerator) override;
    HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;

private:
    HRESULT Forward(std::string_view method, std::initializer_list<editor::EcDebugArg> args) override;
    HRESULT Reserved(int slot) override;

    class Point;
    struct Connection {
        std::uint32_t cookie;
        com::IDispatch* sink;  // one reference held
    };
    struct InFlight {
        std::uint32_t cookie;
        std::thread::id thread;
    };

    // Records the call in `log`, runs its hook and waits while it is blocked; returns the answer.
    HRESULT Called(std::vector<EcCall>& log, std::string method, std::vector<EcArg> args);
    HRESULT ResultOf(const std::string& method) const;  // lock held
    HRESULT Advise(com::IUnknown* sink, com::DWORD* cookie);
    HRESULT Unadvise(com::DWORD cookie);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<EcCall> calls_;
    std::vector<EcCall> connectionCalls_;
    std::map<std::string, HRESULT> results_;
    std::map<std::string, Hook> hooks_;
    std::set<std::string> blocked_;
    std::map<std::string, int> waiting_;  // callers waiting in a blocked method
    std::vector<Connection> connections_;
    std::vector<InFlight> inFlight_;
    std::uint32_t nextCookie_ = 1;
    bool offersEvents_ = true;
    std::atomic<std::uint32_t> refs_{0};
    std::unique_ptr<Point> point_;
};

// Registers a class factory for CLSID_EcDebug that hands out `standin` (queried for the requested
// interface), and revokes it on destruction. While it exists, CoCreateInstance(CLSID_EcDebug, ...)
// finds the stand-in before any other registration or local server.
class EcStandinRegistration {
public:
    explicit EcStandinRegistration(EcStandinInproc& standin);
    ~EcStandinRegistration();
    EcStandinRegistration(const EcStandinRegistration&) = delete;
    EcStandinRegistration& operator=(const EcStandinRegistration&) = delete;

    // From now on creation fails with `hr` (S_OK: hands out the stand-in again).
    void FailCreation(com::HRESULT hr);
    int CreateCount() const;  // creations asked for so far

private:
    struct State {
        std::mutex mutex;
        com::HRESULT failure = com::S_OK;
        int creates = 0;
    };
    std::shared_ptr<State> state_;
    std::uint32_t cookie_;
};

}  // namespace testsupport
