#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>

namespace kesto {

namespace {

// Clamped to 0...1, a value that is not a number to 0.
float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// How surely a pixel counts as background, from the inverted subject mask.
// A segmentation mask fades out over a few pixels around the subject, so
// the bright rim of a helmet or a collar sits at mask values well below 1:
// only pixels the mask calls more background than subject count, fully
// where it is clear of the subject.
float backgroundWeight(float inv) { return unit(2.0f * inv - 1.0f); }

} // namespace

Image backgroundBlur(const Image& image, const Image& subject, double amount, double longSide,
                     const PixelRect& extent) {
    auto blurE = [&](const Image& x, double sigma) {
        return croppedTo(gaussianBlur(x, sigma, EdgeMode::clamp), extent);
    };
    const Image inv = colorInvert(subject); // 1 on the background
    // The blur averages the background alone: each pixel counts by how surely
    // it is background, carried in its alpha, which the blur premultiplies
    // and divides out again (blur(image · w) / blur(w)). A bright subject, a
    // white collar or a helmet's rim, thus lends none of its light to the
    // dark background around it.
    Image weighted = croppedTo(image, extent).clone();
    mapPixelsWith(weighted, inv, [](cv::Vec4f& p, const cv::Vec4f& w) { p[3] *= backgroundWeight(w[0]); });
    Image blurred = blurE(weighted, amount / 100 * longSide * 0.012);
    const Image soft = blurE(inv, longSide * 0.002);
    // Where hardly any background lies within the blur's reach (inside the
    // subject, for a small blur) the average rests on next to nothing: the
    // photo stays as it is there.
    mapPixelsWith(blurred, soft, [](cv::Vec4f& p, const cv::Vec4f& s) {
        p[3] = unit(s[0]) * unit(p[3] * 50.0f);
    });
    Image out = croppedTo(image, extent).clone();
    mapPixelsWith(out, blurred, [](cv::Vec4f& b, const cv::Vec4f& p) {
        const float k = p[3];
        for (int c = 0; c < 3; ++c) b[c] += (p[c] - b[c]) * k;
    });
    return out;
}

void backgroundBlurStage(RenderState& s) {
    if (!(s.recipe.backgroundBlur > 0) || !s.masks) return;
    const std::optional<MaskPlane>& source = s.masks->subject ? s.masks->subject : s.masks->person;
    if (!source) return;
    const Image M = s.place(*source);
    if (M.empty()) return;
    s.settle();
    s.working = backgroundBlur(s.working, M, s.recipe.backgroundBlur, s.L, s.E);
}

} // namespace kesto
