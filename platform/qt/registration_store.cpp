#include "platform/qt/registration_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {

constexpr char kOrganisation[] = "Wendricht";
constexpr char kExistsMark[] = "%";

// One key name or value name as a settings key segment.
QString EscapeSegment(const QString& segment, bool isKey) {
    QString out;
    out.reserve(segment.size());
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const QChar c = segment[i];
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else if (isKey && i == 0 && c == u'@')
            out += QStringLiteral("%40");
        else
            out += c;
    }
    return out;
}

QString ValueKey(const std::string& path, const std::string& name) {
    return RegistryKeyGroup(path) + QStringLiteral("/@") + EscapeSegment(QString::fromStdString(name), false);
}

QVariant ToVariant(const atl::RegValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return QString::fromStdString(*text);
    return QStringLiteral("dword:%1").arg(std::get<std::uint32_t>(value), 8, 16, QLatin1Char('0'));
}

atl::RegValue FromVariant(const QVariant& stored) {
    static const QRegularExpression dword(QStringLiteral("^dword:([0-9a-fA-F]{8})$"));
    const QString text = stored.toString();
    if (auto match = dword.match(text); match.hasMatch())
        return static_cast<std::uint32_t>(match.captured(1).toUInt(nullptr, 16));
    return text.toStdString();
}

}  // namespace

QString RegistryKeyGroup(const std::string& path) {
    const QStringList parts = QString::fromStdString(path).split(u'\\', Qt::SkipEmptyParts);
    QStringList escaped;
    for (const QString& part : parts) escaped << EscapeSegment(part, true);
    return escaped.join(u'/');
}

QtRegistrationStore::QtRegistrationStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganisation,
                                            QStringLiteral("Registry"))) {}

QtRegistrationStore::QtRegistrationStore(const QString& fileName)
    : settings_(std::make_unique<QSettings>(fileName, QSettings::NativeFormat)) {}

QtRegistrationStore::~QtRegistrationStore() { settings_->sync(); }

bool QtRegistrationStore::Sync() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

QString QtRegistrationStore::FileName() const { return settings_->fileName(); }

com::HRESULT QtRegistrationStore::CreateKey(const std::string& path) {
    const QStringList parts = RegistryKeyGroup(path).split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return com::E_INVALIDARG;
    QString group;
    for (const QString& part : parts) {
        group += group.isEmpty() ? part : u'/' + part;
        const QString mark = group + u'/' + QLatin1String(kExistsMark);
        if (!settings_->contains(mark)) settings_->setValue(mark, QString());
    }
    return Sync() ? com::S_OK : com::E_ACCESSDENIED;
}

com::HRESULT QtRegistrationStore::SetValue(const std::string& path, const std::string& name,
                                           const atl::RegValue& value) {
    if (com::HRESULT hr = CreateKey(path); com::FAILED(hr)) return hr;
    settings_->setValue(ValueKey(path, name), ToVariant(value));
    return Sync() ? com::S_OK : com::E_ACCESSDENIED;
}

std::optional<atl::RegValue> QtRegistrationStore::Value(const std::string& path, const std::string& name) {
    const QString key = ValueKey(path, name);
    if (!settings_->contains(key)) return std::nullopt;
    return FromVariant(settings_->value(key));
}

com::HRESULT QtRegistrationStore::DeleteValue(const std::string& path, const std::string& name) {
    settings_->remove(ValueKey(path, name));
    return Sync() ? com::S_OK : com::E_ACCESSDENIED;
}

com::HRESULT QtRegistrationStore::DeleteKey(const std::string& path) {
    if (HasSubKeys(path)) return com::E_ACCESSDENIED;
    return DeleteTree(path);
}

com::HRESULT QtRegistrationStore::DeleteTree(const std::string& path) {
    const QString group = RegistryKeyGroup(path);
    if (group.isEmpty()) return com::E_INVALIDARG;
    settings_->remove(group);
    return Sync() ? com::S_OK : com::E_ACCESSDENIED;
}

bool QtRegistrationStore::KeyExists(const std::string& path) {
    const QString group = RegistryKeyGroup(path);
    if (group.isEmpty()) return false;
    settings_->beginGroup(group);
    const bool exists = !settings_->allKeys().isEmpty();
    settings_->endGroup();
    return exists;
}

bool QtRegistrationStore::HasSubKeys(const std::string& path) {
    const QString group = RegistryKeyGroup(path);
    if (group.isEmpty()) return false;
    settings_->beginGroup(group);
    const bool has = !settings_->childGroups().isEmpty();
    settings_->endGroup();
    return has;
}

std::unique_ptr<QSettings> OpenProfile(const QString& application) {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, application);
}

QString BusActivationFilePath(const QString& busName) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dbus-1/services/") +
           busName + QStringLiteral(".service");
}

bool WriteBusActivationFile(const QString& busName, const QString& program) {
    const QString path = BusActivationFilePath(busName);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // The Exec line is split at blanks by the bus daemon; quote the program, escaping as it wants.
    QString quoted = program;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    const QString text = QStringLiteral("[D-BUS Service]\nName=%1\nExec=\"%2\"\n").arg(busName, quoted);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

bool RemoveBusActivationFile(const QString& busName) {
    const QString path = BusActivationFilePath(busName);
    return !QFile::exists(path) || QFile::remove(path);
}

}  // namespace platform
