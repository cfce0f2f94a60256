#pragma once

#include <cstdint>
#include <filesystem>

namespace kesto::PhotosEdit {

// The orientation a photo library reports for a photo file: the EXIF turn
// (1 to 8) that makes its stored pixels upright. RAW files, unreadable files
// and files without one give 1. A HEIF file is turned by its container; its
// EXIF orientation names the same turn and is taken when it agrees with the
// container's (a quarter turn or not), otherwise the container's quarter turn
// is read as 6 and its absence as 1.
int32_t libraryOrientation(const std::filesystem::path& file);

} // namespace kesto::PhotosEdit
