/*
 * Gives the bus tests recorders that can be filled from one thread and read from another, and the
 * check for a session bus. The sink turns an incoming event into plain values before it takes its
 * lock, so the caller's arguments are not referred to later. Both recorders append under a mutex,
 * notify after releasing it and hand out copies.
 */
#include "tests/editor/bus/bus_test_support.h"

#include <algorithm>
#include <cstdlib>

#include "editor/ec_debug.h"
#include "platform/codepage.h"

namespace dbustest {

bool HaveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as no bus.
    return address && *address;
}

void PrintTo(const RecordedEvent& event, std::ostream* os) {
    *os << "{dispid " << event.dispid;
    for (const EventArg& arg : event.args) {
        if (const auto* text = std::get_if<std::string>(&arg))
            *os << ", \"" << *text << "\"";
        else if (const auto* n = std::get_if<std::int32_t>(&arg))
            *os << ", " << *n;
        else
            *os << ", vt " << std::get<OtherType>(arg).vt;
    }
    *os << "}";
}

com::HRESULT RecordingSink::QueryInterface(const com::IID& iid, void** object) {
    if (!object) return com::E_POINTER;
    if (iid == editor::DIID__IEcDebugEvents || iid == com::IID_IDispatch || iid == com::IID_IUnknown) {
        *object = static_cast<com::IDispatch*>(this);
        AddRef();
        return com::S_OK;
    }
    *object = nullptr;
    return com::E_NOINTERFACE;
}

com::HRESULT RecordingSink::Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t, com::DISPPARAMS* params,
                                   com::VARIANT*, com::EXCEPINFO*, std::uint32_t*) {
    RecordedEvent event{id, {}};
    // rgvarg holds the arguments last to first, so counting down restores declaration order: with
    // cArgs 2 the loop visits index 1, then 0. Null params give an event without arguments.
    for (std::uint32_t i = params ? params->cArgs : 0; i-- > 0;) {
        const com::VARIANT& v = params->rgvarg[i];
        // A null BSTR is recorded as an empty text.
        if (v.vt == com::VT_BSTR)
            event.args.emplace_back(
                platform::WideToNarrow(std::u16string_view(v.bstrVal ? v.bstrVal : u"", com::SysStringLen(v.bstrVal))));
        else if (v.vt == com::VT_I4)
            event.args.emplace_back(v.lVal);
        else
            event.args.emplace_back(OtherType{v.vt});
    }
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    arrived_.notify_all();
    return com::S_OK;
}

std::vector<RecordedEvent> RecordingSink::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool RecordingSink::WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is checked before any waiting, so events that came earlier count. False means
    // the timeout passed first.
    return arrived_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

void LogLines::Add(const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    added_.notify_all();
}

std::vector<std::string> LogLines::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogLines::WaitFor(const std::vector<std::string>& parts, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The parts may stand in any order but must share one line. A timeout of zero makes this a
    // single look.
    return added_.wait_for(lock, timeout, [&] {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](const std::string& p) { return line.find(p) != std::string::npos; });
        });
    });
}

bool LogLines::Contains(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

}  // namespace dbustest
