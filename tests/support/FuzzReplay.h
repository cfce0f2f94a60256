#pragma once

// Replays the inputs kept in tests/fuzz/<target>/ (regression cases of faults
// the fuzzers found, and a small corpus) through the same functions the
// libFuzzer harnesses drive, so the ordinary test run guards them.

#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace kesto::fuzz {
// Test names and traces show the target by its name.
inline void PrintTo(const NamedTarget& target, std::ostream* out) { *out << target.name; }
} // namespace kesto::fuzz

namespace kesto::test {

inline std::vector<std::filesystem::path> fuzzCases(const std::string& target) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder = std::filesystem::path(ORVANE_FUZZ_CASES_DIR) / target;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

inline void replayFuzzCases(const fuzz::NamedTarget& target) {
    const auto files = fuzzCases(target.name);
    ASSERT_FALSE(files.empty()) << "no cases in tests/fuzz/" << target.name;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A fault shows as a crash, an escaping exception or a failed check (abort).
        target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}

inline std::string fuzzTargetName(const testing::TestParamInfo<fuzz::NamedTarget>& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

} // namespace kesto::test
