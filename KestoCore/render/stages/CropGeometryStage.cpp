#include "KestoCore/render/Framing.h"
#include "KestoCore/render/PerspectiveWarp.h"
#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>
#include <cmath>

namespace kesto {

PixelRect cropRectangle(const CropSpec& c, const PixelRect& full) {
    // Halves round away from zero; a crop never shrinks below one pixel.
    auto whole = [](double v) { return std::isfinite(v) ? int(std::round(std::clamp(v, -1e9, 1e9))) : 0; };
    return {whole(full.x + full.width * c.x), whole(full.y + full.height * c.y), std::max(whole(full.width * c.w), 1),
            std::max(whole(full.height * c.h), 1)};
}

std::optional<GeometryFunction> geometry(const std::optional<CropSpec>& crop, const PixelRect& full) {
    if (!crop) return std::nullopt;
    const CropSpec& c = *crop;
    if (c.isIdentity()) return std::nullopt; // a NaN field counts as a change

    const cv::Matx23d rotation = rotationAboutCenter(full, std::isfinite(c.angle) ? c.angle : 0);
    const PixelRect cropRect = cropRectangle(c, full);
    // A crop entirely off the photo has nothing to show: it is ignored like
    // any other crop that cannot be applied, and the whole photo renders.
    if (!cropReachesPicture(rotation, c.angle != 0 && std::isfinite(c.angle), full, cropRect)) return std::nullopt;
    std::vector<Point> corners;
    if (c.vertical != 0 || c.horizontal != 0) corners = Framing::keystoneCorners(c.vertical, c.horizontal);

    return GeometryFunction([corners, c, rotation, full, cropRect](const Image& image) {
        return perspectiveWarp(image, corners, c, rotation, full, cropRect);
    });
}

void cropGeometryStage(RenderState& s) {
    // A band's rows are already the crop's (Renderer::bandRegion).
    if (s.band) return;
    s.geo = geometry(s.recipe.crop, s.D);
    if (s.geo) s.working = (*s.geo)(s.working);
}

} // namespace kesto
