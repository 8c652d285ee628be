// Where the program keeps what a Windows program keeps in the registry.
//
//  - QtRegistrationStore: the keys written by registration scripts (the AppID keys). They live in
//    one settings file, "$XDG_CONFIG_HOME/Wendricht/Registry.conf" (by default
//    ~/.config/Wendricht/Registry.conf). Each registry key is a settings group named by its path
//    (the root's canonical name first, "\" becoming "/"); inside it "@" holds the default value,
//    "@Name" the value "Name", and "%" marks that the key exists (so that empty keys survive).
//    A text value is stored as it is, a number (d) as "dword:" and eight hex digits.
//    "%" and "/" inside a key name are written as "%25" and "%2F", a leading "@" as "%40".
//  - The profile (the framework's own settings): QSettings with organisation "Wendricht" and
//    application "Pontiva", "$XDG_CONFIG_HOME/Wendricht/Pontiva.conf".
//  - The D-Bus activation file for the program's own bus name,
//    "$XDG_DATA_HOME/dbus-1/services/<name>.service" (by default ~/.local/share/dbus-1/services).
//
// The store never loses what it cannot keep: before it writes, the settings file must be a
// regular file (never a symbolic link: nothing is written through one) whose every line it can
// read back as a group header or a setting, each setting once; comments, stray text or a repeated
// setting would be dropped by rewriting, so such a file is refused with the reason
// (Problem()) and left as it is. Writes replace the file as a whole (a new file renamed over it).
//
// Threads: every function here runs on the thread that uses the application (start-up and
// shut-down); none is thread-safe against concurrent writers of the same file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "platform/atl/registrar.h"

class QSettings;

namespace platform {

class QtRegistrationStore final : public atl::RegistrationStore {
public:
    // Opens the store at its usual place. Writes reach the file at the latest on destruction.
    QtRegistrationStore();
    // Opens the store in the settings file `fileName` (tests).
    explicit QtRegistrationStore(const QString& fileName);
    ~QtRegistrationStore() override;

    com::HRESULT CreateKey(const std::string& path) override;
    com::HRESULT SetValue(const std::string& path, const std::string& name, const atl::RegValue& value) override;
    com::HRESULT DeleteValue(const std::string& path, const std::string& name) override;
    com::HRESULT DeleteKey(const std::string& path) override;
    com::HRESULT DeleteTree(const std::string& path) override;
    bool KeyExists(const std::string& path) override;
    bool HasSubKeys(const std::string& path) override;

    // Reads a value; empty when the key or the value does not exist.
    std::optional<atl::RegValue> Value(const std::string& path, const std::string& name);
    // Writes pending changes to the file; false when the file cannot be written (Problem() says why).
    bool Sync();
    // Why the file cannot be used ("... is a symbolic link: ..."), empty when it can. A store with
    // a problem reads as empty and refuses every write (E_ACCESSDENIED) without touching the file.
    const std::string& Problem() const { return problem_; }
    // The settings file.
    QString FileName() const;

private:
    bool Usable();

    QString fileName_;
    std::string problem_;
    std::unique_ptr<QSettings> settings_;  // null while there is a problem
};

// Why a settings file at `path` cannot be read back whole and replaced (see above); empty when it
// can, or when it does not exist yet. Never blocks (a FIFO is refused without being opened for
// long) and never follows a symbolic link.
std::string RegistryFileProblem(const QString& path);

// The settings group of a registry key path ("HKEY_CLASSES_ROOT\AppID\X" gives
// "HKEY_CLASSES_ROOT/AppID/X"), with the escapes described above.
QString RegistryKeyGroup(const std::string& path);

// The profile: organisation "Wendricht", application `application`.
std::unique_ptr<QSettings> OpenProfile(const QString& application);

// Writes the session bus's activation file for `busName`, starting `program` (absolute path,
// quoted as the file format wants). True when the file was written.
bool WriteBusActivationFile(const QString& busName, const QString& program);
// A symbolic link at its place is never written through: false. `problem`, if given, says why it
// was not written.
bool WriteBusActivationFile(const QString& busName, const QString& program, std::string* problem);
// Removes it; true also when there was none.
bool RemoveBusActivationFile(const QString& busName);
// Where the activation file of `busName` lives.
QString BusActivationFilePath(const QString& busName);

}  // namespace platform
