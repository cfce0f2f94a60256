#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kesto {

namespace fs = std::filesystem;

// Writes the bytes to a temporary file in the target's folder, flushes it to
// disk and renames it over the target, so a reader (or a crash, or a full
// disk) sees either the old file or the new one, never half of either.
// Returns false and leaves the target untouched on any failure.
bool writeFileAtomically(const fs::path& target, std::string_view bytes);

// Reads a whole regular file of at most maxBytes. Anything else (a missing
// file, a folder, a device or fifo, a larger file, a read error) gives none.
std::optional<std::string> readFile(const fs::path& path, uint64_t maxBytes = 64ull << 20);

// Where a damaged file is set aside before a store writes over it:
// "<name>.damaged", or with a number when that exists ("<name>.damaged-2").
fs::path damagedName(const fs::path& file);

// Renames a damaged file to damagedName(file) so that nothing it still holds
// is lost. True when it was moved or there is nothing there.
bool setDamagedFileAside(const fs::path& file);

} // namespace kesto
