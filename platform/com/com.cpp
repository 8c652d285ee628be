#include "platform/com/com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace com {

std::string ToString(const GUID& g) {
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

#if !defined(_WIN32)  // on Windows: the system's COM (com_windows.cpp)

constinit const IID IID_NULL{};
constinit const IID IID_IUnknown = GuidFromString("{00000000-0000-0000-C000-000000000046}");
constinit const IID IID_IDispatch = GuidFromString("{00020400-0000-0000-C000-000000000046}");
constinit const IID IID_IConnectionPointContainer = GuidFromString("{B196B284-BAB4-101A-B69C-00AA00341D07}");
constinit const IID IID_IConnectionPoint = GuidFromString("{B196B286-BAB4-101A-B69C-00AA00341D07}");

namespace {
thread_local int t_failingBstrAllocations = 0;
}  // namespace

void FailNextBstrAllocations(int count) { t_failingBstrAllocations = count; }

// A BSTR points at its first character; the 32-bit byte length stands just before it.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t len) {
    if (t_failingBstrAllocations > 0) {
        --t_failingBstrAllocations;
        return nullptr;
    }
    // The limit keeps the byte length well inside the 32-bit header and the size computed for
    // malloc from overflowing.
    if (len > (0x7FFFFFF0u / sizeof(OLECHAR))) return nullptr;
    // For "ab" this asks for 4 + 3 * 2 = 10 bytes: the header, two characters and the terminator.
    // The header then holds 4, as the terminator is not counted.
    void* block = std::malloc(sizeof(std::uint32_t) + (std::size_t{len} + 1) * sizeof(OLECHAR));
    if (!block) return nullptr;
    auto* header = static_cast<std::uint32_t*>(block);
    *header = len * static_cast<std::uint32_t>(sizeof(OLECHAR));
    BSTR chars = reinterpret_cast<BSTR>(header + 1);
    if (text)
        std::memcpy(chars, text, std::size_t{len} * sizeof(OLECHAR));
    else
        std::memset(chars, 0, std::size_t{len} * sizeof(OLECHAR));
    chars[len] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    std::uint32_t len = 0;
    while (text[len]) ++len;
    return SysAllocStringLen(text, len);
}

void SysFreeString(BSTR bstr) {
    // malloc returned the address of the header, so that is what must be freed. A pointer that did
    // not come from SysAllocStringLen or SysAllocString must not be passed here.
    if (bstr) std::free(reinterpret_cast<std::uint32_t*>(bstr) - 1);
}

std::uint32_t SysStringLen(BSTR bstr) {
    if (!bstr) return 0;
    return *(reinterpret_cast<std::uint32_t*>(bstr) - 1) / static_cast<std::uint32_t>(sizeof(OLECHAR));
}

// Overwrites without freeing, so a VARIANT that already holds a BSTR must go through VariantClear
// instead.
void VariantInit(VARIANT* v) {
    v->vt = VT_EMPTY;
    v->lVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_POINTER;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (!dest || !source) return E_POINTER;
    // Without this test, clearing dest would free the very string about to be copied.
    if (dest == source) return S_OK;
    VariantClear(dest);
    if (source->vt == VT_BSTR) {
        BSTR copy = nullptr;
        if (source->bstrVal) {
            // Copying by stored length keeps embedded NULs. If the allocation fails, dest has
            // already been cleared and stays VT_EMPTY.
            copy = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (!copy) return E_OUTOFMEMORY;
        }
        dest->vt = VT_BSTR;
        dest->bstrVal = copy;
        return S_OK;
    }
    dest->vt = source->vt;
    dest->lVal = source->lVal;
    return S_OK;
}

namespace {

struct ClassEntry {
    std::uint32_t cookie;
    CLSID clsid;
    ClassFactory factory;
};

// The mutex guards all the other fields; every function that touches them takes it first.
struct Runtime {
    std::mutex mutex;
    int initCount = 0;
    std::uint32_t nextCookie = 1;
    std::vector<ClassEntry> classes;
    LocalServerResolver resolver;
};

Runtime& TheRuntime() {
    // Built on first use, so a factory can be registered from another translation unit's static
    // initialiser whatever the order of initialisation.
    static Runtime runtime;
    return runtime;
}

}  // namespace

HRESULT CoInitializeEx(void*, std::uint32_t) {
    Runtime& rt = TheRuntime();
    std::lock_guard lock(rt.mutex);
    // The old count decides the result: 0 gives S_OK, 1 or more gives S_FALSE, and both add one
    // that CoUninitialize takes back.
    return rt.initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    Runtime& rt = TheRuntime();
    std::lock_guard lock(rt.mutex);
    // A surplus call is ignored rather than driving the count below zero, which would spoil the
    // next S_OK.
    if (rt.initCount > 0) --rt.initCount;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context, const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ClassFactory factory;
    LocalServerResolver resolver;
    {
        Runtime& rt = TheRuntime();
        std::lock_guard lock(rt.mutex);
        if (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
            // Searched from the newest entry back: with cookies 1 and 2 for one class, 2 serves
            // until it is revoked, and then 1 does again.
            for (auto it = rt.classes.rbegin(); it != rt.classes.rend(); ++it) {
                if (it->clsid == clsid) {
                    // A copy, so the factory stays alive even if another thread revokes it while
                    // it runs.
                    factory = it->factory;
                    break;
                }
            }
        }
        if (context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) resolver = rt.resolver;
    }
    // Factories run outside the lock: they may create further objects.
    if (factory) return factory(iid, object);
    // Reached only when no factory matched; a factory that fails returns its own error and the
    // resolver is not tried.
    if (resolver) return resolver(clsid, iid, object);
    return REGDB_E_CLASSNOTREG;
}

std::uint32_t RegisterClassFactory(const CLSID& clsid, ClassFactory factory) {
    Runtime& rt = TheRuntime();
    std::lock_guard lock(rt.mutex);
    std::uint32_t cookie = rt.nextCookie++;
    rt.classes.push_back({cookie, clsid, std::move(factory)});
    return cookie;
}

void RevokeClassFactory(std::uint32_t cookie) {
    Runtime& rt = TheRuntime();
    std::lock_guard lock(rt.mutex);
    // An unknown or already revoked cookie matches nothing and changes nothing.
    std::erase_if(rt.classes, [cookie](const ClassEntry& e) { return e.cookie == cookie; });
}

void SetLocalServerResolver(LocalServerResolver resolver) {
    Runtime& rt = TheRuntime();
    std::lock_guard lock(rt.mutex);
    rt.resolver = std::move(resolver);
}

#endif

}  // namespace com
