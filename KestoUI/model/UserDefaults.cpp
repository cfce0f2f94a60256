#include "KestoUI/model/UserDefaults.h"

#include "KestoCore/base/Files.h"

#include <QString>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace kesto::ui {

namespace {
std::optional<std::filesystem::path>& chosenConfigFolder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}
bool configFixed = false;
} // namespace

bool useConfigFolder(const std::filesystem::path& folder) {
    if (configFixed) return false;
    chosenConfigFolder() = folder;
    return true;
}

const std::filesystem::path& configFolder() {
    static const std::filesystem::path folder = [] {
        configFixed = true;
        if (chosenConfigFolder()) {
            std::error_code ignored;
            std::filesystem::create_directories(*chosenConfigFolder(), ignored);
            return *chosenConfigFolder();
        }
        std::filesystem::path base;
        const char* config = std::getenv("XDG_CONFIG_HOME");
        if (config && *config && std::filesystem::path(config).is_absolute()) {
            base = config;
        } else {
            const char* home = std::getenv("HOME");
            base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
        }
        std::filesystem::path made = base / "Tarnholm Orvane";
        std::error_code ignored;
        std::filesystem::create_directories(made, ignored);
        return made;
    }();
    return folder;
}

namespace {

enum class Guarded { usable, setAside, unusable };

// QSettings reads whatever is at its file, whole: a pipe would block the
// program (at the latest when it quits), a huge file would fill the memory.
// Anything but a regular file of a sensible size is set aside.
Guarded guardSettingsFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return Guarded::usable;
    struct stat info {};
    const bool readable =
        ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= largestSettingsFile;
    if (readable) return Guarded::usable;
    return setDamagedFileAside(file) ? Guarded::setAside : Guarded::unusable;
}

// QSettings takes "<file>.lock" before every write and waits for it without
// end; only a regular file can ever be taken. Anything else there (a folder
// or a pipe left by a crashed run or a sync tool) would freeze the program at
// its first save, so it is set aside like a damaged file.
Guarded guardSettingsLock(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path lock = file;
    lock += ".lock";
    if (!fs::exists(fs::symlink_status(lock, ec)) || fs::is_regular_file(fs::symlink_status(lock, ec)))
        return Guarded::usable;
    return setDamagedFileAside(lock) ? Guarded::setAside : Guarded::unusable;
}

} // namespace

std::unique_ptr<QSettings> openSettingsFile(const std::filesystem::path& file) {
    const Guarded content = guardSettingsFile(file);
    if (content == Guarded::unusable) {
        qWarning("The settings file %s cannot be read and could not be set aside; settings are not kept",
                 file.c_str());
        // A path under a file is never read and never written.
        return std::make_unique<QSettings>(QStringLiteral("/dev/null/Orvane.ini"), QSettings::IniFormat);
    }
    if (content == Guarded::setAside) qWarning("The settings file %s could not be read and was set aside", file.c_str());
    const Guarded lock = guardSettingsLock(file);
    if (lock == Guarded::unusable) {
        qWarning("The settings lock %s.lock cannot be used and could not be set aside; settings are not kept",
                 file.c_str());
        return std::make_unique<QSettings>(QStringLiteral("/dev/null/Orvane.ini"), QSettings::IniFormat);
    }
    if (lock == Guarded::setAside) qWarning("The settings lock %s.lock could not be used and was set aside", file.c_str());
    return std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

void guardToolkitSettings() {
    const std::filesystem::path file = configFolder() / "QtProject.conf";
    const Guarded content = guardSettingsFile(file);
    const Guarded lock = content == Guarded::unusable ? Guarded::unusable : guardSettingsLock(file);
    if (content == Guarded::setAside || lock == Guarded::setAside)
        qWarning("The panels' settings %s could not be used and were set aside", file.c_str());
    // Under a file nothing is ever read, written or locked.
    const QString folder = content == Guarded::unusable || lock == Guarded::unusable
                               ? QStringLiteral("/dev/null")
                               : QString::fromStdString(configFolder().string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

QSettings& userDefaults() {
    static const std::unique_ptr<QSettings> settings = openSettingsFile(configFolder() / "Orvane.ini");
    return *settings;
}

namespace UserDefaults {

std::optional<bool> boolValue(const QString& key) {
    QVariant stored = userDefaults().value(key);
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (stored.typeId() == QMetaType::QString) {
        QString text = stored.toString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

void setBool(const QString& key, bool value) { userDefaults().setValue(key, value); }

std::optional<QDateTime> dateValue(const QString& key) {
    QVariant stored = userDefaults().value(key);
    QDateTime date;
    if (stored.typeId() == QMetaType::QDateTime)
        date = stored.toDateTime();
    else if (stored.typeId() == QMetaType::QString)
        date = QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
    if (!date.isValid()) return std::nullopt;
    return date;
}

void setDate(const QString& key, const QDateTime& value) {
    userDefaults().setValue(key, value.toUTC().toString(Qt::ISODateWithMs));
}

} // namespace UserDefaults

} // namespace kesto::ui
