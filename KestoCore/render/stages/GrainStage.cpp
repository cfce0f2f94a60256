#include "KestoCore/base/Parallel.h"
#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kesto {

namespace {
// Grain is part of the look, so the same recipe on the same photo must give
// the same pixels on every render and export: the noise has a fixed seed.
constexpr uint64_t grainSeed = 0x6f7276616e65ull;
} // namespace

GrainParameters grainParameters(double grain, double grainSize, double pixelScale) {
    // Grains grow with the size slider and the working image's resolution;
    // where they would be smaller than a pixel their strength drops instead.
    GrainParameters p;
    p.sizeFactor = (grainSize / 100 * 2.5 + 1) * pixelScale;
    p.scale = std::max(p.sizeFactor, 1.0);
    p.strength = std::min(grain, 100.0) / 100 * 1.3 * std::min(p.sizeFactor, 1.0);
    return p;
}

namespace {

Image makeGrainNoise(const PixelRect& E, double scale, double a) {
    // Generated at E/scale and scaled up, so coarse grain costs no more than fine.
    const int nw = int(std::ceil(E.width / scale)) + 4, nh = int(std::ceil(E.height / scale)) + 4;
    Image noise = randomNoise(PixelRect{0, 0, nw, nh}, grainSeed);
    ColorMatrix spread;
    spread.r = spread.g = spread.b = {float(a), 0, 0, 0};
    spread.a = {0, 0, 0, 0};
    const float bias = float(0.5 - a / 2);
    spread.bias = {bias, bias, bias, 1};
    colorMatrixInPlace(noise, spread);
    noise = scaleAndMove(noise, scale, scale, 0, 0, EdgeMode::clamp);
    gaussianBlurInPlace(noise, 0.2 * scale, EdgeMode::clamp);
    const Image moved = noise.movedTo(noise.extent().x + E.x, noise.extent().y + E.y);
    // The layer is made a little larger than E: a view of it does, no copy.
    if (moved.extent().intersection(E) == E) return moved.cropped(E);
    return croppedTo(moved, E, EdgeMode::clamp);
}

// The spread, scaled and softened noise over E is the same for every render
// of one frame size and grain setting, so a preview drag keeps the last one
// in the renderer instead of generating it again. Only preview-sized layers
// are kept; an export's would hold hundreds of megabytes for nothing.
Image grainNoise(Renderer& renderer, const PixelRect& E, double scale, double a) {
    const bool keep = std::max(E.width, E.height) <= Renderer::decodeCacheLimit;
    const Renderer::GrainNoiseKey key{E, scale, a};
    if (keep)
        if (auto cached = renderer.cachedGrainNoise(key)) return *cached;
    Image noise = makeGrainNoise(E, scale, a);
    if (keep) renderer.storeGrainNoise(key, noise);
    return noise;
}

} // namespace

namespace {

// The grain weight of every pixel, one float each.
cv::Mat weightsOf(const WeightCube& cube, const Image& clamped) {
    cv::Mat weights(clamped.height(), clamped.width(), CV_32F);
    const ScalarCubeLookup lookup(cube.floats(), cube.size);
    parallelForRange(0, clamped.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r)
            lookup.row(reinterpret_cast<const cv::Vec4f*>(clamped.row(r)), weights.ptr<float>(r), clamped.width());
    });
    return weights;
}

// Weights as a grey image over the extent.
Image weightImage(const cv::Mat& weights, const PixelRect& extent) {
    return Image::fromMat(weights, extent.x, extent.y);
}

} // namespace

