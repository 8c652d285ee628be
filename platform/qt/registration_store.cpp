#include "platform/qt/registration_store.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace platform {

namespace {

constexpr char kOrganisation[] = "Wendricht";
// Cannot clash with a key or value name: EscapeSegment turns each '%' in a name into "%25", and
// value entries start with '@'.
constexpr char kExistsMark[] = "%";

// One key name or value name as a settings key segment.
QString EscapeSegment(const QString& segment, bool isKey) {
    // As a key name, "@a/b" becomes "%40a%2Fb"; as a value name it becomes "@a%2Fb", because
    // ValueKey puts its own '@' in front. Escaping '%' as well keeps a name that really contains
    // "%2F" (stored as "%252F") apart from one that contains '/'.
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
    // Padded to eight digits, the form FromVariant expects: 10 is stored as "dword:0000000a".
    return QStringLiteral("dword:%1").arg(std::get<std::uint32_t>(value), 8, 16, QLatin1Char('0'));
}

atl::RegValue FromVariant(const QVariant& stored) {
    // Anchored at both ends and fixed at eight digits, so "dword:10" stays text and the conversion
    // below cannot overflow 32 bits.
    static const QRegularExpression dword(QStringLiteral("^dword:([0-9a-fA-F]{8})$"));
    const QString text = stored.toString();
    if (auto match = dword.match(text); match.hasMatch())
        return static_cast<std::uint32_t>(match.captured(1).toUInt(nullptr, 16));
    return text.toStdString();
}

constexpr qint64 kMaxRegistryFileBytes = 1 << 20;

QString TrimmedLine(const QByteArray& line) { return QString::fromUtf8(line).trimmed(); }

std::string Text(const QString& text) { return text.toStdString(); }

// What lstat says of `path`: empty when it is a regular file or does not exist.
std::string FileTypeProblem(const QString& path, bool* exists) {
    struct stat info {};
    *exists = false;
    // lstat describes a link itself, where stat would describe its target and hide the link.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // A missing file is no problem, as the first write creates it; other errors, such as a
        // folder that may not be searched, do count as one.
        if (errno == ENOENT) return {};
        return Text(path) + " cannot be examined: " + std::strerror(errno);
    }
    *exists = true;
    if (S_ISLNK(info.st_mode)) return Text(path) + " is a symbolic link: nothing is written through one";
    if (!S_ISREG(info.st_mode)) return Text(path) + " is not a regular file";
    return {};
}

}  // namespace

namespace {

// What no line shows: QSettings reads some names and values otherwise than it writes them back
// (escapes, separators, groups). The settings of `content`, written anew, must read as they were.
std::string RewriteProblem(const QByteArray& content) {
    QTemporaryDir dir;
    if (!dir.isValid()) return "no scratch folder to try the file's rewrite in";
    const QString read = dir.filePath(QStringLiteral("read.conf"));
    const QString written = dir.filePath(QStringLiteral("written.conf"));
    {
        QFile out(read);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            return "no scratch file to try the file's rewrite in";
    }
    QMap<QString, QVariant> before;
    {
        QSettings in(read, QSettings::IniFormat);
        QSettings out(written, QSettings::IniFormat);
        for (const QString& key : in.allKeys()) {
            before.insert(key, in.value(key));
            out.setValue(key, in.value(key));
        }
        out.sync();
        if (out.status() != QSettings::NoError) return "its rewrite could not be tried";
    }
    QSettings again(written, QSettings::IniFormat);
    const QStringList keys = again.allKeys();
    if (keys.size() != before.size()) return "a setting would be lost when it is rewritten";
    for (const QString& key : keys) {
        const auto it = before.constFind(key);
        if (it == before.constEnd() || it.value() != again.value(key))
            return "the setting " + Text(key) + " would change when it is rewritten";
    }
    return {};
}

}  // namespace

