#include "platform/atl/module.h"

#include <gtest/gtest.h>

#include "tests/platform/memory_registration_store.h"

namespace {

using namespace com;

constexpr CLSID CLSID_Thing = GuidFromString("{0F0F0F0F-1111-2222-3333-444444444444}");

class Thing final : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = nullptr;
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    com::ULONG AddRef() override { return ++refs; }
    com::ULONG Release() override { return --refs; }
    std::uint32_t refs = 0;
};

// Counts the calls and forwards them, so the module's real lock count still moves.
class CountingModule : public atl::CComModule {
public:
    long Lock() override {
        ++locks;
        return CComModule::Lock();
    }
    long Unlock() override {
        ++unlocks;
        return CComModule::Unlock();
    }
    int locks = 0, unlocks = 0;
};

HRESULT CreateThing(IUnknown** out) {
    // Accepts a local or an in-process server; the class objects below are registered as local,
    // and one matching context is enough.
    return CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(out));
}

TEST(Module, PublishesAndRevokesItsClassObjects) {
    Thing thing;
    // -1 is never a balanced lock count, so it would reveal a factory that did not run.
    long lockDuringFactory = -1;
    CountingModule module;
    // Each creation hands out the same `thing`, whose QueryInterface adds the reference that the
    // caller must release.
    atl::ObjectEntry table[] = {{&CLSID_Thing, [&](const IID& iid, void** object) {
                                     lockDuringFactory = module.GetLockCount();
                                     return thing.QueryInterface(iid, object);
                                 }}};
    ASSERT_EQ(module.Init(table), S_OK);
    // A second Init without a Term in between is refused, and the table from the first one stays
    // in use.
    EXPECT_EQ(module.Init(table), E_UNEXPECTED);
    IUnknown* obj = nullptr;
    EXPECT_EQ(CreateThing(&obj), REGDB_E_CLASSNOTREG) << "not published before RegisterClassObjects";

    ASSERT_EQ(module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    ASSERT_EQ(CreateThing(&obj), S_OK);
    EXPECT_EQ(obj, &thing);
    obj->Release();
    EXPECT_EQ(lockDuringFactory, 1) << "the server is locked while it makes an object";
    EXPECT_EQ(module.locks, 1) << "through the overridable Lock";
    EXPECT_EQ(module.unlocks, 1);
    EXPECT_EQ(module.GetLockCount(), 0);

    ASSERT_EQ(module.RevokeClassObjects(), S_OK);
    EXPECT_EQ(CreateThing(&obj), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(module.RevokeClassObjects(), S_OK) << "nothing left to revoke";

    // Publishing again after a revoke works, and this time the classes are left registered so that
    // Term has something to withdraw.
    ASSERT_EQ(module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    module.Term();
    EXPECT_FALSE(module.IsInitialised());
    EXPECT_EQ(CreateThing(&obj), REGDB_E_CLASSNOTREG) << "Term revokes";
    EXPECT_EQ(thing.refs, 0u);
}

TEST(Module, EmptyClassTableHasNothingToDo) {
    atl::CComModule module;
    ASSERT_EQ(module.Init({}), S_OK);
    EXPECT_EQ(module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    // The context is checked even though there is no class to publish.
    EXPECT_EQ(module.RegisterClassObjects(CLSCTX_INPROC_HANDLER, REGCLS_MULTIPLEUSE), E_INVALIDARG);
    EXPECT_EQ(module.RevokeClassObjects(), S_OK);
    testsupport::MemoryRegistrationStore store;
    EXPECT_EQ(module.RegisterServer(true, store), S_OK) << "no type library is no failure";
    EXPECT_EQ(module.UnregisterServer(true, store), S_OK);
    EXPECT_TRUE(store.keys.empty());
    module.Term();
    // A second Term finds nothing left to end and must do no harm.
    module.Term();
}

TEST(Module, RunsScriptsOfItsOwnAndOfItsClasses) {
    atl::CComModule module;
    // The factory may be null because this test publishes no class objects and uses only the
    // script.
    atl::ObjectEntry table[] = {{&CLSID_Thing, nullptr, "HKCR { NoRemove CLSID { 'Thing' = s 'A thing' } }"}};
    ASSERT_EQ(module.Init(table), S_OK);
    testsupport::MemoryRegistrationStore store;
    // The placeholder %T% is replaced by "x" from the map passed last. The text ends up as the
    // key's default value, which the store files under the empty name.
    EXPECT_EQ(module.UpdateRegistryFromScript("HKCR { 'Pontiva.App' = s '%T%' }", true, store, {{"T", "x"}}), S_OK);
    EXPECT_EQ(module.RegisterServer(false, store), S_OK);
    EXPECT_EQ(store.values["HKEY_CLASSES_ROOT\\Pontiva.App"][""], atl::RegValue{"x"});
    EXPECT_EQ(store.values["HKEY_CLASSES_ROOT\\CLSID\\Thing"][""], atl::RegValue{"A thing"});
    EXPECT_EQ(module.UnregisterServer(false, store), S_OK);
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\CLSID\\Thing"));
    // Unregistering removes 'Thing' but leaves its parent, which the script marks NoRemove because
    // other classes share it.
    EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\CLSID"));
}

}  // namespace
