// The helpers COM lacks, on the system's COM: the BSTR allocation's test seam, and class factories
// from plain functions (registered in-process with CoRegisterClassObject).
#include <atomic>
#include <utility>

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

std::uint32_t RegisterClassFactory(const CLSID& clsid, ClassFactory factory) {
    auto* object = new FunctionFactory(std::move(factory));
    DWORD cookie = 0;
    const HRESULT hr = ::CoRegisterClassObject(clsid, object, ::CLSCTX_INPROC_SERVER, ::REGCLS_MULTIPLEUSE, &cookie);
    object->Release();  // the runtime holds its own reference while registered
    return SUCCEEDED(hr) ? static_cast<std::uint32_t>(cookie) : 0;
}

void RevokeClassFactory(std::uint32_t cookie) {
    if (cookie != 0) (void)::CoRevokeClassObject(cookie);
}

}  // namespace com
