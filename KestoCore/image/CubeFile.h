#pragma once

#include "KestoCore/image/ColorCube.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kesto {

// The reader of .cube files. It sits below the renderer because the LUT
// library validates imports with it; it keeps the name of the renderer's cube
// builders, whose cubes it reads into.
namespace LUTBuilder {

// Largest .cube file read; a 65-point LUT is about 7 MB of text.
inline constexpr uint64_t maxCubeFileBytes = 64ull << 20;

// The largest magnitude an entry may have. LUTs for wide-range footage reach
// a few units; anything far beyond is no colour.
inline constexpr float maxCubeValue = 16.0f;

// The details an invalid .cube gives where it knows why.
namespace CubeFailure {
inline constexpr const char* tooLarge = "the file is larger than 64 MB";
inline constexpr const char* notColours = "its values can't be colours";
} // namespace CubeFailure

// Reads a 3D .cube LUT. Entries are taken in file order (red fastest) with
// alpha 1 and are not clamped; TITLE, DOMAIN_* and other keyword lines are
// ignored. Throws VxError(ErrorCode::invalidCube, "Not a valid 3D .cube LUT")
// for anything that is not a 3D LUT of 2...256 points with exactly size³
// entries, or whose entries are not finite or beyond ±maxCubeValue (detail
// CubeFailure::notColours), or that is no regular file or is larger than
// maxCubeFileBytes (detail CubeFailure::tooLarge);
// a missing or unreadable file or text that is not UTF-8 throws a
// std::filesystem::filesystem_error.
ColorCube parseCubeFile(const std::filesystem::path& path);
// The same rules over text already in memory (the LUT library validates
// imports with it).
ColorCube parseCubeText(std::string_view text);

} // namespace LUTBuilder

} // namespace kesto
