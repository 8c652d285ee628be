// The QSettings-backed registration store: the program's registration script against it, the
// registry's key and value rules, and the bus activation file.
#include "platform/qt/registration_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "app/resources.h"
#include "platform/atl/registrar.h"
#include "tests/app/qt_test_environment.h"

namespace {

using platform::QtRegistrationStore;

// Store keys are full paths that start at the root name, with the parts separated by backslashes.
// The braces belong to the part itself, so this key has three parts.
const std::string kAppIdKey = "HKEY_CLASSES_ROOT\\AppID\\{2079744D-1056-4593-899D-78167D3F0319}";
const std::string kExeKey = "HKEY_CLASSES_ROOT\\AppID\\VevazIdezov.EXE";

// A new fixture object is made for each test, so each gets its own temporary folder. No test can
// see keys left by another, and the folder is removed with the fixture.
class RegistrationStoreTest : public ::testing::Test {
protected:
    // Returns the same path on each call and creates nothing, so several stores opened in one test
    // share one file. Until a store or the test writes it, the file does not exist.
    QString File() const { return dir_.path() + QStringLiteral("/Registry.conf"); }
    QTemporaryDir dir_;
};

TEST_F(RegistrationStoreTest, ScriptWritesTheTwoAppIdKeysAndUnregistrationDeletesThemButKeepsAppId) {
    {
        // The braces destroy this store before the next one opens. The values checked below must
        // therefore have reached the file and cannot come from this object's memory.
        QtRegistrationStore store(File());
        ASSERT_EQ(atl::RunRegistrationScript(res::RegistrationScript(), true, store), com::S_OK);
    }
    {
        // A fresh store reads what the file holds.
        QtRegistrationStore store(File());
        EXPECT_EQ(store.Value(kAppIdKey, ""), atl::RegValue(std::string("VevazIdezov")));
        EXPECT_EQ(store.Value(kExeKey, "AppID"), atl::RegValue(std::string(res::kAppId)));
        EXPECT_TRUE(store.HasSubKeys("HKEY_CLASSES_ROOT\\AppID"));
        // The same script runs in both directions; the flag selects registration (true) or
        // unregistration (false).
        ASSERT_EQ(atl::RunRegistrationScript(res::RegistrationScript(), false, store), com::S_OK);
        EXPECT_FALSE(store.KeyExists(kAppIdKey));
        EXPECT_FALSE(store.KeyExists(kExeKey));
        EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\AppID"));  // NoRemove
        EXPECT_FALSE(store.HasSubKeys("HKEY_CLASSES_ROOT\\AppID"));
    }
}

TEST_F(RegistrationStoreTest, NamesWithSeparatorsAndMarksStayOneKeyAndOneValue) {
    QtRegistrationStore store(File());
    // These parts hold a slash, a percent sign, a leading @ and a non-ASCII letter. QSettings
    // gives the slash and the leading @ a meaning of their own, so unescaped names would be split
    // or misread.
    const std::string key = "HKEY_CURRENT_USER\\Software\\a/b%c\\@d\\Motör";
    ASSERT_EQ(store.SetValue(key, "", std::string("default 100%")), com::S_OK);
    ASSERT_EQ(store.SetValue(key, "x/y\\z@", std::string("slash")), com::S_OK);
    ASSERT_EQ(store.SetValue(key, "count", std::uint32_t{0xfeedbeef}), com::S_OK);
    // This text must come back as a string. If the stored form did not tell the types apart, it
    // could be read as the number 1.
    ASSERT_EQ(store.SetValue(key, "looks like a number", std::string("dword:1")), com::S_OK);

    // The first store is still open here, so its writes must be visible to a second store without
    // the first being destroyed.
    QtRegistrationStore reread(File());
    EXPECT_EQ(reread.Value(key, ""), atl::RegValue(std::string("default 100%")));
    EXPECT_EQ(reread.Value(key, "x/y\\z@"), atl::RegValue(std::string("slash")));
    EXPECT_EQ(reread.Value(key, "count"), atl::RegValue(std::uint32_t{0xfeedbeef}));
    EXPECT_EQ(reread.Value(key, "looks like a number"), atl::RegValue(std::string("dword:1")));
    EXPECT_FALSE(reread.Value(key, "missing").has_value());
    // The key holds four values and no keys below it; values must not count as subkeys.
    EXPECT_FALSE(reread.HasSubKeys(key));
    EXPECT_TRUE(reread.KeyExists("HKEY_CURRENT_USER\\Software\\a/b%c"));
    // If the slash in "a/b%c" were taken as a separator, a key named "a" would appear here.
    EXPECT_FALSE(reread.KeyExists("HKEY_CURRENT_USER\\Software\\a"));
}

TEST_F(RegistrationStoreTest, EmptyKeysExistAndDeletingFollowsTheRegistryRules) {
    QtRegistrationStore store(File());
    // Creating the leaf also creates Top and Middle above it, though none of the three holds a
    // value.
    ASSERT_EQ(store.CreateKey("HKEY_CLASSES_ROOT\\Top\\Middle\\Leaf"), com::S_OK);
    EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\Top\\Middle\\Leaf"));
    EXPECT_TRUE(store.HasSubKeys("HKEY_CLASSES_ROOT\\Top"));
    EXPECT_TRUE(com::FAILED(store.DeleteKey("HKEY_CLASSES_ROOT\\Top")));  // still has subkeys
    EXPECT_EQ(store.DeleteKey("HKEY_CLASSES_ROOT\\Top\\Middle\\Leaf"), com::S_OK);
    // Deleting Leaf leaves Middle with neither values nor subkeys. It must still exist, because
    // deleting a key does not tidy away its empty parents.
    EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\Top\\Middle"));
    // Deleting a value that is not there counts as success, so callers need not test for it first.
    EXPECT_EQ(store.DeleteValue("HKEY_CLASSES_ROOT\\Top", "never there"), com::S_OK);
    // Unlike DeleteKey, which refused Top above, DeleteTree takes the key together with what is
    // below it.
    EXPECT_EQ(store.DeleteTree("HKEY_CLASSES_ROOT\\Top"), com::S_OK);
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\Top"));
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\Top\\Middle"));
}

TEST(BusActivationFile, IsWrittenWithTheQuotedProgramAndRemoved) {
    const QString name = QStringLiteral("io.pontiva.TestActivation");
    const QString path = platform::BusActivationFilePath(name);
    EXPECT_TRUE(path.startsWith(apptest::DataHome() + QStringLiteral("/dbus-1/services/")));
    // The path holds a blank and two quotes, so the Exec line must wrap it in quotes and put a
    // backslash before each inner quote. Written bare, it would be split at the blank.
    ASSERT_TRUE(platform::WriteBusActivationFile(name, QStringLiteral("/opt/my \"tools\"/pontiva")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        QString::fromUtf8(file.readAll()),
        QStringLiteral("[D-BUS Service]\nName=io.pontiva.TestActivation\nExec=\"/opt/my \\\"tools\\\"/pontiva\"\n"));
    file.close();
    EXPECT_TRUE(platform::RemoveBusActivationFile(name));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(platform::RemoveBusActivationFile(name));  // nothing to remove
}

// A file the store could not write back whole is refused with the reason and left as it is:
// nothing through a link, no line it cannot read dropped, no folder, FIFO or device opened.
TEST_F(RegistrationStoreTest, FilesItCannotKeepWholeAreRefusedAndLeftAsTheyAre) {
    // The "link" case points here. The text is compared after the loop, which shows whether a
    // store wrote through the link.
    const QString target = dir_.path() + QStringLiteral("/target.conf");
    const QByteArray targetText = "[Kept]\nvalue=1\n";
    auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(text);
    };
    write(target, targetText);
    // The name also becomes the file's name, and the reason needs to be just a part of what
    // Problem() returns, so the text around it may vary.
    struct Case {
        const char* name;
        QByteArray text;  // the file's text; empty: made below
        std::string reason;
    };
    const Case cases[] = {
        {"malformed", "[Kept]\nvalue=1\nno setting here\n", "line 3: not a setting (NAME=VALUE)"},
        {"separators only", "[Kept]\nvalue=1\n/=\n", "line 3: not a setting (NAME=VALUE)"},
        {"a group with an empty part", "[/Kept]\nvalue=1\n",
         "line 1: a group whose name has an empty part would change"},
        {"a name with an empty part", "[Kept]\na/b=1\na\\\\=2\n",
         "line 3: a setting whose name has an empty part would change"},
        {"comment", "; a note\n[Kept]\nvalue=1\n", "line 1: a comment would be lost"},
        {"repeated", "[Kept]\nvalue=1\nvalue=2\n", "line 3: a setting that appeared before would be lost"},
        {"header", "[Kept\nvalue=1\n", "line 1: a group header needs its closing ']'"},
        {"binary", QByteArray("[Kept]\nvalue=\xff\xfe\n", 15), "line 2: not UTF-8 text"},
        {"link", {}, "is a symbolic link"},
        {"folder", {}, "is not a regular file"},
        {"fifo", {}, "is not a regular file"},
        {"large", {}, "is larger than"},
    };
    for (const Case& c : cases) {
        const QString file = dir_.path() + QStringLiteral("/%1.conf").arg(QLatin1String(c.name));
        const std::string name = c.name;
        if (!c.text.isEmpty()) write(file, c.text);
        if (name == "link") {
            ASSERT_TRUE(QFile::link(target, file));
        } else if (name == "folder") {
            ASSERT_TRUE(QDir().mkdir(file));
        } else if (name == "fifo") {
            // Opening a FIFO for reading can block until a writer appears, so the store has to
            // check the file's type before opening it, or this test would hang.
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }
        // Makes one well-formed setting: 2 << 20 is 2097152 bytes, whose first two become "a=".
        // Size is thus the one thing to object to.
        if (name == "large") write(file, "[Big]\n" + QByteArray(2 << 20, 'x').replace(0, 2, "a="));
        // The constructor already examines the file, so Problem() has its reason before any key is
        // read or written.
        QtRegistrationStore store(file);
        EXPECT_NE(store.Problem().find(c.reason), std::string::npos) << name << ": " << store.Problem();
        // The script has to report failure; success here would tell the caller that it was
        // registered although nothing was kept.
        EXPECT_NE(atl::RunRegistrationScript(res::RegistrationScript(), true, store), com::S_OK) << name;
        EXPECT_FALSE(store.Sync()) << name;
        // Cases without text have no contents to compare here; the link's target is checked after
        // the loop.
        if (!c.text.isEmpty()) {
            QFile again(file);
            ASSERT_TRUE(again.open(QIODevice::ReadOnly));
            EXPECT_EQ(again.readAll(), c.text) << name;
        }
    }
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), targetText);
}

