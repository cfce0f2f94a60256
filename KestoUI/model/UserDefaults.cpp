#include "KestoUI/model/UserDefaults.h"

#include <QString>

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

QSettings& userDefaults() {
    static const std::unique_ptr<QSettings> settings = std::make_unique<QSettings>(
        QString::fromStdString((configFolder() / "Orvane.ini").string()), QSettings::IniFormat);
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
