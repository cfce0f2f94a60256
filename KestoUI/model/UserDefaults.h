#pragma once

// The user's small preferences (window state, tour seen, update checks):
// one INI file in the settings folder. Main thread only.

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace kesto::ui {

// "$XDG_CONFIG_HOME/Tarnholm Orvane" (default "~/.config/Tarnholm Orvane"),
// created on first use and fixed for the rest of the process.
const std::filesystem::path& configFolder();
// Points configFolder() at another folder (the scripted mode's private one).
// Takes effect only before configFolder() is first used; returns whether it did.
bool useConfigFolder(const std::filesystem::path& folder);

// The user defaults, "Orvane.ini" in configFolder(). Values written here are
// flushed to disk by QSettings itself (and at exit).
QSettings& userDefaults();

// The largest settings file that is read; a few keys take a few hundred bytes.
constexpr uint64_t largestSettingsFile = 1ull << 20;
// The settings in `file`. Only a regular file within largestSettingsFile is
// read; anything else there (a pipe, a device, a folder, a link to nothing, a
// file far too large) is set aside as "<name>.damaged" first, and the
// settings start empty. When it cannot be moved, it is not read either and
// the settings of this run are not kept. The same holds for its lock
// ("<name>.lock"), which must be a regular file or nothing.
std::unique_ptr<QSettings> openSettingsFile(const std::filesystem::path& file);

// Qt's file panels keep their own state (recent folders, the sidebar) in
// "QtProject.conf" among the user's settings, shared with every Qt program,
// and read and lock it unguarded when a panel opens and closes. Points them
// at "QtProject.conf" in configFolder() instead, checked first like the user
// defaults' file and lock (a pipe, a folder or a huge file there is set
// aside); when it cannot be made usable the panels keep no state. Called
// before each panel.
void guardToolkitSettings();

// Typed reads of the user defaults. The INI file keeps no types: a value
// written as a Boolean reads back as the text "true" once the file has been
// reloaded. These readers accept both forms and answer none for anything
// else, which callers treat exactly like an absent key.
namespace UserDefaults {

std::optional<bool> boolValue(const QString& key);
void setBool(const QString& key, bool value);

// Dates are stored as ISO 8601 text in UTC with milliseconds.
std::optional<QDateTime> dateValue(const QString& key);
void setDate(const QString& key, const QDateTime& value);

} // namespace UserDefaults

} // namespace kesto::ui
