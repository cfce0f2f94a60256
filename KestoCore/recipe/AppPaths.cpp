/*
 * Settles on one support folder per process, creates it and returns the same path from then on.
 * useSupport can replace the default only before the first support call.
 */
#include "KestoCore/recipe/AppPaths.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace kesto::AppPaths {

namespace {
std::filesystem::path dataHome() {
    // A relative value is skipped: "data" falls through to HOME, while "/srv/data" is returned as
    // it stands.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (const passwd* entry = getpwuid(getuid())) home = entry->pw_dir;
    }
    return std::filesystem::path(home ? home : "/tmp") / ".local" / "share";
}

std::optional<std::filesystem::path>& chosenFolder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}
std::atomic<bool> fixed{false};
} // namespace

bool useSupport(const std::filesystem::path& folder) {
    if (fixed.load()) return false;
    chosenFolder() = folder;
    return true;
}

const std::filesystem::path& support() {
    // A function-local static is initialised exactly once, even when several
    // threads ask at the same moment.
    static const std::filesystem::path folder = [] {
        // From here useSupport returns false, since a later choice could no longer change the
        // stored path.
        fixed.store(true);
        auto path = chosenFolder() ? *chosenFolder() : dataHome() / "Tarnholm Orvane";
        // A failed creation doesn't throw; the path is returned even if no folder exists there.
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        return path;
    }();
    return folder;
}

} // namespace kesto::AppPaths
