#include "KestoUI/model/UserDefaults.h"

#include <QString>

#include <cstdlib>
#include <memory>

namespace kesto::ui {

const std::filesystem::path& configFolder() {
    static const std::filesystem::path folder = [] {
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

} // namespace kesto::ui
