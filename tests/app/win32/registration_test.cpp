// Pontiva's registration on Windows, in the system's registry as `reg query` sees it: the two AppID
// keys of script 102 after registering, neither after unregistering, and AppID itself kept.
#include <gtest/gtest.h>

#include "app/resources.h"
#include "app/win32/registration.h"
#include "tests/editor/com/com_process.h"

namespace {

using comtest::KeyState;
using comtest::QueryKey;
using comtest::RegQuery;

// Registers and unregisters the module for real, then queries the registry to see which keys exist
// and what they hold. The key constants carry their own quotation marks because the tests append
// switches such as /ve to them. Both tests change the same system-wide keys, so they must not run
// at the same time.
const std::wstring kAppIdKey = L"\"HKEY_CLASSES_ROOT\\AppID\\{2079744D-1056-4593-899D-78167D3F0319}\"";
const std::wstring kAppIdExeKey = L"\"HKEY_CLASSES_ROOT\\AppID\\VevazIdezov.EXE\"";

class RegistryRegistration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    // Runs even when an ASSERT ended the test early, so no keys are left for the next one. The
    // result is dropped because the keys are often gone already; COM is closed last.
    void TearDown() override {
        (void)UpdateRegistryRegistration(theModule, false);
        ::CoUninitialize();
    }
};

TEST_F(RegistryRegistration, RegisteringWritesBothAppIdKeysAndUnregisteringRemovesThemButNotAppId) {
    ASSERT_TRUE(UpdateRegistryRegistration(theModule, true));

    // The switch /ve asks for the key's default value, which must contain the name.
    const comtest::ProcessResult appId = RegQuery(kAppIdKey + L" /ve");
    ASSERT_TRUE(appId.finished);
    EXPECT_EQ(appId.exitCode, 0u) << appId.output;
    EXPECT_NE(appId.output.find("VevazIdezov"), std::string::npos) << appId.output;
    const comtest::ProcessResult exe = RegQuery(kAppIdExeKey + L" /v AppID");
    EXPECT_EQ(exe.exitCode, 0u) << exe.output;
    EXPECT_NE(exe.output.find(std::string(res::kAppId)), std::string::npos) << exe.output;

    ASSERT_TRUE(UpdateRegistryRegistration(theModule, false));
    EXPECT_EQ(QueryKey(kAppIdKey), KeyState::Absent);
    EXPECT_EQ(QueryKey(kAppIdExeKey), KeyState::Absent);
    EXPECT_EQ(QueryKey(L"HKEY_CLASSES_ROOT\\AppID"), KeyState::Present);  // NoRemove
}

TEST_F(RegistryRegistration, RegisteringTwiceAndUnregisteringTwiceAreHarmless) {
    ASSERT_TRUE(UpdateRegistryRegistration(theModule, true));
    ASSERT_TRUE(UpdateRegistryRegistration(theModule, true));
    EXPECT_EQ(QueryKey(kAppIdKey), KeyState::Present);
    ASSERT_TRUE(UpdateRegistryRegistration(theModule, false));
    // Finds nothing left to remove and must still report success.
    ASSERT_TRUE(UpdateRegistryRegistration(theModule, false));
    EXPECT_EQ(QueryKey(kAppIdExeKey), KeyState::Absent);
    EXPECT_EQ(QueryKey(L"HKEY_CLASSES_ROOT\\AppID"), KeyState::Present);
}

}  // namespace
