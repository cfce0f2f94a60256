#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kesto::fuzz {

void check(bool holds, std::string_view what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %.*s\n", int(what.size()), what.data());
    std::abort();
}

namespace {
std::atomic<int> serial{0};
}

ScratchFile::ScratchFile(const uint8_t* data, size_t size, const char* extension) {
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + extension);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

ScratchFile::~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

ScratchFolder::ScratchFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".folder");
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace kesto::fuzz