// What the store can keep, it keeps: other groups and settings survive registration, and the file
// is replaced as a whole (a new file takes its name), never rewritten in place.
TEST_F(RegistrationStoreTest, RegistrationKeepsOtherSettingsAndReplacesTheFileAsAWhole) {
    {
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Other]\nvalue=1\n\n[More]\nname=text with blanks\n");
    }
    // A second name for the file as it is: a file rewritten in place would change under it too.
    const QString before = dir_.path() + QStringLiteral("/before.conf");
    // A hard link gives the same file a second name. When a new file takes over the first name,
    // this one still leads to the old contents.
    ASSERT_EQ(::link(QFile::encodeName(File()).constData(), QFile::encodeName(before).constData()), 0);
    {
        QtRegistrationStore store(File());
        ASSERT_TRUE(store.Problem().empty()) << store.Problem();
        ASSERT_EQ(atl::RunRegistrationScript(res::RegistrationScript(), true, store), com::S_OK);
        ASSERT_TRUE(store.Sync());
    }
    QFile old(before);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("[Other]\nvalue=1\n\n[More]\nname=text with blanks\n"));
    QtRegistrationStore reread(File());
    EXPECT_TRUE(reread.Problem().empty()) << reread.Problem();
    // Reads the file with plain QSettings, so the kept groups are checked without relying on the
    // store's own decoding.
    QSettings settings(File(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Other/value")).toString(), QStringLiteral("1"));
    EXPECT_EQ(settings.value(QStringLiteral("More/name")).toString(), QStringLiteral("text with blanks"));
    EXPECT_EQ(reread.Value(kAppIdKey, ""), atl::RegValue(std::string("VevazIdezov")));
}

}  // namespace
