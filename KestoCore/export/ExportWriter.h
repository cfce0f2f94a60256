#pragma once

// The last step of an export: a rendered image (linear extended sRGB) to a
// new file in the settings' format and colour space with its metadata. Files
// are never overwritten: names are numbered past existing files and the file
// is created exclusively, so a file that appears meanwhile (or a symlink
// planted at the name) is skipped, not replaced. A failed write leaves no
// partial file behind.
//
// Failures throw VxError code 4 with the message of the failing step:
//   "Couldn't render " + file name   the image gave no pixels
//   "Can't write " + title + " here" the folder is missing or not writable
//   "Couldn't save " + file name     encoding, metadata or writing failed;
//                                    followed by ": " and what happened when
//                                    that is known (the disk is full, the
//                                    file is larger than the system allows,
//                                    a file or link is in the way, the
//                                    format cannot hold the size)

#include "KestoCore/base/Error.h"
#include "KestoCore/export/ExportSettings.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/platform/metadata/ExportMetadata.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kesto {

// The stem of an exported file: the photo's name without its extension,
// followed by the suffix with path separators, control characters and ".."
// removed (a suffix can only ever add to the name, never lead elsewhere).
std::string exportStem(const std::filesystem::path& photo, const std::string& suffix);

// folder/stem.ext, or when something exists there (a file, a folder, a
// dangling symlink) folder/stem-2.ext, -3 and so on.
std::filesystem::path availableExportPath(const std::filesystem::path& folder, const std::string& stem,
                                          ExportFormat format);

// Encodes and writes to exactly `target`, which must not exist. The HDR
// image, when given for a HEIC export on a build that can write HDR, makes
// the file a 10-bit HLG HEIC carrying the HDR rendition. An image handed
// over (moved in) is let go as soon as it is encoded, before the file
// format's own buffers are taken.
void writeExport(Image image, const std::filesystem::path& target, const ExportSettings& settings,
                 const ExportMetadata& metadata, const std::optional<Image>& hdr = std::nullopt);

// Picks the name (availableExportPath) and writes; if another writer takes
// the name in between, the next number is used. Returns the written path.
std::filesystem::path writeExportInFolder(Image image, const std::filesystem::path& folder,
                                          const std::string& stem, const ExportSettings& settings,
                                          const ExportMetadata& metadata,
                                          const std::optional<Image>& hdr = std::nullopt);

// The same for a picture already encoded into the settings' colour space
// (IccExport, no alpha) as a pixel matrix of exportPixelType(format): a
// render made in bands fills it band by band, so the picture is never whole
// in floats.
int exportPixelType(ExportFormat format);
void writeExportPixels(cv::Mat pixels, const std::filesystem::path& target, const ExportSettings& settings,
                 const ExportMetadata& metadata);
std::filesystem::path writeExportPixelsInFolder(cv::Mat pixels, const std::filesystem::path& folder,
                                                const std::string& stem, const ExportSettings& settings,
                                                const ExportMetadata& metadata);

// The code-4 export error carrying a message.
VxError exportError(const std::string& message);

// The largest side a file of the format can hold, and the error for a
// picture larger than that (thrown before anything is decoded when the
// size is known from the photo's header).
int maxExportSide(ExportFormat format);
void requireExportSize(int64_t width, int64_t height, ExportFormat format, const std::string& name);

} // namespace kesto
