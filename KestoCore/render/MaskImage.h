#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/RecipeParts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kesto {

class Renderer;

// The crop geometry of a render: full-frame image in, output-frame image out
// (the same type as the pipeline's geometry function).
using GeometryFunction = std::function<Image(const Image&)>;

// Where a mask is drawn. Radial and linear geometry is laid out on `extent`
// (the cropped, straightened output frame), so it stays put when the crop
// changes. Brush strokes and the analysis masks are pictures of the whole
// photo: they are fitted to `full`, carried through `geo` and cut to
// `extent`, so they stay on the same picture content; without `geo` or
// `full` they are fitted straight to `extent`.
struct MaskFrame {
    const PhotoMasks* masks = nullptr;           // the analysis; null when the photo was not analysed
    const Image* base = nullptr;                 // working image in the output frame (only sky reads it)
    PixelRect extent{};                          // the output frame; every mask covers exactly this
    std::optional<PixelRect> full{};             // the full photo before geometry
    const std::optional<GeometryFunction>* geo = nullptr; // crop geometry; null or none when there is none
};

// The raw grey mask of a layer in the output frame (1 = selected), before
// the pipeline applies the layer's invert, feathering blur and amount; only
// radial masks use `feather` here. Brush rasters go through the renderer's
// one-entry brush cache. None when the layer's kind has nothing to draw
// (no analysis, no strokes, no sky); the pipeline then skips the layer.
std::optional<Image> maskImage(Renderer& renderer, const MaskLayer& layer, const MaskFrame& frame);

// The masks from the analysis: subject, person, background (the subject or
// else person mask inverted) and sky. None for radial, linear and brush.
std::optional<Image> maskImage(MaskKind kind, const MaskFrame& frame);

// The standard deviation of the feathering blur the mask stage gives a
// layer's mask: feather/100 · 0.02 of the output frame's long side; 0 (no
// blur) for radial and linear layers, which carry their own softness, and
// for a feather that is not positive.
double maskFeatherSigma(const MaskLayer& layer, double longSide);

// The radial or linear gradient of a layer over `extent`; for other kinds an
// all-black mask.
Image gradientMask(const MaskLayer& layer, const PixelRect& extent);
// The same mask one pixel at a time, for the mask stage's single pass: at(x,
// y) is the grey value gradientMask draws at extent coordinates (x, y).
class GradientMaskShape {
public:
    GradientMaskShape(const MaskLayer& layer, const PixelRect& extent);
    float at(int x, int y) const {
        if (radial_) return 1.0f - float(radial_->at(x, y));
        if (linear_) return 1.0f - float(linear_->at(x, y));
        return 0.0f;
    }
    // The values of a whole row of `extent` at once: m[c] = at(extent.x + c, y)
    // to float precision.
    void row(int y, float* m) const;

private:
    std::optional<RadialRamp> radial_;
    std::optional<LinearRamp> linear_;
    int width_ = 0;
};

// The brush raster of `strokes` for a photo of `aspect`, from the renderer's
// cache when its key matches, else rasterised and stored. The key covers the
// strokes and the aspect truncated to whole pixels, so a crop change (which
// keeps the full photo's aspect) reuses the raster.
std::optional<Image> cachedBrushMask(Renderer& renderer, const std::vector<BrushStroke>& strokes, Size aspect);
uint64_t brushMaskKey(const std::vector<BrushStroke>& strokes, Size aspect);

} // namespace kesto