std::string RegistryFileProblem(const QString& path) {
    bool exists = false;
    if (std::string problem = FileTypeProblem(path, &exists); !problem.empty() || !exists) return problem;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Text(path) + " cannot be read: " + std::strerror(errno);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Text(path) + " cannot be read";
    }
    if (file.size() > kMaxRegistryFileBytes)
        return Text(path) + " is larger than " + std::to_string(kMaxRegistryFileBytes) + " bytes";
    const QByteArray content = file.read(kMaxRegistryFileBytes + 1);
    if (file.error() != QFileDevice::NoError) return Text(path) + " cannot be read: " + Text(file.errorString());
    // Every line must come back when the file is written anew: a group header, or a setting that
    // appears once in its group; blank lines carry nothing.
    QSet<QString> seen;
    QString group = QStringLiteral("General");
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = TrimmedLine(lines[i]);
        const std::string where = Text(path) + " line " + std::to_string(i + 1) + ": ";
        if (line.isEmpty()) continue;
        if (line.contains(QChar::ReplacementCharacter) || lines[i].contains('\0')) return where + "not UTF-8 text";
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']') || line.size() < 3) return where + "a group header needs its closing ']'";
            group = line.mid(1, line.size() - 2);
            // As with names below: a group with an empty part comes back as another group.
            QString parts = group;
            parts.replace(u'\\', u'/');
            if (parts.split(u'/').contains(QString()))
                return where + "a group whose name has an empty part would change";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (line.startsWith(u';') || line.startsWith(u'#'))
            return where + "a comment would be lost when it is rewritten";
        if (equals <= 0 || line.left(equals).trimmed().isEmpty()) return where + "not a setting (NAME=VALUE)";
        if (line.endsWith(u'\\')) return where + "a setting that goes on on the next line";
        // QSettings reads a backslash in a name as '/', and writes a name with an empty part (a
        // leading, trailing or doubled separator) back as another one, or as none at all.
        QString name = line.left(equals).trimmed();
        name.replace(u'\\', u'/');
        const QStringList parts = name.split(u'/');
        if (std::all_of(parts.begin(), parts.end(), [](const QString& part) { return part.isEmpty(); }))
            return where + "not a setting (NAME=VALUE)";
        if (parts.contains(QString())) return where + "a setting whose name has an empty part would change";
        const QString key = group + u'/' + name;
        if (seen.contains(key)) return where + "a setting that appeared before would be lost";
        seen.insert(key);
    }
    if (std::string why = RewriteProblem(content); !why.empty()) return Text(path) + ": " + why;
    return {};
}

QString RegistryKeyGroup(const std::string& path) {
    // Empty parts are skipped, so doubled or trailing backslashes name the same key. A path of
    // nothing but backslashes gives an empty group, which callers have to handle.
    const QStringList parts = QString::fromStdString(path).split(u'\\', Qt::SkipEmptyParts);
    QStringList escaped;
    for (const QString& part : parts) escaped << EscapeSegment(part, true);
    return escaped.join(u'/');
}

namespace {

// Where QSettings keeps the user's "Wendricht/Registry" settings.
QString DefaultRegistryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/") +
           QLatin1String(kOrganisation) + QStringLiteral("/Registry.conf");
}

}  // namespace

QtRegistrationStore::QtRegistrationStore() : QtRegistrationStore(DefaultRegistryFile()) {}

QtRegistrationStore::QtRegistrationStore(const QString& fileName) : fileName_(fileName) {
    problem_ = RegistryFileProblem(fileName_);
    if (!problem_.empty()) return;
    settings_ = std::make_unique<QSettings>(fileName_, QSettings::IniFormat);
    settings_->setAtomicSyncRequired(true);  // a new file renamed over the old one, never half a file
    (void)settings_->allKeys();              // reads the file now
    // The file may pass the line check and still fail to parse; the store is then closed like any
    // other refused one.
    if (settings_->status() != QSettings::NoError) {
        problem_ = Text(fileName_) + " cannot be read as settings";
        settings_.reset();
    }
}

QtRegistrationStore::~QtRegistrationStore() {
    if (Usable()) settings_->sync();
}

bool QtRegistrationStore::Usable() {
    if (!settings_) return false;
    // The file may have been replaced since it was read (by a link, say): then nothing is written.
    bool exists = false;
    // The refusal lasts for the life of the store: settings_ is not opened again, even if the file
    // is put right.
    if (std::string problem = FileTypeProblem(fileName_, &exists); !problem.empty()) {
        problem_ = std::move(problem);
        settings_.reset();
        return false;
    }
    return true;
}

bool QtRegistrationStore::Sync() {
    if (!Usable()) return false;
    settings_->sync();
    if (settings_->status() == QSettings::NoError) return true;
    // Unlike a wrong file type, a failed write leaves settings_ open, so reads go on working.
    problem_ = Text(fileName_) + " cannot be written";
    return false;
}

QString QtRegistrationStore::FileName() const { return fileName_; }

