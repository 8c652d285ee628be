/*
 * Plays the debug server's side of a COM conversation so that tests can watch a client and steer
 * it. An incoming editor call arrives through Forward or Reserved, its arguments are turned into
 * EcArg values, and Called logs it, runs its hook, holds it while it is blocked and looks up its
 * answer; the connection-point calls take the same route into a second log. Events go the other
 * way: Fire packs EcArg values into DISPPARAMS and FireRaw invokes the sinks that Advise stored.
 * One mutex guards the logs, the steering tables and the connections, and one condition variable
 * serves every kind of waiter. Hooks and calls into sinks run with that mutex released, because it
 * is not recursive and they may call back in.
 */
#include "tests/support/ec_standin_inproc.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/com/bstr.h"
#include "platform/com/dispparams.h"

namespace testsupport {

using com::HRESULT;

// An entry's index plus 7 is its method-table position: "Reserved19" stands at index 12, "Init" at
// index 14 for position 21. Inserting or reordering names breaks that relation.
const std::vector<std::string> kEcDebugMethodNames = {
    "ConfirmEnableBreakpoint",
    "ConfirmDisableBreakpoint",
    "ShowStopLocation",
    "DebuggingStarted",
    "DebuggingStopped",
    "ConfirmStepOver",
    "ConfirmStepInto",
    "ConfirmStepOut",
    "ConfirmExit",
    "TargetRunning",
    "TargetHalted",
    "ShowValue",
    "Reserved19",
    "Reserved20",
    "Init",
    "Reserved22",
    "Reserved23",
    "Reserved24",
    "Reserved25",
    "ConfirmAddBreakpoint",
    "ConfirmRemoveBreakpoint",
    "ConfirmStart",
    "ConfirmRequestB",
    "ConfirmRequestC",
    "ShowSelection",
    "ConfirmRequestA",
    "ConfirmTextRequestA",
    "ConfirmTextRequestB",
    "ConfirmTextRequestC",
};

namespace {

// A null BSTR is kept apart from an empty one, which becomes an empty string, so a test can tell
// which of the two the client passed.
EcArg FromBstr(com::BSTR b) {
    if (!b) return NullText{};
    return platform::WideToNarrow(com::WideFromBstr(b));
}

// A VT_I4 VARIANT ends up as the same alternative as a plain LONG, so an expected call lists 12
// for either. A type without its own case keeps only its tag and loses its value.
EcArg FromVariant(const com::VARIANT& v) {
    switch (v.vt) {
        case com::VT_EMPTY: return EmptyValue{};
        case com::VT_I4: return v.lVal;
        case com::VT_BSTR: return FromBstr(v.bstrVal);
        default: return OtherVariant{v.vt};
    }
}

// The reverse of FromBstr and FromVariant: each EcArg alternative is appended as the event
// argument it stands for.
void AddArg(com::DispArgs& out, const EcArg& arg) {
    if (auto* s = std::get_if<std::string>(&arg)) {
        out.Text(*s);
    } else if (auto* n = std::get_if<std::int32_t>(&arg)) {
        out.Long(*n);
    } else if (std::holds_alternative<NullText>(arg)) {
        out.NullText();
    } else {
        // Only EmptyValue and OtherVariant get this far, which is why std::get on the second
        // cannot throw. The payload is zeroed so that the sink never reads an indeterminate value.
        com::VARIANT v;
        v.vt = std::holds_alternative<EmptyValue>(arg) ? com::VARTYPE{com::VT_EMPTY} : std::get<OtherVariant>(arg).vt;
        v.lVal = 0;
        out.Variant(v);
    }
}

}  // namespace

// GoogleTest finds these overloads by argument-dependent lookup and uses them in failure messages.
// Quotes mark texts, so the text "1" and the number 1 look different.
void PrintTo(const EcArg& arg, std::ostream* os) {
    if (auto* s = std::get_if<std::string>(&arg))
        *os << '"' << *s << '"';
    else if (auto* n = std::get_if<std::int32_t>(&arg))
        *os << *n;
    else if (std::holds_alternative<NullText>(arg))
        *os << "<null BSTR>";
    else if (std::holds_alternative<EmptyValue>(arg))
        *os << "<VT_EMPTY>";
    else
        *os << "<vt " << std::get<OtherVariant>(arg).vt << '>';
}

// Writes a call the way it would look in source, for example ConfirmStart() or Unadvise(1). The
// thread is left out, just as equality ignores it.
void PrintTo(const EcCall& call, std::ostream* os) {
    *os << call.method << '(';
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i) *os << ", ";
        PrintTo(call.args[i], os);
    }
    *os << ')';
}

