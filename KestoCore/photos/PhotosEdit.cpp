#include "KestoCore/photos/PhotosEdit.h"

#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/export/ExportWriter.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/platform/metadata/ExportMetadata.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/render/DepthMap.h"
#include "KestoCore/render/PhotoFormats.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include <algorithm>
#include <cmath>

#ifndef ORVANE_PHOTOS_FORMAT_IDENTIFIER
#error "ORVANE_PHOTOS_FORMAT_IDENTIFIER is a build setting"
#endif

namespace kesto::PhotosEdit {

std::string_view formatIdentifier() { return ORVANE_PHOTOS_FORMAT_IDENTIFIER; }

bool canHandle(std::string_view identifier, std::string_view version) {
    return identifier == formatIdentifier() && version.starts_with("1.");
}

std::optional<std::string> adjustmentData(const EditRecipe& recipe) {
    try {
        // nlohmann's objects keep their keys sorted, so a compact dump is
        // already the sorted form; strict UTF-8 handling makes text that
        // cannot be written a failure instead of a silent replacement.
        return toJson(recipe).dump();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<EditRecipe> recipe(std::string_view data, std::string_view identifier, std::string_view version) {
    if (!canHandle(identifier, version)) return std::nullopt;
    return decodeRecipe(data);
}

std::shared_ptr<SourceImage> source(const std::filesystem::path& url, int32_t orientation,
                                    std::optional<int> maxPixel) {
    if (PhotoFormats::isRAW(url)) return std::make_shared<SourceImage>(url, maxPixel);
    return std::make_shared<SourceImage>(url, std::clamp<int32_t>(orientation, 1, 8), maxPixel);
}

namespace {

// The analysis of a decoded photo at most `side` pixels on its long side: a
// RAW file developed as shot (as-shot white, no exposure, the decoder's own
// noise reduction, lens correction on), any other photo as decoded; then the
// depth map of the file, when it carries one.
std::optional<PhotoMasks> analyseDecoded(const SourceImage& decoded, const std::filesystem::path& url, int side) {
    cv::Mat bitmap;
    try {
        const Image neutral = decoded.neutralImage(side);
        if (neutral.empty()) return std::nullopt;
        bitmap = toMat8(neutral, 4, Encoding::srgb);
    } catch (...) {
        return std::nullopt;
    }
    if (bitmap.empty()) return std::nullopt;
    PhotoMasks masks = MaskEngine::analyze(bitmap);
    if (auto depth = DepthMap::load(url)) {
        masks.depthFocus = DepthMap::autoFocus(*depth, masks.faces, masks.subjectBox);
        masks.depth = std::move(depth);
    }
    return masks;
}

} // namespace

std::optional<PhotoMasks> analyze(const std::filesystem::path& url, int32_t orientation, Renderer&,
                                  int maxPixel) {
    std::shared_ptr<SourceImage> decoded;
    try {
        decoded = source(url, orientation, maxPixel);
    } catch (...) {
        return std::nullopt;
    }
    return analyseDecoded(*decoded, url, std::max(1, maxPixel));
}

std::optional<PhotoMasks> analyze(const SourceImage& decoded, const std::filesystem::path& url, int maxPixel) {
    return analyseDecoded(decoded, url, std::max(1, maxPixel));
}

int reanalysisSide(Size decoded) {
    const double longSide = std::max(decoded.width, decoded.height);
    if (!(longSide >= 1)) return 1;
    return int(std::min<double>(std::trunc(longSide), maxReanalysisSide));
}

void render(const EditRecipe& recipe, const std::filesystem::path& imageURL, int32_t orientation,
            const std::optional<PhotoMasks>& masks, const std::filesystem::path& to, Renderer& renderer,
            double quality) {
    const std::shared_ptr<SourceImage> decoded = source(imageURL, orientation, std::nullopt);
    decoded->developOnce();
    std::optional<PhotoMasks> used = masks;
    // The full-size decode serves the analysis too (area-scaled to its side)
    // instead of decoding the file a second time.
    if (Exporter::needsVision(recipe))
        if (auto fresh = analyseDecoded(*decoded, imageURL, reanalysisSide(decoded->size())))
            used = std::move(fresh);
    const Image image = renderer.process(recipe, decoded, used ? &*used : nullptr, finalCubeSize);

    ExportSettings settings;
    settings.format = ExportFormat::jpeg;
    settings.colorSpace = ExportColorSpace::displayP3;
    settings.quality = quality;
    // The pixels are upright, so the file says so; nothing else of the
    // original's metadata travels with the library's rendition.
    writeExport(image, to, settings, ExportMetadata());
}

} // namespace kesto::PhotosEdit
