// The helpers COM lacks, on the system's COM: the BSTR allocation's test seam, and class factories
// from plain functions (registered in-process with CoRegisterClassObject, the latest one serving).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/com.h"

namespace com {

namespace {
thread_local int t_failingBstrAllocations = 0;

// An IClassFactory around a ClassFactory function. Counted; the runtime holds it while registered.
class FunctionFactory final : public IClassFactory {
public:
    explicit FunctionFactory(ClassFactory make) : make_(std::move(make)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return make_(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~FunctionFactory() = default;
    std::atomic<ULONG> refs_{1};
    ClassFactory make_;
};

}  // namespace

void FailNextBstrAllocations(int count) { t_failingBstrAllocations = count; }

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t len) {
    if (t_failingBstrAllocations > 0) {
        --t_failingBstrAllocations;
        return nullptr;
    }
    return ::SysAllocStringLen(text, len);
}

namespace {

// The factories registered for each class, the latest last; each class with any is registered
// once with the system, through a FunctionFactory that asks the latest.
struct Registration {
    std::uint32_t cookie;
    ClassFactory factory;
};
struct ClassEntry {
    std::vector<Registration> factories;
    DWORD systemCookie = 0;
};
std::mutex g_classesMutex;
std::map<CLSID, ClassEntry, bool (*)(const CLSID&, const CLSID&)> g_classes([](const CLSID& a, const CLSID& b) {
    return std::memcmp(&a, &b, sizeof a) < 0;
});
std::uint32_t g_nextCookie = 1;

}  // namespace

std::uint32_t RegisterClassFactory(const CLSID& clsid, ClassFactory factory) {
    std::lock_guard lock(g_classesMutex);
    ClassEntry& entry = g_classes[clsid];
    if (entry.factories.empty()) {
        auto* object = new FunctionFactory([clsid](const IID& iid, void** result) {
            ClassFactory latest;
            {
                std::lock_guard inner(g_classesMutex);
                auto it = g_classes.find(clsid);
                if (it == g_classes.end() || it->second.factories.empty()) return CLASS_E_CLASSNOTAVAILABLE;
                latest = it->second.factories.back().factory;
            }
            return latest(iid, result);
        });
        const HRESULT hr =
            ::CoRegisterClassObject(clsid, object, ::CLSCTX_INPROC_SERVER, ::REGCLS_MULTIPLEUSE, &entry.systemCookie);
        object->Release();  // the runtime holds its own reference while registered
        if (FAILED(hr)) {
            g_classes.erase(clsid);
            return 0;
        }
    }
    const std::uint32_t cookie = g_nextCookie++;
    entry.factories.push_back({cookie, std::move(factory)});
    return cookie;
}

void RevokeClassFactory(std::uint32_t cookie) {
    DWORD systemCookie = 0;
    {
        std::lock_guard lock(g_classesMutex);
        for (auto it = g_classes.begin(); it != g_classes.end(); ++it) {
            auto& factories = it->second.factories;
            const auto gone = std::remove_if(factories.begin(), factories.end(),
                                             [cookie](const Registration& r) { return r.cookie == cookie; });
            if (gone == factories.end()) continue;
            factories.erase(gone, factories.end());
            if (factories.empty()) {
                systemCookie = it->second.systemCookie;
                g_classes.erase(it);
            }
            break;
        }
    }
    if (systemCookie != 0) (void)::CoRevokeClassObject(systemCookie);
}

void DisconnectObject(IUnknown* object) {
    if (object) (void)::CoDisconnectObject(object, 0);
}

}  // namespace com
