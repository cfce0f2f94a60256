/*
 * Supplies input paths and a temporary folder tree for tests. The first temporaryRoot call fixes
 * the root that the other functions share. cleanUp deletes the tree but not the stored path, so a
 * later freshFolder call would create it again.
 */
#include "support/TestSupport.h"

#include <atomic>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

namespace kesto::test {

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(ORVANE_FIXTURES_DIR) / name;
}

std::filesystem::path model(const std::string& name) {
    return std::filesystem::path(ORVANE_MODELS_DIR) / name;
}

const std::filesystem::path& temporaryRoot() {
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-tests-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the string must be writable.
        char* made = mkdtemp(pattern.data());
        return std::filesystem::path(made ? made : "/tmp/orvane-tests");
    }();
    return root;
}

std::filesystem::path freshFolder(const std::string& hint) {
    static std::atomic<int> counter{0};
    // The counter spans all hints: "a" then "b" give a-0 and b-1.
    auto path = temporaryRoot() / (hint + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
    return path;
}

void prepareEnvironment() {
    const auto& root = temporaryRoot();
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    auto runtime = root / "runtime";
    std::filesystem::create_directories(runtime);
    // The XDG rules demand owner-only access here, whatever the umask left.
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
    // These would override LANG if inherited.
    unsetenv("LC_ALL");
    unsetenv("LC_NUMERIC");
    unsetenv("LC_MESSAGES");
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void cleanUp() {
    // With an error code, a failed removal doesn't throw.
    std::error_code ignored;
    std::filesystem::remove_all(temporaryRoot(), ignored);
}

} // namespace kesto::test
