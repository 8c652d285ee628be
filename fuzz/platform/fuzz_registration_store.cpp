// fuzz_registration_store: arbitrary bytes as the registration file (Registry.conf), then the
// program's registration script and its unregistration against it.
//
// Checks, besides the sanitizers' findings:
//   - a file the store refuses says why and is left byte for byte as it was;
//   - a file it takes loses nothing: every setting read from it before is there, unchanged,
//     after registration and after unregistration, and registration wrote the AppID keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

#include "app/resources.h"
#include "platform/atl/registrar.h"
#include "platform/qt/registration_store.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

QMap<QString, QVariant> Settings(const QString& file) {
    QSettings settings(file, QSettings::IniFormat);
    QMap<QString, QVariant> all;
    for (const QString& key : settings.allKeys()) all.insert(key, settings.value(key));
    return all;
}

QByteArray Read(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

const std::string kAppIdKey = "HKEY_CLASSES_ROOT\\AppID\\{2079744D-1056-4593-899D-78167D3F0319}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    // A file of its own for each input: QSettings keeps what it read of a file by the file's name,
    // and may take a file rewritten within the same moment for the one it read before.
    static unsigned long inputs = 0;
    const QString folder = dir.path() + QStringLiteral("/%1").arg(inputs++);
    Check(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/Registry.conf");
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile out(file);
        Check(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(out.write(text) == text.size());
    }
    std::string problem;
    QMap<QString, QVariant> before;
    {
        platform::QtRegistrationStore store(file);
        problem = store.Problem();
        if (problem.empty()) before = Settings(file);
        const com::HRESULT hr = atl::RunRegistrationScript(res::RegistrationScript(), true, store);
        Check(problem.empty() == (hr == com::S_OK));
        Check(store.Sync() == problem.empty());
    }
    if (!problem.empty()) {
        Check(Read(file) == text);
        QDir(folder).removeRecursively();
        return 0;
    }
    // Unregistration deletes the program's own two keys, whatever they held before.
    auto keptAll = [&](const QMap<QString, QVariant>& after, bool unregistered) {
        for (auto it = before.begin(); it != before.end(); ++it) {
            const bool own = it.key().contains(QStringLiteral("2079744D-1056-4593-899D-78167D3F0319")) ||
                             it.key().contains(QStringLiteral("VevazIdezov.EXE"));
            if (unregistered && own) continue;
            // A key that QSettings lists but cannot read by that name (its group written with a
            // leading '/', which the name loses) has no value of its own to keep: its line must stay.
            const bool readable = it.value().isValid();
            Check(after.contains(it.key()) && (own || !readable || after.value(it.key()) == it.value()));
        }
    };
    keptAll(Settings(file), false);
    {
        platform::QtRegistrationStore store(file);
        Check(store.Problem().empty());
        Check(store.Value(kAppIdKey, "").has_value());
        Check(atl::RunRegistrationScript(res::RegistrationScript(), false, store) == com::S_OK);
    }
    keptAll(Settings(file), true);
    QDir(folder).removeRecursively();
    return 0;
}
