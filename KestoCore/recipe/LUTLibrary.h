#pragma once

// The user's imported .cube LUTs: validated byte-for-byte copies in the
// "LUTs" folder of the support folder, named "<8 hex digits>-<source name>".

#include <filesystem>
#include <optional>
#include <string>

namespace kesto::LUTLibrary {

// The LUT folder, worked out and created on first use (safe from any thread)
// and fixed for the rest of the process.
const std::filesystem::path& directory();

// Validates the file as a 3D LUT and copies it into directory(). Parser
// errors are thrown unchanged (VxError(ErrorCode::invalidCube) or
// std::filesystem::filesystem_error) and leave the folder unchanged; a copy
// failure throws std::filesystem::filesystem_error. Returns the copy's path.
std::filesystem::path importCube(const std::filesystem::path& source);

// Same, into any folder (tests and other stores use it; importCube is this
// with directory()). An existing file is never overwritten.
std::filesystem::path importCube(const std::filesystem::path& source, const std::filesystem::path& folder);

// The name a LUT is shown by: its file's name without the "<8 hex
// digits>-" that importCube puts before the name the user chose.
std::string shownName(const std::filesystem::path& lut);

// Why the LUT file at `path` cannot be applied ("the file is missing", "its
// values can't be colours", ...), or none when it can. Reads and parses the
// whole file: not for the main thread.
std::optional<std::string> problem(const std::filesystem::path& path);

} // namespace kesto::LUTLibrary
