#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kesto::fuzz {

// Readers that take a path get the input through a file of this process's
// own in the temporary folder, removed again when this goes out of scope.
class ScratchFile {
public:
    ScratchFile(const uint8_t* data, size_t size, const char* extension);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A folder of this process's own in the temporary folder, for readers that
// take a folder or set a damaged file aside beside it; removed with all it
// holds when this goes out of scope.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kesto::fuzz
