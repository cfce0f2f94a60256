#pragma once

// Image file writers: pixels (already converted to the output colour space
// and bit depth, see IccExport) to the bytes of a JPEG, PNG, TIFF or HEIC
// file in memory, and the one way exports reach the disk: a new file created
// exclusively, complete or not at all.

#include "KestoCore/image/Image.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kesto::codecs {

struct EncodeOptions {
    // Lossy quality 0...1 for JPEG and HEIC (values outside are clamped here).
    double quality = 0.92;
    // ICC profile to embed; empty for none.
    std::string_view icc;
    // For HEIC only (JPEG, PNG and TIFF get their metadata through Exiv2
    // afterwards): an EXIF block (TIFF structure) and an XMP packet.
    std::string_view exif;
    std::string_view xmp;
};

// `pixels` are interleaved R, G, B (optionally A), rows top-down:
// JPEG and HEIC take CV_8UC3; PNG and TIFF take 8- or 16-bit, 3 or 4
// channels. None when the pixels do not fit or the encoder fails.
std::optional<std::string> encodeJpeg(const cv::Mat& pixels, const EncodeOptions& options);

// A JPEG of width x height pixels whose rows are made on demand:
// fill(first, into) writes rows first ... first + into.rows - 1 (CV_8UC3,
// R, G, B) into `into`, and may be called from several threads at once for
// different rows. A large picture is coded in bands of rows on all cores and
// the bands are joined by restart markers into one baseline stream that
// decodes to exactly the pixels of a single pass; its bands share the
// standard Huffman tables (a single pass over a small picture works out
// optimal ones). No full 8-bit copy of the picture is ever made.
std::optional<std::string> encodeJpegRows(int width, int height,
                                          const std::function<void(int first, cv::Mat& into)>& fill,
                                          const EncodeOptions& options);
// The number of rows of each band encodeJpegRows codes on its own (0: one
// pass), for tests.
int jpegBandRows(int width, int height, int quality);
std::optional<std::string> encodePng(const cv::Mat& pixels, const EncodeOptions& options);
std::optional<std::string> encodeTiff(const cv::Mat& pixels, const EncodeOptions& options);
std::optional<std::string> encodeHeic(const cv::Mat& pixels, const EncodeOptions& options);

// An HDR HEIC: 10-bit HEVC with the BT.2100 HLG transfer. `hdr` is linear
// extended sRGB with the standard rendition's white at 1 (brighter values
// are highlights); the white lands on the HLG reference level (75 %), so the
// picture stays presentable on standard screens, and highlights roll off
// softly into the HLG range. Primaries Display P3 or BT.2020, written as an
// nclx colour description.
enum class HdrPrimaries { displayP3, bt2020 };
std::optional<std::string> encodeHlgHeic(const Image& hdr, HdrPrimaries primaries, const EncodeOptions& options);

// The HLG signal (0...1) of a linear value where 1 is the standard white.
double hlgSignal(double linear);

// Whether libheif here has an HEVC encoder that takes 10-bit pictures
// (probed once with a tiny encode).
bool canEncodeHevc10();

// Writes bytes to a new file at target: written aside in the same folder,
// flushed, then moved into place only if nothing exists there (no file, no
// symlink, nothing is ever replaced or followed). On any failure nothing is
// left behind.
// On `failed` and `cannotCreate`, `error` (when given) receives the errno
// of the failing call (ENOSPC for a full disk, EFBIG past a file-size
// limit). A file-size limit never kills the process: SIGXFSZ is ignored
// from the first write on, so the write fails with EFBIG instead.
enum class PublishResult { written, exists, cannotCreate, failed };
PublishResult writeNewFile(const std::filesystem::path& target, std::string_view bytes, int* error = nullptr);
// The route writeNewFile takes on file systems without unnamed temporary
// files: a hidden ".name.XXXXXXXXXXXX.part" file beside the target, locked
// while it is written, moved into place with RENAME_NOREPLACE (or link +
// unlink). Exposed for tests.
PublishResult writeNewFileNamed(const std::filesystem::path& target, std::string_view bytes, int* error = nullptr);

// Removes the temporary files of that route that a killed writer left in
// `folder`: hidden ".name.XXXXXXXXXXXX.part" regular files of this user that
// no writer holds locked. Anything else is left alone. Returns how many
// went.
int sweepStaleParts(const std::filesystem::path& folder);

} // namespace kesto::codecs