std::ostream& operator<<(std::ostream& os, const EcCall& call) {
    PrintTo(call, &os);
    return os;
}

// The one connection point; its references count on the stand-in.
class EcStandinInproc::Point final : public com::IConnectionPoint {
public:
    explicit Point(EcStandinInproc& owner) : owner_(owner) {}

    HRESULT QueryInterface(const com::IID& iid, void** object) override {
        if (!object) return com::E_POINTER;
        *object = nullptr;
        if (iid == com::IID_IUnknown || iid == com::IID_IConnectionPoint) {
            *object = static_cast<com::IConnectionPoint*>(this);
            AddRef();
            return com::S_OK;
        }
        return com::E_NOINTERFACE;
    }
    com::ULONG AddRef() override { return owner_.AddRef(); }
    com::ULONG Release() override { return owner_.Release(); }
    HRESULT GetConnectionInterface(com::IID* iid) override {
        if (!iid) return com::E_POINTER;
        *iid = editor::DIID__IEcDebugEvents;
        return com::S_OK;
    }
    HRESULT GetConnectionPointContainer(com::IConnectionPointContainer** container) override {
        if (!container) return com::E_POINTER;
        *container = &owner_;
        // The caller receives an owned reference, as COM requires of an interface pointer handed
        // out.
        owner_.AddRef();
        return com::S_OK;
    }
    HRESULT Advise(com::IUnknown* sink, com::DWORD* cookie) override { return owner_.Advise(sink, cookie); }
    HRESULT Unadvise(com::DWORD cookie) override { return owner_.Unadvise(cookie); }
    HRESULT EnumConnections(com::IEnumConnections**) override { return com::E_NOTIMPL; }

private:
    EcStandinInproc& owner_;
};

EcStandinInproc::EcStandinInproc() : point_(std::make_unique<Point>(*this)) {}

EcStandinInproc::~EcStandinInproc() {
    std::vector<Connection> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(connections_);
    }
    for (const Connection& c : left) c.sink->Release();
}

// ---- Recording and steering ----------------------------------------------------------------------

HRESULT EcStandinInproc::ResultOf(const std::string& method) const {
    auto it = results_.find(method);
    // A method without a SetResult entry succeeds.
    return it == results_.end() ? com::S_OK : it->second;
}

// The order here is what tests rely on: record, wake waiters, run the hook, wait while blocked,
// then read the answer.
HRESULT EcStandinInproc::Called(std::vector<EcCall>& log, std::string method, std::vector<EcArg> args) {
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        // The method name is copied, not moved, because the hook, block and result lookups below
        // still need it.
        log.push_back({method, std::move(args), std::this_thread::get_id()});
        auto it = hooks_.find(method);
        // The hook is copied so that it can run unlocked, and so that SetHook may replace or
        // remove it meanwhile, even from inside the hook itself.
        if (it != hooks_.end()) hook = it->second;
    }
    // Waiters are woken before the hook runs, so WaitForCalls can return while this call is still
    // in its hook or blocked.
    changed_.notify_all();
    if (hook) hook();
    std::unique_lock lock(mutex_);
    if (blocked_.count(method)) {
        // The second notification is for WaitUntilBlocked, whose condition becomes true only with
        // this count. It is a count because several threads may be held in the same method.
        ++waiting_[method];
        changed_.notify_all();
        changed_.wait(lock, [&] { return !blocked_.count(method); });
        --waiting_[method];
    }
    // The answer is read last and with the lock held, so a SetResult made by the hook or during
    // the block applies to this very call.
    return ResultOf(method);
}

