#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>

namespace kesto {

void skinSmoothingStage(RenderState& s) {
    if (!(s.recipe.skinSmooth > 0) || !s.S) return;
    s.settle();
    const Image A = s.blur(s.working, std::max(s.L * 0.0008, 0.6));
    const Image B = s.blur(s.working, s.L * 0.01);
    // smooth = B + working − A: the coarse tones of B plus the finest detail
    // of the photo, without the band of detail between the two blur sizes.
    Image smooth = B.clone();
    mapPixelsWith(smooth, s.working, [](cv::Vec4f& b, const cv::Vec4f& w) {
        b[0] += w[0];
        b[1] += w[1];
        b[2] += w[2];
    });
    mapPixelsWith(smooth, A, [](cv::Vec4f& out, const cv::Vec4f& a) {
        out[0] -= a[0];
        out[1] -= a[1];
        out[2] -= a[2];
    });
    Image m = colorMatrix(*s.S, ColorMatrix::scaleRGB(float(std::min(s.recipe.skinSmooth / 100, 1.0) * 1.8)));
    colorClampInPlace(m);
    s.working = blendWithMask(smooth, s.working, m);
}

} // namespace kesto
