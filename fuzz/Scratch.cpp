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

// Memory-backed when the system has such a folder: readers that seek and
// read in small steps (libheif's file reader seeks to the end before every
// box) then cost no disk work, and the fuzzer's executions stay fast.
std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        const std::filesystem::path memory = "/dev/shm";
        if (std::filesystem::is_directory(memory, ec) && ::access(memory.c_str(), W_OK) == 0) return memory;
        return std::filesystem::temp_directory_path();
    }();
    return folder;
}

} // namespace

ScratchFile::ScratchFile(const uint8_t* data, size_t size, const char* extension) {
    path_ = scratchFolder() /
            ("orvane-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + extension);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

ScratchFile::~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

ScratchFolder::ScratchFolder() {
    path_ = scratchFolder() /
            ("orvane-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".folder");
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace kesto::fuzz