com::HRESULT QtRegistrationStore::CreateKey(const std::string& path) {
    if (!Usable()) return com::E_ACCESSDENIED;
    // Splitting at '/' is sound because slashes inside names are already "%2F".
    const QStringList parts = RegistryKeyGroup(path).split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return com::E_INVALIDARG;
    QString group;
    // Each ancestor gets its own mark: "A\B\C" writes "A/%", "A/B/%" and "A/B/C/%". Without one, a
    // key that holds no values would leave no trace in the file and KeyExists would deny it.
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
    // CreateKey has written the file in the meantime, so the path is examined once more before the
    // next change.
    if (!Usable()) return com::E_ACCESSDENIED;
    settings_->setValue(ValueKey(path, name), ToVariant(value));
    return Sync() ? com::S_OK : com::E_ACCESSDENIED;
}

std::optional<atl::RegValue> QtRegistrationStore::Value(const std::string& path, const std::string& name) {
    const QString key = ValueKey(path, name);
    if (!settings_ || !settings_->contains(key)) return std::nullopt;
    return FromVariant(settings_->value(key));
}

com::HRESULT QtRegistrationStore::DeleteValue(const std::string& path, const std::string& name) {
    if (!Usable()) return com::E_ACCESSDENIED;
    // Removing a value that is not there still succeeds, and the key stays, because its mark is a
    // separate entry.
    settings_->remove(ValueKey(path, name));
    return Sync() ? com::S_OK : com::E_ACCESSDENIED;
}

com::HRESULT QtRegistrationStore::DeleteKey(const std::string& path) {
    if (!Usable()) return com::E_ACCESSDENIED;
    // DeleteTree removes everything below the path, so a key with subkeys has to be turned away
    // first.
    if (HasSubKeys(path)) return com::E_ACCESSDENIED;
    return DeleteTree(path);
}

com::HRESULT QtRegistrationStore::DeleteTree(const std::string& path) {
    if (!Usable()) return com::E_ACCESSDENIED;
    const QString group = RegistryKeyGroup(path);
    // QSettings takes an empty name in remove as the whole current group, which here would wipe
    // the entire store.
    if (group.isEmpty()) return com::E_INVALIDARG;
    settings_->remove(group);
    return Sync() ? com::S_OK : com::E_ACCESSDENIED;
}

bool QtRegistrationStore::KeyExists(const std::string& path) {
    const QString group = RegistryKeyGroup(path);
    if (group.isEmpty() || !settings_) return false;
    settings_->beginGroup(group);
    // allKeys also lists the marks and the entries of nested groups, so a key exists as soon as
    // anything lies below it. The endGroup must follow, or later lookups would carry this group as
    // a prefix.
    const bool exists = !settings_->allKeys().isEmpty();
    settings_->endGroup();
    return exists;
}

bool QtRegistrationStore::HasSubKeys(const std::string& path) {
    const QString group = RegistryKeyGroup(path);
    if (group.isEmpty() || !settings_) return false;
    settings_->beginGroup(group);
    // Marks and values are entries, not groups, so they do not count as subkeys.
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
    return WriteBusActivationFile(busName, program, nullptr);
}

bool WriteBusActivationFile(const QString& busName, const QString& program, std::string* problem) {
    const QString path = BusActivationFilePath(busName);
    auto fail = [&](std::string why) {
        if (problem) *problem = std::move(why);
        return false;
    };
    bool exists = false;
    if (std::string why = FileTypeProblem(path, &exists); !why.empty()) return fail(why);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return fail(Text(path) + ": its folder cannot be made");
    // The Exec line is split at blanks by the bus daemon; quote the program, escaping as it wants.
    QString quoted = program;
    // Backslashes go first; otherwise the one put before a quote would itself be doubled, and a"b
    // would become a\\"b, ending the quoted program early.
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    // Both arguments go in with a single arg call, so a "%1" within the program path is left as it
    // is.
    const QString text = QStringLiteral("[D-BUS Service]\nName=%1\nExec=\"%2\"\n").arg(busName, quoted);
    // Written to a temporary file that commit renames into place, so the bus daemon does not see
    // half a file. A failed write also makes commit fail, which is why the result of write is not
    // tested.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(Text(path) + " cannot be written");
    file.write(text.toUtf8());
    if (!file.commit()) return fail(Text(path) + " cannot be written");
    return true;
}

bool RemoveBusActivationFile(const QString& busName) {
    const QString path = BusActivationFilePath(busName);
    // The exists test makes a missing file count as success, since remove alone would return false
    // for it.
    return !QFile::exists(path) || QFile::remove(path);
}

}  // namespace platform