void grainStage(RenderState& s) {
    const double g = s.grain;
    if (!(g > 0) || s.grainWeight.empty() || (s.P.empty() && s.grainWeights.empty())) return;
    const GrainParameters grain = grainParameters(g, s.grainSize, s.pixelScale);
    const Image noise = grainNoise(s.renderer, s.E, grain.scale, grain.strength);

    // The weight comes from the tone-only colours of the clamped image.
    std::optional<Image> weight;
    if (s.S) {
        // Skin gets at most 40 % of the grain.
        const Image notSkin = colorInvert(colorMatrix(*s.S, ColorMatrix::scaleRGB(0.6f)));
        weight = blend(BlendMode::multiply, weightImage(weightsOf(s.grainWeight, s.P), s.P.extent()), notSkin);
    }
    const PixelRect e = s.working.extent();
    const bool weighed = !weight && !s.grainWeights.empty() && s.E == e;
    if (noise.extent() != e || (!weighed && (weight ? weight->extent() : s.P.extent()) != e)) {
        s.settle();
        if (!weight)
            weight = weighed ? weightImage(s.grainWeights, s.E)
                             : weightImage(weightsOf(s.grainWeight, s.P), s.P.extent());
        const Image grey = Image::filled(s.E.width, s.E.height, cv::Scalar(0.5, 0.5, 0.5, 1), s.E.x, s.E.y);
        const Image layer = blendWithMask(noise, grey, *weight);
        s.working = s.toE(blend(BlendMode::overlay, layer, s.working));
        return;
    }
    // A row at a time with the other per-pixel steps: the grain weight, the
    // grey layer the noise shows through by that weight, and the overlay of
    // that layer on the photo.
    s.defer([noise, weight, weights = s.grainWeights, weighed, clamped = s.P,
             cube = s.grainWeight](int r, cv::Vec4f* o, RowScratch& scratch) {
        const int w = int(scratch.looked.size());
        const auto* n = reinterpret_cast<const cv::Vec4f*>(noise.row(r));
        float* k = scratch.mask.data();
        if (weighed) {
            k = reinterpret_cast<float*>(weights.data + size_t(r) * weights.step); // read only
        } else if (weight) {
            const auto* ws = reinterpret_cast<const cv::Vec4f*>(weight->row(r));
            for (int c = 0; c < w; ++c) k[c] = ws[c][0];
        } else {
            ScalarCubeLookup(cube.floats(), cube.size).row(reinterpret_cast<const cv::Vec4f*>(clamped.row(r)), k, w);
        }
        const cv::Vec4f grey(0.5f, 0.5f, 0.5f, 1.0f);
        for (int c = 0; c < w; ++c) {
            const float kc = k[c] > 0.0f ? (k[c] < 1.0f ? k[c] : 1.0f) : 0.0f;
#if defined(__SSE2__)
            // Opaque photo and layer, the common case: the overlay's two sides
            // are worked out and selected by mask, with no branch to
            // mispredict on the photo's values. The same floats as below (a
            // weight of 0 adds 0 to the grey).
            const __m128 g = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
            const __m128 greyV = _mm_setr_ps(0.5f, 0.5f, 0.5f, 1.0f);
            const __m128 top =
                _mm_add_ps(greyV, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(&n[c][0]), greyV), _mm_set1_ps(kc)));
            const __m128 b = _mm_loadu_ps(&o[c][0]);
            if (_mm_cvtss_f32(_mm_shuffle_ps(top, top, 0xFF)) == 1.0f && o[c][3] == 1.0f) {
                const __m128 dark = _mm_mul_ps(_mm_mul_ps(two, top), b);
                const __m128 light =
                    _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(two, _mm_sub_ps(one, top)), _mm_sub_ps(one, b)));
                const __m128 low = _mm_cmple_ps(b, g);
                _mm_storeu_ps(&o[c][0], _mm_or_ps(_mm_and_ps(low, dark), _mm_andnot_ps(low, light)));
                o[c][3] = 1.0f;
                continue;
            }
#endif
            cv::Vec4f layer = grey;
            if (kc != 0.0f) layer += (n[c] - layer) * kc;
            blendPixel(BlendMode::overlay, o[c], layer);
        }
    });
}

} // namespace kesto
