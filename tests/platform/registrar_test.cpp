/*
 * Runs registration scripts against a store held in memory and compares the keys and values that
 * result. One script serves both directions: a flag chooses between registering and unregistering,
 * and several tests run one after the other on the same store to see what the second pass leaves.
 * The store's maps are read directly, and one of its fields can be set to make key creation fail.
 * Scripts that do not parse must be refused before the store is touched.
 */
#include "platform/atl/registrar.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/memory_registration_store.h"

namespace {

using atl::RegValue;
using atl::RunRegistrationScript;
using com::DISP_E_EXCEPTION;
using com::S_OK;
using testsupport::MemoryRegistrationStore;

// HKCR is short for HKEY_CLASSES_ROOT. A name followed by = sets that key's default value, while a
// line with val sets a named value on the enclosing key and creates no subkey.
const char kAppIdScript[] = R"(HKCR
{
	NoRemove AppID
	{
		'{2079744D-1056-4593-899D-78167D3F0319}' = s 'VevazIdezov'
		'VevazIdezov.EXE'
		{
			val AppID = s '{2079744D-1056-4593-899D-78167D3F0319}'
		}
	}
}
)";

const std::string kAppIdKey = "HKEY_CLASSES_ROOT\\AppID\\{2079744D-1056-4593-899D-78167D3F0319}";
const std::string kExeKey = "HKEY_CLASSES_ROOT\\AppID\\VevazIdezov.EXE";

TEST(Registrar, RegistersAndUnregistersTheApplicationId) {
    MemoryRegistrationStore store;
    ASSERT_EQ(RunRegistrationScript(kAppIdScript, true, store), S_OK);
    EXPECT_EQ(store.values[kAppIdKey][""], RegValue{"VevazIdezov"});
    EXPECT_EQ(store.values[kExeKey]["AppID"], RegValue{"{2079744D-1056-4593-899D-78167D3F0319}"});

    // Registering again changes nothing.
    auto before = store.keys;
    ASSERT_EQ(RunRegistrationScript(kAppIdScript, true, store), S_OK);
    EXPECT_EQ(store.keys, before);

    ASSERT_EQ(RunRegistrationScript(kAppIdScript, false, store), S_OK);
    EXPECT_FALSE(store.KeyExists(kAppIdKey));
    EXPECT_FALSE(store.KeyExists(kExeKey));
    EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\AppID")) << "NoRemove keeps the key";

    // Unregistering what is not there is no failure.
    EXPECT_EQ(RunRegistrationScript(kAppIdScript, false, store), S_OK);
}

TEST(Registrar, UnregistrationKeepsKeysThatOthersStillUse) {
    MemoryRegistrationStore store;
    ASSERT_EQ(RunRegistrationScript(kAppIdScript, true, store), S_OK);
    // The script does not know this subkey, so unregistering must leave the key above it standing,
    // remove only the value the script wrote, and still report success.
    store.CreateKey(kExeKey + "\\Foreign");
    ASSERT_EQ(RunRegistrationScript(kAppIdScript, false, store), S_OK);
    EXPECT_TRUE(store.KeyExists(kExeKey));
    EXPECT_EQ(store.values[kExeKey].count("AppID"), 0u) << "its own value is gone";
    EXPECT_FALSE(store.KeyExists(kAppIdKey));
}

TEST(Registrar, ModifiersNumbersQuotesAndReplacements) {
    MemoryRegistrationStore store;
    store.CreateKey("HKEY_CURRENT_USER\\Old\\Stale");
    store.CreateKey("HKEY_CURRENT_USER\\Fresh\\Leftover");
    const char script[] = R"(HKCU {
        Delete Old
        ForceRemove Fresh = s 'it''s %NAME%' {
            val Count = d '42'
            val Mask = d '0xFF'
            val '100%%' = s '%%'
        }
    })";
    ASSERT_EQ(RunRegistrationScript(script, true, store, {{"NAME", "Pontiva"}}), S_OK);
    EXPECT_FALSE(store.KeyExists("HKEY_CURRENT_USER\\Old"));
    EXPECT_FALSE(store.KeyExists("HKEY_CURRENT_USER\\Fresh\\Leftover")) << "ForceRemove starts afresh";
    auto& fresh = store.values["HKEY_CURRENT_USER\\Fresh"];
    EXPECT_EQ(fresh[""], RegValue{"it's Pontiva"});
    EXPECT_EQ(fresh["Count"], RegValue{42u});
    EXPECT_EQ(fresh["Mask"], RegValue{255u});
    EXPECT_EQ(fresh["100%"], RegValue{"%"});

    // The child is not in the script. An ordinary key would be kept because of it, but ForceRemove
    // deletes the whole subtree.
    store.CreateKey("HKEY_CURRENT_USER\\Fresh\\Child");
    ASSERT_EQ(RunRegistrationScript(script, false, store, {{"NAME", "Pontiva"}}), S_OK);
    EXPECT_FALSE(store.KeyExists("HKEY_CURRENT_USER\\Fresh")) << "ForceRemove takes the subtree";
}

// Several scripts are valid up to their last character, such as the one with the stray brace. An
// empty store therefore shows that parsing is finished before the first write. The number
// 4294967296 is 2^32, one more than 32 bits hold.
TEST(Registrar, MalformedScriptsWriteNothing) {
    const char* scripts[] = {
        "HKCR { AppID ",                    // unclosed
        "HKXX { AppID }",                   // unknown root
        "{ AppID }",                        // no root
        "HKCR { AppID = s }",               // value missing
        "HKCR { AppID = x 'v' }",           // unknown type
        "HKCR { AppID = d 'twelve' }",      // not a number
        "HKCR { AppID = d '4294967296' }",  // too large
        "HKCR { 'unterminated }",           //
        "HKCR { val = s 'v' }",             // value without name
        "HKCR { val X = s 'v' }",           // value at the root
        "HKCR { 'a\\b' }",                  // separator inside a name
        "HKCR { AppID = s '%UNKNOWN%' }",   // unknown replacement
        "HKCR { AppID = s '50% }",          // unterminated replacement
        "HKCR { AppID } }",                 // stray brace
    };
    for (const char* s : scripts) {
        MemoryRegistrationStore store;
        EXPECT_EQ(RunRegistrationScript(s, true, store), DISP_E_EXCEPTION) << s;
        EXPECT_TRUE(store.keys.empty()) << s;
    }
}

TEST(Registrar, StoreFailureStopsRegistration) {
    MemoryRegistrationStore store;
    // The store's own error code must reach the caller unchanged, not turned into the parser's
    // DISP_E_EXCEPTION.
    store.failCreate = com::E_ACCESSDENIED;
    EXPECT_EQ(RunRegistrationScript(kAppIdScript, true, store), com::E_ACCESSDENIED);
    EXPECT_TRUE(store.keys.empty());
}

TEST(Registrar, DeepNestingIsRefused) {
    std::string script = "HKCR ";
    // The braces balance, 100 opened and 100 closed, so the depth alone is the reason for the
    // refusal.
    for (int i = 0; i < 100; ++i) script += "{ K ";
    for (int i = 0; i < 100; ++i) script += "} ";
    MemoryRegistrationStore store;
    EXPECT_EQ(RunRegistrationScript(script, true, store), DISP_E_EXCEPTION);
}

}  // namespace
