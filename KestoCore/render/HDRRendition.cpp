#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/render/HDR.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/RetouchSpots.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>

namespace kesto {

std::optional<Image> Renderer::gainImage(const std::shared_ptr<SourceImage>& source, bool lensCorrection) {
    if (!source) return std::nullopt;
    if (auto cached = cachedGainImage(source.get(), lensCorrection)) return cached;
    // A PQ or HLG photo holds its highlights in its own pixels, whatever the
    // file's boxes say (an AVIF may state its transfer only in the stream).
    if (!source->hasExtendedRange() && !source->isHDRCapable()) return std::nullopt;
    // Computed without the cache lock: two decodes of the photo.
    std::optional<Image> gain;
    if (source->isRAW()) {
        if (auto pair = source->rawHDRPair(lensCorrection)) gain = HDR::gainImage(pair->hdr, pair->sdr);
    } else if (source->hasExtendedRange()) {
        // A PQ or HLG photo: its standard rendition against its own
        // extended values, read again from the file.
        const Image sdr = source->image(0, 0, 0, 0, 0, lensCorrection);
        const Image hdr = HDR::fitToWorkingSize(source->extendedRangeImage(), source->size());
        if (!hdr.empty()) gain = HDR::gainImage(hdr, sdr);
    } else {
        gain = HDR::gainMap(source->url(), source->image(0, 0, 0, 0, 0, lensCorrection));
    }
    if (!gain || gain->empty()) return std::nullopt;
    if (source->longEdge() <= decodeCacheLimit) storeGainImage(source, lensCorrection, *gain);
    return gain;
}

std::optional<Image> Renderer::processHDR(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source,
                                          const PhotoMasks* masks, int cubeSize,
                                          const std::optional<Image>& sdrGiven) {
    if (!HDR::isAvailable() || !source) return std::nullopt;
    std::optional<Image> gain = gainImage(source, recipe.lensCorrection);
    if (!gain) return std::nullopt;
    const Image sdr = sdrGiven ? *sdrGiven : process(recipe, source, masks, cubeSize);
    if (sdr.empty()) return std::nullopt;

    // The gain follows the same retouching, geometry and blurs as the SDR
    // render, so the extra light lands on the same pixels.
    Image g = *gain;
    const PixelRect full = g.extent();
    if (!recipe.spots.empty()) g = Retouch::apply(recipe.spots, g, full.rect());
    const std::optional<GeometryFunction> geo = geometry(recipe.crop, full);
    if (geo) g = (*geo)(g);
    const PixelRect extent = g.extent();
    const double longSide = std::max(extent.width, extent.height);
    auto place = [&](const auto& mask) {
        if (geo) return croppedTo((*geo)(MaskEngine::fit(mask, full.rect())), extent);
        return MaskEngine::fit(mask, extent.rect());
    };
    if (recipe.backgroundBlur > 0 && masks) {
        const std::optional<MaskPlane>& m = masks->subject ? masks->subject : masks->person;
        if (m) g = backgroundBlur(g, place(*m), recipe.backgroundBlur, longSide, extent);
    }
    if (recipe.depthBlur > 0 && masks && masks->depth) {
        const double focus = std::clamp(masks->depthFocus + recipe.depthFocus / 100 * 0.5, 0.0, 1.0);
        g = depthBlur(g, place(*masks->depth), focus, recipe.depthBlur, longSide, extent);
    }
    return HDR::applyGain(g, sdr);
}

} // namespace kesto