std::vector<EcCall> EcStandinInproc::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> EcStandinInproc::CallNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const EcCall& c : calls_) names.push_back(c.method);
    return names;
}

std::vector<EcCall> EcStandinInproc::ConnectionCalls() const {
    std::lock_guard lock(mutex_);
    return connectionCalls_;
}

int EcStandinInproc::CountOf(const std::string& method) const {
    std::lock_guard lock(mutex_);
    auto count = [&](const std::vector<EcCall>& log) {
        return static_cast<int>(
            std::count_if(log.begin(), log.end(), [&](const EcCall& c) { return c.method == method; }));
    };
    return count(calls_) + count(connectionCalls_);
}

void EcStandinInproc::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    connectionCalls_.clear();
}

// Counts what the logs hold now, not calls since the wait began: earlier calls satisfy it at once,
// and those removed by ClearCalls no longer count.
bool EcStandinInproc::WaitForCalls(const std::string& method, int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    auto enough = [&] {
        int n = 0;
        for (const auto* log : {&calls_, &connectionCalls_})
            for (const EcCall& c : *log) n += c.method == method;
        return n >= count;
    };
    return changed_.wait_for(lock, timeout, enough);
}

void EcStandinInproc::SetResult(const std::string& method, HRESULT hr) {
    std::lock_guard lock(mutex_);
    results_[method] = hr;
}

void EcStandinInproc::SetOffersEvents(bool offers) {
    std::lock_guard lock(mutex_);
    offersEvents_ = offers;
}

void EcStandinInproc::SetHook(const std::string& method, Hook hook) {
    std::lock_guard lock(mutex_);
    if (hook)
        hooks_[method] = std::move(hook);
    else
        hooks_.erase(method);
}

void EcStandinInproc::Block(const std::string& method) {
    std::lock_guard lock(mutex_);
    blocked_.insert(method);
}

void EcStandinInproc::Unblock(const std::string& method) {
    {
        std::lock_guard lock(mutex_);
        blocked_.erase(method);
    }
    // All held callers wake, and each one checks its own method again, so callers blocked in other
    // methods go back to waiting.
    changed_.notify_all();
}

bool EcStandinInproc::WaitUntilBlocked(const std::string& method, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = waiting_.find(method);
        return it != waiting_.end() && it->second > 0;
    });
}

// ---- Events --------------------------------------------------------------------------------------

HRESULT EcStandinInproc::Fire(com::DISPID dispid, const std::vector<EcArg>& args) {
    com::DispArgs built;
    for (const EcArg& a : args) AddArg(built, a);
    // The DISPPARAMS belong to the local builder, which stays alive until every sink has returned.
    return FireRaw(dispid, built.Params());
}

HRESULT EcStandinInproc::FireRaw(com::DISPID dispid, com::DISPPARAMS* params) {
    std::vector<Connection> targets;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        // The event goes to a snapshot of the connections. A sink that subscribes during the event
        // misses it, while one that this thread unsubscribes during it may still be invoked; the
        // extra reference keeps that sink alive.
        targets = connections_;
        for (const Connection& c : targets) {
            c.sink->AddRef();
            // Every target is marked before the first Invoke, so an Unadvise from another thread
            // also waits for a sink whose turn has not come yet.
            inFlight_.push_back({c.cookie, self});
        }
    }
    if (targets.empty()) return com::S_FALSE;
    HRESULT result = com::S_OK;
    for (const Connection& c : targets) {
        std::uint32_t argErr = 0;
        HRESULT hr = c.sink->Invoke(dispid, com::IID_NULL, 0, com::DISPATCH_METHOD, params, nullptr, nullptr, &argErr);
        // A failure does not stop delivery. If three sinks return S_OK, E_FAIL and S_OK, all three
        // are invoked and the result is E_FAIL.
        if (com::FAILED(hr) && com::SUCCEEDED(result)) result = hr;
        // Released before the event counts as returned: once Unadvise sees it returned, the sink
        // may be gone.
        c.sink->Release();
        {
            std::lock_guard lock(mutex_);
            // Nested events on one thread leave several equal entries; removing exactly one per
            // finished Invoke keeps the count right.
            auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                                   [&](const InFlight& f) { return f.cookie == c.cookie && f.thread == self; });
            if (it != inFlight_.end()) inFlight_.erase(it);
        }
        changed_.notify_all();
    }
    return result;
}

