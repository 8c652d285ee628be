// The QSettings-backed registration store: the program's registration script against it, the
// registry's key and value rules, and the bus activation file.
#include "platform/qt/registration_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "app/resources.h"
#include "platform/atl/registrar.h"
#include "tests/app/qt_test_environment.h"

namespace {

using platform::QtRegistrationStore;

// Subkey of AppID named by the GUID; its default value holds the application's name.
const std::string kAppIdKey = "HKEY_CLASSES_ROOT\\AppID\\{2079744D-1056-4593-899D-78167D3F0319}";
// Subkey named after the executable; its AppID value leads back to the GUID.
const std::string kExeKey = "HKEY_CLASSES_ROOT\\AppID\\VevazIdezov.EXE";

// Gives each test its own temporary folder, removed with the fixture, so no test sees another's
// keys. Stores built on the same File() share their contents through that file.
class RegistrationStoreTest : public ::testing::Test {
protected:
    QString File() const { return dir_.path() + QStringLiteral("/Registry.conf"); }
    QTemporaryDir dir_;
};

TEST_F(RegistrationStoreTest, ScriptWritesTheTwoAppIdKeysAndUnregistrationDeletesThemButKeepsAppId) {
    {
        // The scope ends this store before the next one opens, so the checks below depend on what
        // reached the disk.
        QtRegistrationStore store(File());
        ASSERT_EQ(atl::RunRegistrationScript(res::RegistrationScript(), true, store), com::S_OK);
    }
    {
        // A fresh store reads what the file holds.
        QtRegistrationStore store(File());
        // An empty value name addresses the key's default value.
        EXPECT_EQ(store.Value(kAppIdKey, ""), atl::RegValue(std::string("VevazIdezov")));
        EXPECT_EQ(store.Value(kExeKey, "AppID"), atl::RegValue(std::string(res::kAppId)));
        EXPECT_TRUE(store.HasSubKeys("HKEY_CLASSES_ROOT\\AppID"));
        // The same script runs with false to unregister, deleting the two subkeys while their
        // parent stays.
        ASSERT_EQ(atl::RunRegistrationScript(res::RegistrationScript(), false, store), com::S_OK);
        EXPECT_FALSE(store.KeyExists(kAppIdKey));
        EXPECT_FALSE(store.KeyExists(kExeKey));
        EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\AppID"));  // NoRemove
        EXPECT_FALSE(store.HasSubKeys("HKEY_CLASSES_ROOT\\AppID"));
    }
}

// In QSettings a slash separates groups, while in registry paths only the backslash separates
// keys. Names holding slashes, percent signs, at signs or non-ASCII letters must therefore be
// escaped on writing and restored on reading.
TEST_F(RegistrationStoreTest, NamesWithSeparatorsAndMarksStayOneKeyAndOneValue) {
    QtRegistrationStore store(File());
    const std::string key = "HKEY_CURRENT_USER\\Software\\a/b%c\\@d\\Motör";
    ASSERT_EQ(store.SetValue(key, "", std::string("default 100%")), com::S_OK);
    ASSERT_EQ(store.SetValue(key, "x/y\\z@", std::string("slash")), com::S_OK);
    // The top bit is set, so a detour through a signed 32-bit integer would show up as a changed
    // value.
    ASSERT_EQ(store.SetValue(key, "count", std::uint32_t{0xfeedbeef}), com::S_OK);
    // Text that resembles a typed number has to come back as a string, not as the integer 1.
    ASSERT_EQ(store.SetValue(key, "looks like a number", std::string("dword:1")), com::S_OK);

    // Opened while the first store is still alive, so written values must be visible without
    // destroying the writer.
    QtRegistrationStore reread(File());
    EXPECT_EQ(reread.Value(key, ""), atl::RegValue(std::string("default 100%")));
    EXPECT_EQ(reread.Value(key, "x/y\\z@"), atl::RegValue(std::string("slash")));
    EXPECT_EQ(reread.Value(key, "count"), atl::RegValue(std::uint32_t{0xfeedbeef}));
    EXPECT_EQ(reread.Value(key, "looks like a number"), atl::RegValue(std::string("dword:1")));
    EXPECT_FALSE(reread.Value(key, "missing").has_value());
    EXPECT_FALSE(reread.HasSubKeys(key));
    // An ancestor counts as existing although only its descendant was written. The slash belongs
    // to its name: were it taken as a separator, the key "a" checked next would exist too.
    EXPECT_TRUE(reread.KeyExists("HKEY_CURRENT_USER\\Software\\a/b%c"));
    EXPECT_FALSE(reread.KeyExists("HKEY_CURRENT_USER\\Software\\a"));
}

// Keys exist independently of values: creating Leaf also creates Top and Middle, and none of them
// holds a value.
TEST_F(RegistrationStoreTest, EmptyKeysExistAndDeletingFollowsTheRegistryRules) {
    QtRegistrationStore store(File());
    ASSERT_EQ(store.CreateKey("HKEY_CLASSES_ROOT\\Top\\Middle\\Leaf"), com::S_OK);
    EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\Top\\Middle\\Leaf"));
    EXPECT_TRUE(store.HasSubKeys("HKEY_CLASSES_ROOT\\Top"));
    EXPECT_TRUE(com::FAILED(store.DeleteKey("HKEY_CLASSES_ROOT\\Top")));  // still has subkeys
    EXPECT_EQ(store.DeleteKey("HKEY_CLASSES_ROOT\\Top\\Middle\\Leaf"), com::S_OK);
    // Deleting a leaf leaves its now empty parent in place, so Top still has a subkey.
    EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\Top\\Middle"));
    // Deleting an absent value counts as success, so callers need not check first.
    EXPECT_EQ(store.DeleteValue("HKEY_CLASSES_ROOT\\Top", "never there"), com::S_OK);
    // Unlike DeleteKey, this removes a key together with its subkeys.
    EXPECT_EQ(store.DeleteTree("HKEY_CLASSES_ROOT\\Top"), com::S_OK);
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\Top"));
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\Top\\Middle"));
}

TEST(BusActivationFile, IsWrittenWithTheQuotedProgramAndRemoved) {
    const QString name = QStringLiteral("io.pontiva.TestActivation");
    const QString path = platform::BusActivationFilePath(name);
    // The path follows XDG_DATA_HOME, which the test environment points at its temporary folder,
    // so the user's own services folder stays untouched.
    EXPECT_TRUE(path.startsWith(apptest::DataHome() + QStringLiteral("/dbus-1/services/")));
    // The space and the quotes exercise the escaping: the whole path is wrapped in double quotes
    // and each inner quote gets a backslash, so it stays one argument.
    ASSERT_TRUE(platform::WriteBusActivationFile(name, QStringLiteral("/opt/my \"tools\"/pontiva")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        QString::fromUtf8(file.readAll()),
        QStringLiteral("[D-BUS Service]\nName=io.pontiva.TestActivation\nExec=\"/opt/my \\\"tools\\\"/pontiva\"\n"));
    file.close();
    EXPECT_TRUE(platform::RemoveBusActivationFile(name));
    EXPECT_FALSE(QFile::exists(path));
    // Removal can be repeated: a file that is already gone still gives true.
    EXPECT_TRUE(platform::RemoveBusActivationFile(name));  // nothing to remove
}

}  // namespace
