#pragma once

#include "KestoCore/export/ExportSettings.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace kesto {

class Renderer;

// Turns a photo file and its recipe into finished files: decodes the photo
// again at the size the export needs, re-runs the analysis when the recipe
// depends on it, loads the depth map for depth blur, renders through the one
// render pipeline with large cubes, scales, stamps the watermark, carries the
// metadata over and writes a new file that never replaces an existing one.
namespace Exporter {

inline constexpr int exportCubeSize = 65;
inline constexpr int hdrCubeSize = 33;
inline constexpr int maxAnalysisSide = 4096;
inline constexpr int64_t smallExportEdge = 2048;
inline constexpr int smallAnalysisSide = 1536;

// Whether rendering the recipe uses the photo analysis (masks of the
// subject, people, background or sky; faces, eyes or mouths).
bool needsVision(const EditRecipe& recipe);

// The neutral photo as 8-bit sRGB RGBA (rows top-down), at most maxPixel on
// its long side, for the analysis. None when the photo cannot be decoded.
std::optional<cv::Mat> analysisImage(const std::filesystem::path& photo, Renderer& renderer, int maxPixel);

// Writes one file into `folder` and returns its path. Throws the decoding
// error (code 1) or an export error (code 4).
std::filesystem::path exportPhoto(const std::filesystem::path& photo, const EditRecipe& recipe,
                                  const std::optional<PhotoMasks>& masks, const ExportSettings& settings,
                                  const std::filesystem::path& folder, Renderer& renderer);

// How long the steps of one export took, for the benchmark harness.
struct ExportTimings {
    double decodeMs = 0; // decoding, analysis and depth
    double renderMs = 0; // the render, HDR, scaling and watermark
    double encodeMs = 0; // encoding and writing the file
    int width = 0;
    int height = 0;
};

// The same export written to exactly `target`, which must not exist yet.
void exportPhotoTo(const std::filesystem::path& photo, const EditRecipe& recipe,
                   const std::optional<PhotoMasks>& masks, const ExportSettings& settings,
                   const std::filesystem::path& target, Renderer& renderer, ExportTimings* timings = nullptr);

// Writes the three social-media crops (1x1, 4x5, 9x16) and returns their
// paths in that order. The first failure ends the call; files written
// before it stay.
std::vector<std::filesystem::path> exportSocialPack(const std::filesystem::path& photo, const EditRecipe& recipe,
                                                    const std::optional<PhotoMasks>& masks,
                                                    const ExportSettings& settings,
                                                    const std::filesystem::path& folder, Renderer& renderer);

// Memory an export that renders the whole picture at once takes for a photo
// of `pixels` pixels, as measured: about 40 bytes a pixel, more than twice
// that when the render draws a subject, person, background or sky mask the
// analysis found. A safe bound, compared with what the machine can give.
uint64_t wholeRenderBytes(const EditRecipe& recipe, const PhotoMasks* masks, uint64_t pixels);

// Scales by a factor with a Lanczos filter; the result is exactly
// round(w·s) × round(h·s) pixels from (0, 0).
Image lanczosScaled(const Image& image, double factor);

} // namespace Exporter

} // namespace kesto