std::future<HRESULT> EcStandinInproc::FireAsync(com::DISPID dispid, std::vector<EcArg> args) {
    // The arguments move into the task, so the caller's need not outlive the call. A future from
    // std::async waits in its destructor, so discarding it makes the call synchronous; keep it
    // while the event should run in parallel.
    return std::async(std::launch::async, [this, dispid, a = std::move(args)] { return Fire(dispid, a); });
}

std::size_t EcStandinInproc::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::uint32_t EcStandinInproc::RefCount() const { return refs_.load(); }

HRESULT EcStandinInproc::Advise(com::IUnknown* sink, com::DWORD* cookie) {
    // Recording comes before the argument checks, so rejected attempts are logged too, and a
    // blocked Advise has not subscribed anything yet.
    HRESULT hr = Called(connectionCalls_, kAdvise, {});
    if (!cookie) return com::E_POINTER;
    if (com::FAILED(hr)) return hr;
    if (!sink) return com::E_POINTER;
    void* events = nullptr;
    // The sink is queried without the lock because this runs client code. The reference that
    // QueryInterface returns becomes the one the connection holds.
    if (com::FAILED(sink->QueryInterface(editor::DIID__IEcDebugEvents, &events)) || !events)
        return com::CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    *cookie = nextCookie_++;
    connections_.push_back({*cookie, static_cast<com::IDispatch*>(events)});
    return com::S_OK;
}

HRESULT EcStandinInproc::Unadvise(com::DWORD cookie) {
    // The cookie is logged as a signed number to fit EcArg; the first subscription's cookie
    // appears as 1.
    HRESULT hr = Called(connectionCalls_, kUnadvise, {static_cast<std::int32_t>(cookie)});
    if (com::FAILED(hr)) return hr;
    com::IDispatch* sink = nullptr;
    {
        std::unique_lock lock(mutex_);
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const Connection& c) { return c.cookie == cookie; });
        // A second Unadvise with the same cookie ends here, because the first one removed the
        // entry.
        if (it == connections_.end()) return com::CONNECT_E_NOCONNECTION;
        sink = it->sink;
        // Removal precedes the wait so that new events no longer pick up this connection. The
        // pointer was copied first, as erasing invalidates the iterator.
        connections_.erase(it);
        // Events that other threads are firing at this connection finish first; one fired by this
        // thread (Unadvise from inside an event) cannot be waited for.
        const std::thread::id self = std::this_thread::get_id();
        // Waiting gives up the mutex, which lets FireRaw clear its marks. An entry of this same
        // thread is ignored, since its Invoke cannot return before this call does.
        changed_.wait(lock, [&] {
            return std::none_of(inFlight_.begin(), inFlight_.end(),
                                [&](const InFlight& f) { return f.cookie == cookie && f.thread != self; });
        });
    }
    // Drops the connection's own reference outside the lock, since it may be the sink's last and
    // run its destructor.
    sink->Release();
    return com::S_OK;
}

// ---- IUnknown, IDispatch, IConnectionPointContainer -----------------------------------------------

HRESULT EcStandinInproc::QueryInterface(const com::IID& iid, void** object) {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    // IUnknown gives the same pointer on every query, which COM uses to compare object identity.
    // The cast matters because the class inherits from two interface branches at different
    // addresses.
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == editor::IID_IEcDebug) {
        *object = static_cast<editor::IEcDebug*>(this);
    } else if (iid == com::IID_IConnectionPointContainer) {
        std::lock_guard lock(mutex_);
        if (!offersEvents_) return com::E_NOINTERFACE;
        *object = static_cast<com::IConnectionPointContainer*>(this);
    } else {
        return com::E_NOINTERFACE;
    }
    AddRef();
    return com::S_OK;
}

