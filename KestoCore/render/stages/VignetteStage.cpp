#include "KestoCore/base/Vectorise.h"
#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>
#include <memory>

namespace kesto {

namespace {

// The ring over one row of pixels, t scratch: the multiply blend of the
// photo over the gradient. With both layers opaque (the ring's alpha is 1)
// that is the plain product, in a loop that vectorises.
KESTO_WIDE_LOOPS void ringRow(const RadialRamp& ring, int y, cv::Vec4f* p, float* t, int w, const cv::Vec4f& inner,
                              const cv::Vec4f& outer) {
    ring.row(y, t);
    if (opaqueRow(p, w)) {
        const cv::Vec4f step = outer - inner;
        auto* f = reinterpret_cast<float*>(p);
        for (int c = 0; c < w; ++c)
            for (int ch = 0; ch < 4; ++ch) f[4 * c + ch] = (inner[ch] + step[ch] * t[c]) * f[4 * c + ch];
        return;
    }
    for (int c = 0; c < w; ++c) {
        cv::Vec4f ground = inner + (outer - inner) * t[c];
        blendPixel(BlendMode::multiply, ground, p[c]);
        p[c] = ground;
    }
}

} // namespace

// The outer colour of the vignette ring: 0.25 at −100, 1.45 at +100.
double vignetteEdgeLevel(double vignette) {
    const double vc = std::clamp(vignette, -100.0, 100.0);
    const double k = vc < 0 ? 0.75 : 0.45;
    return 1 + vc / 100 * k;
}

void vignetteStage(RenderState& s) {
    const double v = s.vignette;
    if (v == 0 || !std::isfinite(v)) return;
    const float g = float(vignetteEdgeLevel(v));
    // Elliptical rings of the frame's proportions: full colour inside 0.55 of
    // the half-axes, the edge level beyond 1.5 (the corners sit near 1.41).
    const PixelRect f = s.frame();
    const Point centre{f.x + f.width / 2.0, f.y + f.height / 2.0};
    const Size axes{f.width / 2.0, f.height / 2.0};
    if (s.working.extent() != s.E) {
        s.settle();
        const Image gradient = radialGradient(s.E, centre, 0.55, 1.5, {1, 1, 1, 1}, {g, g, g, 1}, axes);
        s.working = blend(BlendMode::multiply, s.working, gradient);
        return;
    }
    // The ring is applied as it is computed, a row at a time with the other
    // per-pixel steps: the same multiply blend of the photo over the
    // gradient, without drawing the gradient first.
    auto ring = std::make_shared<RadialRamp>(centre, 0.55, 1.5, axes);
    ring->prepareColumns(s.E.x, s.E.width);
    const cv::Vec4f inner{1, 1, 1, 1}, outer{g, g, g, 1};
    const PixelRect e = s.E;
    s.defer([ring, inner, outer, e](int r, cv::Vec4f* p, RowScratch& scratch) {
        ringRow(*ring, e.y + e.height - 1 - r, p, scratch.mask.data(), e.width, inner, outer);
    });
}

} // namespace kesto
