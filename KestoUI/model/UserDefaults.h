#pragma once

// The user's small preferences (window state, tour seen, update checks):
// one INI file in the settings folder. Main thread only.

#include <QSettings>

#include <filesystem>

namespace kesto::ui {

// "$XDG_CONFIG_HOME/Tarnholm Orvane" (default "~/.config/Tarnholm Orvane"),
// created on first use and fixed for the rest of the process.
const std::filesystem::path& configFolder();

// The user defaults, "Orvane.ini" in configFolder(). Values written here are
// flushed to disk by QSettings itself (and at exit).
QSettings& userDefaults();

} // namespace kesto::ui