com::ULONG EcStandinInproc::AddRef() { return ++refs_; }
com::ULONG EcStandinInproc::Release() { return --refs_; }

HRESULT EcStandinInproc::GetTypeInfoCount(std::uint32_t*) { return com::E_NOTIMPL; }
HRESULT EcStandinInproc::GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo**) { return com::E_NOTIMPL; }
HRESULT EcStandinInproc::GetIDsOfNames(const com::IID&, com::OLECHAR**, std::uint32_t, com::LCID, com::DISPID*) {
    return com::E_NOTIMPL;
}
HRESULT EcStandinInproc::Invoke(com::DISPID, const com::IID&, com::LCID, std::uint16_t, com::DISPPARAMS*, com::VARIANT*,
                                com::EXCEPINFO*, std::uint32_t*) {
    return com::E_NOTIMPL;
}

HRESULT EcStandinInproc::EnumConnectionPoints(com::IEnumConnectionPoints**) { return com::E_NOTIMPL; }

HRESULT EcStandinInproc::FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) {
    HRESULT hr = Called(connectionCalls_, kFindConnectionPoint, {});
    if (!point) return com::E_POINTER;
    *point = nullptr;
    // The out pointer is already null here, so a failure chosen by SetResult leaves the client no
    // stale point.
    if (com::FAILED(hr)) return hr;
    if (iid != editor::DIID__IEcDebugEvents) return com::CONNECT_E_NOCONNECTION;
    *point = point_.get();
    point_->AddRef();
    return com::S_OK;
}

// ---- IEcDebug ------------------------------------------------------------------------------------

HRESULT EcStandinInproc::Forward(std::string_view method, std::initializer_list<editor::EcDebugArg> args) {
    // The vector is sized up front and each slot is overwritten in argument order, so recorded
    // arguments keep their declared positions.
    std::vector<EcArg> recorded(args.size());
    std::size_t i = 0;
    for (const editor::EcDebugArg& arg : args) {
        if (const auto* text = std::get_if<com::BSTR>(&arg))
            recorded[i] = FromBstr(*text);
        else if (const auto* number = std::get_if<std::int32_t>(&arg))
            recorded[i] = *number;
        else
            recorded[i] = FromVariant(std::get<com::VARIANT>(arg));
        ++i;
    }
    return Called(calls_, std::string(method), std::move(recorded));
}

// Slot 19 is recorded as "Reserved19", the spelling used in kEcDebugMethodNames, and SetResult,
// SetHook and Block take that same name.
HRESULT EcStandinInproc::Reserved(int slot) { return Called(calls_, "Reserved" + std::to_string(slot), {}); }

// ---- Registration --------------------------------------------------------------------------------

EcStandinRegistration::EcStandinRegistration(EcStandinInproc& standin) : state_(std::make_shared<State>()) {
    cookie_ = com::RegisterClassFactory(editor::CLSID_EcDebug,
                                        [state = state_, &standin](const com::IID& iid, void** object) {
                                            {
                                                std::lock_guard lock(state->mutex);
                                                // Counted before the failure check, so CreateCount
                                                // includes refused creations.
                                                ++state->creates;
                                                if (com::FAILED(state->failure)) return state->failure;
                                            }
                                            // The state's lock is released by now, and the query
                                            // adds the reference that the creating client owns.
                                            return standin.QueryInterface(iid, object);
                                        });
}

EcStandinRegistration::~EcStandinRegistration() { com::RevokeClassFactory(cookie_); }

void EcStandinRegistration::FailCreation(com::HRESULT hr) {
    std::lock_guard lock(state_->mutex);
    state_->failure = hr;
}

int EcStandinRegistration::CreateCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->creates;
}

}  // namespace testsupport
