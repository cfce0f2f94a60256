#include "KestoCore/render/MaskImage.h"

#include "KestoCore/base/Vectorise.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/RetouchMasks.h"

#include <algorithm>
#include <cmath>

namespace kesto {

namespace {

const cv::Vec4f white{1, 1, 1, 1};
const cv::Vec4f black{0, 0, 0, 1};

Image toExtent(const Image& image, const PixelRect& extent) {
    if (image.extent() == extent) return image;
    return croppedTo(image, extent, EdgeMode::transparent);
}

// A picture of the whole photo (a brush raster or an analysis mask) brought
// into the output frame.
template <typename Mask>
std::optional<Image> place(const Mask& mask, const MaskFrame& frame) {
    if (mask.empty() || frame.extent.isEmpty()) return std::nullopt;
    const bool geometry = frame.geo && *frame.geo && **frame.geo;
    Image placed = geometry && frame.full ? (**frame.geo)(MaskEngine::fit(mask, frame.full->rect()))
                                          : MaskEngine::fit(mask, frame.extent.rect());
    if (placed.empty()) return std::nullopt;
    return toExtent(placed, frame.extent);
}

std::optional<Image> placedInverted(const MaskPlane& mask, const MaskFrame& frame) {
    auto placed = place(mask, frame);
    if (!placed) return std::nullopt;
    Image inverted = colorInvert(*placed);
    return inverted.empty() ? placed : std::optional(std::move(inverted));
}

const MaskPlane* subjectOrPerson(const PhotoMasks& masks) {
    if (masks.subject && !masks.subject->empty()) return &*masks.subject;
    if (masks.person && !masks.person->empty()) return &*masks.person;
    return nullptr;
}

Image blurred(const Image& image, double sigma, const PixelRect& extent) {
    return toExtent(gaussianBlur(image, sigma, EdgeMode::clamp), extent);
}

Image multiplied(const Image& input, const Image& background) {
    Image product = blend(BlendMode::multiply, input, background);
    return product.empty() ? background : product;
}

std::optional<Image> skyMask(const MaskFrame& frame) {
    const PhotoMasks* masks = frame.masks;
    if (masks && !masks->hasSky()) return std::nullopt;
    if (!frame.base || frame.base->empty()) return std::nullopt;
    const PixelRect e = frame.extent;
    const double longSide = std::max(e.width, e.height);

    const ColorCube& cube = LUTBuilder::skyLikelihood();
    Image likelihood = toExtent(colorCube(*frame.base, cube.floats(), cube.size), e);

    if (masks && masks->skyRegion && !masks->skyRegion->empty()) {
        Image sky = likelihood;
        if (auto region = place(*masks->skyRegion, frame)) {
            const Image soft = blurred(*region, 0.003 * longSide, e);
            sky = multiplied(likelihood, soft);
        }
        // Cut out the subject; no further blur, the region is soft already.
        if (const MaskPlane* subject = subjectOrPerson(*masks))
            if (auto guard = placedInverted(*subject, frame)) sky = multiplied(sky, *guard);
        return sky;
    }

    // No region: the colour likelihood fading out towards the lower part of
    // the picture, lightly blurred.
    const Point top{e.x + e.width / 2.0, double(e.maxY())};
    const Point fade{e.x + e.width / 2.0, e.y + 0.3 * e.height};
    Image sky = multiplied(likelihood, linearGradient(e, top, fade, white, black));
    if (masks)
        if (const MaskPlane* subject = subjectOrPerson(*masks))
            if (auto guard = placedInverted(*subject, frame)) sky = multiplied(sky, *guard);
    return blurred(sky, 0.0015 * longSide, e);
}

} // namespace

double maskFeatherSigma(const MaskLayer& layer, double longSide) {
    if (isGeometric(layer.kind) || !(layer.feather > 0)) return 0;
    const double sigma = layer.feather / 100 * 0.02 * longSide;
    return std::isfinite(sigma) ? sigma : 0;
}

GradientMaskShape::GradientMaskShape(const MaskLayer& layer, const PixelRect& extent) : width_(extent.width) {
    const double W = extent.width, H = extent.height;
    if (layer.kind == MaskKind::radial) {
        double inner = 1 - layer.feather / 100;
        inner = std::isnan(inner) ? 0.0 : std::clamp(inner, 0.0, 0.995);
        const Point center{extent.x + layer.cx * W, extent.y + layer.cy * H};
        // Never thinner than one pixel, so a zero radius still draws.
        auto axis = [](double v) { return std::isnan(v) ? 1.0 : std::max(v, 1.0); };
        if (!std::isfinite(center.x) || !std::isfinite(center.y)) return;
        radial_.emplace(center, float(inner), 1.0, Size{axis(layer.rx * W), axis(layer.ry * H)});
        radial_->prepareColumns(extent.x, extent.width);
    } else if (layer.kind == MaskKind::linear) {
        const Point p0{extent.x + layer.sx * W, extent.y + layer.sy * H};
        const Point p1{extent.x + layer.ex * W, extent.y + layer.ey * H};
        if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)) return;
        linear_.emplace(p0, p1);
        linear_->prepareColumns(extent.x, extent.width);
    }
}

