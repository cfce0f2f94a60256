#pragma once

#include <filesystem>
#include <string>

namespace kesto::test {

// The real-photo fixtures in tests/fixtures and the application's models.
std::filesystem::path fixture(const std::string& name);
std::filesystem::path model(const std::string& name);

// A fresh empty folder below the test run's temporary root, removed at exit.
std::filesystem::path freshFolder(const std::string& hint = "t");

// The temporary root: XDG_DATA_HOME and XDG_CONFIG_HOME point inside it for
// the whole run, so no test ever touches a real user's files.
const std::filesystem::path& temporaryRoot();

// Points every per-user folder (XDG data, config, cache, runtime, HOME) into
// the temporary root and fixes the locale; called by every test main before
// any code can work out its paths.
void prepareEnvironment();

// Removes the temporary root; the last thing a test main does.
void cleanUp();

} // namespace kesto::test
