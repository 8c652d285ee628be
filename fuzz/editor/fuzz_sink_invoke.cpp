// fuzz_sink_invoke: arbitrary IDispatch::Invoke calls into the editor client's event sink: any
// DISPID, any argument array (count, types, named positions, null arrays, BSTRs with any UTF-16
// code units, embedded NULs and lone surrogates included).
//
// Input: a sequence of calls, each
//   DISPID byte      below 0xF0: (byte % 27) - 2, so -2 .. 24; else the next 4 bytes, little-endian
//   shape byte       bits 0-2 argument count, bits 3-5 named count (cut to the argument count),
//                    bit 6 queue the operation (run it after Invoke returned and the caller freed
//                    its BSTRs, as the session thread does), bit 7 DISPPARAMS pointer null
//   per argument     type byte (see MakeArgument), then its value bytes
//   per named arg    one signed byte, the position it fills
//
// Checks, besides the sanitizers' findings:
//   - a DISPID outside 1 to 23 is answered S_OK and runs nothing;
//   - a failed Invoke runs nothing; a successful one for an event runs exactly that event's
//     operation, once;
//   - a text reaches the operation as valid narrow text without NUL, and, when the BSTR up to its
//     first NUL is valid UTF-16, converts back to exactly that prefix; a line arrives unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/ec_client.h"
#include "editor/ec_debug.h"
#include "platform/codepage.h"
#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/scripted_desktop.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t Word32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{Byte()} << (8 * i);
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// What an event operation received.
struct Received {
    std::string operation;
    std::vector<std::string> texts;
    std::vector<std::int32_t> numbers;
};

// A client whose event operations only record their arguments. Its editor object does not exist
// (no class is registered), so the sink's owner is set by hand.
class RecordingClient final : public CEcVevazIdezov {
public:
    explicit RecordingClient(platform::DesktopServices* desktop) : CEcVevazIdezov(desktop) { m_sink.m_pOwner = this; }
    ~RecordingClient() override { m_sink.m_pOwner = nullptr; }

    std::vector<Received> calls;
    int answer = 1;

    int Init(std::string module, int silent) override { return Note("Init", {module}, {silent}); }
    int Exit() override { return Note("Exit"); }
    int StartDebugging() override { return Note("StartDebugging"); }
    int StopDebugging() override { return Note("StopDebugging"); }
    int Break() override { return Note("Break"); }
    int Restart() override { return Note("Restart"); }
    int AddBreakpoint(std::string f, LONG l) override { return Note("AddBreakpoint", {f}, {l}); }
    int RemoveBreakpoint(std::string f, LONG l) override { return Note("RemoveBreakpoint", {f}, {l}); }
    int RequestA() override { return Note("RequestA"); }
    int TextRequestA(std::string t) override { return Note("TextRequestA", {t}); }
    int EnableBreakpoint(std::string f, LONG l) override { return Note("EnableBreakpoint", {f}, {l}); }
    int RequestB() override { return Note("RequestB"); }
    int TextRequestB(std::string t) override { return Note("TextRequestB", {t}); }
    int DisableBreakpoint(std::string f, LONG l) override { return Note("DisableBreakpoint", {f}, {l}); }
    int RequestC() override { return Note("RequestC"); }
    int TextRequestC(std::string t) override { return Note("TextRequestC", {t}); }
    int StepOver() override { return Note("StepOver"); }
    int StepInto() override { return Note("StepInto"); }
    int StepOut() override { return Note("StepOut"); }
    int GetValue(std::string n) override { return Note("GetValue", {n}); }
    int AddWatchVariable(std::string n) override { return Note("AddWatchVariable", {n}); }
    int RemoveWatchVariable(std::string n) override { return Note("RemoveWatchVariable", {n}); }
    int GoToSelection() override { return Note("GoToSelection"); }

private:
    int Note(const char* op, std::vector<std::string> texts = {}, std::vector<std::int32_t> numbers = {}) {
        calls.push_back({op, std::move(texts), std::move(numbers)});
        return answer;
    }
};

// The event table as the editor documents it: operation name and argument types per DISPID.
struct EventShape {
    const char* operation;
    int texts;    // leading BSTR arguments
    int numbers;  // VT_I4 arguments after them
};
const EventShape kEvents[24] = {
    {nullptr, 0, 0},
    {"AddBreakpoint", 1, 1},
    {"RemoveBreakpoint", 1, 1},
    {"EnableBreakpoint", 1, 1},
    {"DisableBreakpoint", 1, 1},
    {"StepOver", 0, 0},
    {"StepInto", 0, 0},
    {"StepOut", 0, 0},
    {"Exit", 0, 0},
    {"StartDebugging", 0, 0},
    {"Restart", 0, 0},
    {"StopDebugging", 0, 0},
    {"Break", 0, 0},
    {"GetValue", 1, 0},
    {"AddWatchVariable", 1, 0},
    {"RemoveWatchVariable", 1, 0},
    {"GoToSelection", 0, 0},
    {"Init", 1, 0},
    {"RequestA", 0, 0},
    {"TextRequestA", 1, 0},
    {"RequestB", 0, 0},
    {"TextRequestB", 1, 0},
    {"RequestC", 0, 0},
    {"TextRequestC", 1, 0},
};