KESTO_WIDE_LOOPS void GradientMaskShape::row(int y, float* m) const {
    if (radial_ || linear_) {
        if (radial_) radial_->row(y, m);
        else linear_->row(y, m);
        for (int c = 0; c < width_; ++c) m[c] = 1.0f - m[c];
    } else {
        std::fill(m, m + width_, 0.0f);
    }
}

Image gradientMask(const MaskLayer& layer, const PixelRect& extent) {
    const GradientMaskShape shape(layer, extent);
    Image out(extent.width, extent.height, extent.x, extent.y);
    mapPixelsAt(out, [&](cv::Vec4f& p, int x, int y) {
        const float v = shape.at(x, y);
        p = {v, v, v, 1.0f};
    });
    return out;
}

uint64_t brushMaskKey(const std::vector<BrushStroke>& strokes, Size aspect) {
    // Whole pixels of the aspect, kept in range before the conversion.
    auto whole = [](double v) { return int64_t(std::isnan(v) ? 0.0 : std::trunc(std::clamp(v, -1e15, 1e15))); };
    Hasher h;
    h.combine(uint64_t(hashValue(strokes)));
    h.combine(whole(aspect.width));
    h.combine(whole(aspect.height));
    return h.finalize();
}

std::optional<Image> cachedBrushMask(Renderer& renderer, const std::vector<BrushStroke>& strokes, Size aspect) {
    const uint64_t key = brushMaskKey(strokes, aspect);
    if (auto hit = renderer.cachedBrushMask(key)) return hit;
    // Rasterised outside the cache lock: two threads missing together both
    // draw, and the later store wins.
    auto raster = Retouch::brushMask(strokes, aspect);
    if (!raster) return std::nullopt;
    renderer.storeBrushMask(key, *raster);
    return raster;
}

std::optional<Image> maskImage(Renderer& renderer, const MaskLayer& layer, const MaskFrame& frame) {
    if (frame.extent.isEmpty()) return std::nullopt;
    switch (layer.kind) {
    case MaskKind::radial:
    case MaskKind::linear:
        return gradientMask(layer, frame.extent);
    case MaskKind::brush: {
        const PixelRect aspect = frame.full ? *frame.full : frame.extent;
        const auto raster = cachedBrushMask(renderer, layer.strokes, Size{double(aspect.width), double(aspect.height)});
        if (!raster) return std::nullopt;
        return place(*raster, frame);
    }
    default:
        return maskImage(layer.kind, frame);
    }
}

std::optional<Image> maskImage(MaskKind kind, const MaskFrame& frame) {
    if (frame.extent.isEmpty()) return std::nullopt;
    switch (kind) {
    case MaskKind::subject:
        if (!frame.masks || !frame.masks->subject || frame.masks->subject->empty()) return std::nullopt;
        return place(*frame.masks->subject, frame);
    case MaskKind::person:
        if (!frame.masks || !frame.masks->person || frame.masks->person->empty()) return std::nullopt;
        return place(*frame.masks->person, frame);
    case MaskKind::background: {
        if (!frame.masks) return std::nullopt;
        const MaskPlane* source = subjectOrPerson(*frame.masks);
        if (!source) return std::nullopt;
        return placedInverted(*source, frame);
    }
    case MaskKind::sky:
        return skyMask(frame);
    case MaskKind::radial:
    case MaskKind::linear:
    case MaskKind::brush:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kesto
