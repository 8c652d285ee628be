#include "tools/ec-standin/com/standin_editor.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "editor/bus/ec_debug_bus_names.h"
#include "platform/com/bstr.h"
#include "platform/com/dispparams.h"

namespace ecstandin {

// IConnectionPointContainer and IConnectionPoint: parts of the editor object, counted with it.
class StandinEditor::Points final : public IConnectionPointContainer {
public:
    explicit Points(StandinEditor& owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return owner_.QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points) *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

private:
    StandinEditor& owner_;
};

class StandinEditor::Point final : public IConnectionPoint {
public:
    explicit Point(StandinEditor& owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = editor::DIID__IEcDebugEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override {
        if (!container) return E_POINTER;
        *container = owner_.points_;
        owner_.AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override { return owner_.Advise(sink, cookie); }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override { return owner_.Unadvise(cookie); }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
        if (connections) *connections = nullptr;
        return E_NOTIMPL;
    }

private:
    StandinEditor& owner_;
};

HRESULT StandinEditor::Points::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != editor::DIID__IEcDebugEvents) return CONNECT_E_NOCONNECTION;
    *point = owner_.point_;
    owner_.AddRef();
    return S_OK;
}

StandinEditor::StandinEditor(const StandinOptions& options, CallLog& calls,
                             std::function<void(const std::string&)> printCall)
    : options_(options),
      calls_(calls),
      printCall_(std::move(printCall)),
      points_(new Points(*this)),
      point_(new Point(*this)) {}

StandinEditor::~StandinEditor() {
    delete point_;
    delete points_;
}

HRESULT StandinEditor::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == editor::IID_IEcDebug)
        *object = static_cast<editor::IEcDebug*>(this);
    else if (iid == IID_IConnectionPointContainer)
        *object = static_cast<IConnectionPointContainer*>(points_);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG StandinEditor::AddRef() { return ++refs_; }

// The object itself lives as long as the program; a release only tells the program that a client
// may have gone.
ULONG StandinEditor::Release() {
    const ULONG left = --refs_;
    Notify();
    return left;
}

HRESULT StandinEditor::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return E_NOTIMPL;
}
HRESULT StandinEditor::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}
HRESULT StandinEditor::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT StandinEditor::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

void StandinEditor::OnActivity(std::function<void()> activity) {
    std::lock_guard lock(mutex_);
    activity_ = std::move(activity);
}

void StandinEditor::Notify() {
    std::function<void()> activity;
    {
        std::lock_guard lock(mutex_);
        activity = activity_;
    }
    if (activity) activity();
}

HRESULT StandinEditor::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    if (auto it = options_.results.find("Advise"); it != options_.results.end() && FAILED(it->second))
        return it->second;
    com::ComPtr<IDispatch> events;
    // The events go by IDispatch; a sink that is neither the event interface nor IDispatch cannot
    // take them.
    if (FAILED(sink->QueryInterface(editor::DIID__IEcDebugEvents, events.PutVoid())) &&
        FAILED(sink->QueryInterface(IID_IDispatch, events.PutVoid())))
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    *cookie = nextCookie_++;
    sinks_.emplace(*cookie, std::move(events));
    return S_OK;
}

HRESULT StandinEditor::Unadvise(DWORD cookie) {
    com::ComPtr<IDispatch> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = sinks_.find(cookie);
        if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
        gone = std::move(it->second);
        sinks_.erase(it);
    }
    return S_OK;  // the sink's proxy is released outside the lock
}

bool StandinEditor::Fire(const ScriptCommand& event, std::string* error) {
    const editor::bus::BusEvent* known = editor::bus::FindBusEvent(event.name);
    if (!known) {
        *error = "no such event";
        return false;
    }
    std::vector<com::ComPtr<IDispatch>> sinks;
    {
        std::lock_guard lock(mutex_);
        for (auto& [cookie, sink] : sinks_) sinks.push_back(sink);
    }
    if (sinks.empty()) {
        *error = "no sink is subscribed";
        return false;
    }
    bool allReached = true;
    for (const com::ComPtr<IDispatch>& sink : sinks) {
        com::DispArgs args;
        for (const ScriptValue& value : event.args) {
            if (const auto* text = std::get_if<std::string>(&value))
                args.Text(*text);
            else
                args.Long(std::get<std::int32_t>(value));
        }
        const HRESULT hr = sink->Invoke(known->dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args.Params(),
                                        nullptr, nullptr, nullptr);
        if (FAILED(hr)) {
            char text[32];
            std::snprintf(text, sizeof text, "hr==%lx", static_cast<unsigned long>(hr));
            *error = text;
            allReached = false;
        }
    }
    return allReached;
}

HRESULT StandinEditor::Forward(std::string_view method, std::initializer_list<editor::EcDebugArg> args) {
    std::vector<ScriptValue> values;
    for (const editor::EcDebugArg& arg : args) {
        if (const auto* text = std::get_if<BSTR>(&arg)) {
            values.emplace_back(com::NarrowFromBstr(*text));
        } else if (const auto* number = std::get_if<std::int32_t>(&arg)) {
            values.emplace_back(*number);
        } else {
            const VARIANT& value = std::get<VARIANT>(arg);
            if (value.vt == com::VT_BSTR)
                values.emplace_back(com::NarrowFromBstr(value.bstrVal));
            else if (value.vt == com::VT_I4)
                values.emplace_back(static_cast<std::int32_t>(value.lVal));
            else
                values.emplace_back("(VARIANT type " + std::to_string(value.vt) + ")");
        }
    }
    const std::string name(method);
    printCall_(FormatCall(name, values));
    calls_.Record(name);
    Notify();
    // An editor that fires from inside the call, on the caller's RPC thread, before it answers.
    if (auto it = options_.onCall.find(name); it != options_.onCall.end()) {
        std::string why;
        if (!Fire(it->second, &why)) printCall_("# " + it->second.name + " from inside " + name + " not sent: " + why);
    }
    // A hanging method keeps its caller until the program ends.
    if (options_.hang.count(name))
        while (calls_.Sleep(std::chrono::hours(1))) {
        }
    if (auto it = options_.results.find(name); it != options_.results.end()) return it->second;
    return S_OK;
}

HRESULT StandinEditor::Reserved(int slot) {
    printCall_("Reserved" + std::to_string(slot));
    calls_.Record("Reserved" + std::to_string(slot));
    return E_NOTIMPL;
}

}  // namespace ecstandin