// The storage behind one call's arguments; the caller (this fuzzer) owns every BSTR.
struct Arguments {
    std::vector<com::VARIANT> variants;
    std::vector<com::DISPID> named;
    std::vector<com::BSTR> bstrs;
    std::vector<com::BSTR> byrefBstrs;       // pointed to by VT_BSTR | VT_BYREF arguments
    std::vector<std::int32_t> byrefNumbers;  // pointed to by other VT_BYREF arguments

    Arguments() {
        // Reserved up front so the pointers handed out stay valid.
        byrefBstrs.reserve(8);
        byrefNumbers.reserve(8);
    }
    ~Arguments() {
        for (com::BSTR b : bstrs) com::SysFreeString(b);
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
};

com::BSTR MakeBstr(Input& in, Arguments& storage) {
    std::u16string units(in.Byte() % 48, u'\0');
    for (char16_t& u : units) {
        const std::uint8_t pick = in.Byte();
        // Mostly readable characters, with NULs, surrogates and other planes mixed in.
        switch (pick >> 5) {
            case 0: u = static_cast<char16_t>(u'a' + pick % 26); break;
            case 1: u = static_cast<char16_t>(0xD800 + (pick & 0x1F) * 0x20); break;  // high surrogate
            case 2: u = static_cast<char16_t>(0xDC00 + (pick & 0x1F) * 0x20); break;  // low surrogate
            case 3: u = (pick & 1) ? u'\0' : u'\\'; break;
            case 4: u = static_cast<char16_t>(0x00C0 + (pick & 0x1F)); break;
            default: u = static_cast<char16_t>(in.Byte() | (in.Byte() << 8)); break;  // any code unit
        }
    }
    com::BSTR b = com::SysAllocStringLen(units.data(), static_cast<std::uint32_t>(units.size()));
    Check(b != nullptr || units.empty());
    storage.bstrs.push_back(b);
    return b;
}

com::VARIANT MakeArgument(Input& in, Arguments& storage) {
    com::VARIANT v;
    const std::uint8_t type = in.Byte();
    switch (type % 8) {
        case 0:
        case 1:
            v.vt = com::VT_BSTR;
            v.bstrVal = MakeBstr(in, storage);
            break;
        case 2:
            v.vt = com::VT_BSTR;
            v.bstrVal = nullptr;
            break;
        case 3:
        case 4:
            v.vt = com::VT_I4;
            v.lVal = static_cast<std::int32_t>(in.Word32());
            break;
        case 5: {
            static const com::VARTYPE kOthers[] = {com::VT_EMPTY, com::VT_NULL, com::VT_I2,
                                                   com::VT_BOOL,  com::VT_UI4,  com::VT_ERROR};
            v.vt = kOthers[(type >> 3) % 6];
            v.lVal = static_cast<std::int32_t>(in.Word32());
            break;
        }
        case 6:
            // By-reference texts and numbers: valid pointers, so only a type check can tell them apart.
            if (type & 8) {
                storage.byrefBstrs.push_back(MakeBstr(in, storage));
                v.vt = com::VT_BSTR | com::VT_BYREF;
                v.bstrVal = reinterpret_cast<com::BSTR>(&storage.byrefBstrs.back());
            } else {
                storage.byrefNumbers.push_back(static_cast<std::int32_t>(in.Word32()));
                v.vt = com::VT_I4 | com::VT_BYREF;
                v.bstrVal = reinterpret_cast<com::BSTR>(&storage.byrefNumbers.back());
            }
            break;
        default:
            // Any other type tag; the value is a number, never a pointer to follow.
            v.vt = static_cast<com::VARTYPE>(in.Byte() | (in.Byte() << 8));
            if (v.vt == com::VT_BSTR || (v.vt & com::VT_BYREF) || v.vt == com::VT_DISPATCH || v.vt == com::VT_UNKNOWN ||
                v.vt == com::VT_VARIANT)
                v.vt = com::VT_I2;
            v.lVal = static_cast<std::int32_t>(in.Word32());
            break;
    }
    return v;
}

// The arguments in declaration order, as a well-behaved caller would have meant them.
std::vector<const com::VARIANT*> DeclarationOrder(const Arguments& args, std::size_t cNamed) {
    const std::size_t count = args.variants.size();
    std::vector<const com::VARIANT*> ordered(count, nullptr);
    for (std::size_t i = 0; i < cNamed; ++i) {
        const com::DISPID position = args.named[i];
        if (position < 0 || static_cast<std::size_t>(position) >= count || ordered[position]) return {};
        ordered[position] = &args.variants[i];
    }
    std::size_t next = 0;
    for (std::size_t i = count; i-- > cNamed;) {
        while (next < count && ordered[next]) ++next;
        if (next == count) return {};
        ordered[next] = &args.variants[i];
    }
    return ordered;
}

void CheckText(const std::string& narrow, com::BSTR bstr) {
    Check(narrow.find('\0') == std::string::npos);
    Check(platform::SanitizeNarrow(narrow) == narrow);
    std::u16string prefix;
    for (const com::OLECHAR* p = bstr; p && *p; ++p) prefix.push_back(*p);
    bool validUtf16 = true;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char16_t u = prefix[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < prefix.size() && prefix[i + 1] >= 0xDC00 && prefix[i + 1] <= 0xDFFF)
                ++i;
            else
                validUtf16 = false;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            validUtf16 = false;
        }
    }
    if (validUtf16) Check(platform::NarrowToWide(narrow) == prefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::ScriptedDesktop desktop;
    static RecordingClient client(&desktop);
    std::vector<std::function<void()>> queued;
    bool queue = false;
    client.SetEventDispatcher([&](std::function<void()> operation) {
        if (queue)
            queued.push_back(std::move(operation));
        else
            operation();
    });

    Input in(data, size);
    while (!in.Empty()) {
        const std::uint8_t idByte = in.Byte();
        const com::DISPID dispid =
            idByte < 0xF0 ? static_cast<com::DISPID>(idByte % 27) - 2 : static_cast<com::DISPID>(in.Word32());
        const std::uint8_t shape = in.Byte();
        const std::size_t count = shape & 7;
        const std::size_t cNamed = std::min<std::size_t>((shape >> 3) & 7, count);
        queue = (shape & 0x40) != 0;
        const bool nullParams = (shape & 0x80) != 0;
        client.answer = (idByte & 1) ? 1 : 0;

        {
            auto args = std::make_unique<Arguments>();
            args->variants.reserve(count);
            for (std::size_t i = 0; i < count; ++i) args->variants.push_back(MakeArgument(in, *args));
            for (std::size_t i = 0; i < cNamed; ++i) args->named.push_back(static_cast<std::int8_t>(in.Byte()));

            com::DISPPARAMS params;
            params.cArgs = static_cast<std::uint32_t>(count);
            params.cNamedArgs = static_cast<std::uint32_t>(cNamed);
            params.rgvarg = count ? args->variants.data() : nullptr;
            params.rgdispidNamedArgs = cNamed ? args->named.data() : nullptr;

            client.calls.clear();
            std::uint32_t argErr = 0xFFFFFFFF;
            const com::HRESULT hr = client.m_sink.Invoke(dispid, com::IID_NULL, 0, com::DISPATCH_METHOD,
                                                         nullParams ? nullptr : &params, nullptr, nullptr, &argErr);
            if (hr == com::DISP_E_TYPEMISMATCH) Check(argErr < count);

            // The caller frees its arguments as soon as Invoke returns; a queued operation runs later.
            std::vector<com::BSTR> texts;
            if (com::SUCCEEDED(hr) && dispid >= 1 && dispid <= 23) {
                const EventShape& event = kEvents[dispid];
                const auto ordered = DeclarationOrder(*args, cNamed);
                Check(!nullParams || (event.texts + event.numbers) == 0);
                if (!nullParams) Check(ordered.size() == static_cast<std::size_t>(event.texts + event.numbers));
                for (int t = 0; t < event.texts; ++t) texts.push_back(com::SysAllocString(ordered[t]->bstrVal));
                std::vector<std::int32_t> numbers;
                for (int n = 0; n < event.numbers; ++n) numbers.push_back(ordered[event.texts + n]->lVal);

                // Run what was queued after the caller's BSTRs are gone.
                args.reset();
                for (auto& operation : queued) operation();
                queued.clear();

                Check(client.calls.size() == 1);
                const Received& got = client.calls.front();
                Check(got.operation == event.operation);
                Check(got.texts.size() == static_cast<std::size_t>(event.texts));
                for (int t = 0; t < event.texts; ++t) CheckText(got.texts[t], texts[t]);
                if (dispid == editor::DISPID_Init) {
                    Check(got.numbers == std::vector<std::int32_t>{0});
                } else {
                    Check(got.numbers == numbers);
                }
            } else {
                args.reset();
                for (auto& operation : queued) operation();
                queued.clear();
                Check(client.calls.empty());
                if (dispid < 1 || dispid > 23) Check(hr == com::S_OK);
            }
            for (com::BSTR b : texts) com::SysFreeString(b);
        }
    }
    client.SetEventDispatcher(nullptr);
    return 0;
}
