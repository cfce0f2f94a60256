#include "KestoCore/base/Parallel.h"
#include "KestoCore/base/Vectorise.h"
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

// One random value a pixel spread around middle grey, scaled up and softened:
// the layer is grey and opaque, so it is made as one plane.
cv::Mat makeGrainNoise(const PixelRect& E, double scale, double a) {
    // Generated at E/scale and scaled up, so coarse grain costs no more than fine.
    const int nw = int(std::ceil(E.width / scale)) + 4, nh = int(std::ceil(E.height / scale)) + 4;
    Plane grey = randomNoisePlane(PixelRect{0, 0, nw, nh}, grainSeed);
    if (grey.values.empty()) return {};
    const float spread = float(a), bias = float(0.5 - a / 2);
    parallelForRange(0, nh, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            float* g = grey.values.ptr<float>(r);
            for (int c = 0; c < nw; ++c) g[c] = spread * g[c] + bias;
        }
    });
    grey = scaleAndMove(grey, scale, scale, 0, 0, EdgeMode::clamp);
    gaussianBlurInPlace(grey, 0.2 * scale, EdgeMode::clamp);
    grey.extent.x += E.x;
    grey.extent.y += E.y;
    // The layer is made a little larger than E: a view of it does, no copy.
    return croppedTo(grey, E);
}

// The spread, scaled and softened noise over E is the same for every render
// of one frame size and grain setting, so a preview drag keeps the last one
// in the renderer instead of generating it again. Only preview-sized layers
// are kept; an export's would hold hundreds of megabytes for nothing. The
// layer is one grey value a pixel: a quarter of the memory an image would
// take and the row pass would read.
cv::Mat grainNoise(Renderer& renderer, const PixelRect& E, double scale, double a) {
    const bool keep = std::max(E.width, E.height) <= Renderer::decodeCacheLimit;
    const Renderer::GrainNoiseKey key{E, scale, a};
    if (keep)
        if (auto cached = renderer.cachedGrainNoise(key)) return *cached;
    cv::Mat noise = makeGrainNoise(E, scale, a);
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

// The overlay of the grey layer the noise shows through by weight k on a row
// of the photo, when the row and the noise are opaque: the overlay's two
// sides worked out for every component and one chosen, with no branch on
// the photo's values, the same floats as blendPixel's overlay.
KESTO_WIDE_LOOPS void overlayOpaqueRow(const float* n, const float* k, cv::Vec4f* o, int w) {
    for (int c = 0; c < w; ++c) {
        const float kc = k[c] > 0.0f ? (k[c] < 1.0f ? k[c] : 1.0f) : 0.0f;
        const float top = 0.5f + (n[c] - 0.5f) * kc;
        for (int ch = 0; ch < 3; ++ch) {
            const float b = o[c][ch];
            const float dark = (2.0f * top) * b;
            const float light = 1.0f - (2.0f * (1.0f - top)) * (1.0f - b);
            o[c][ch] = b <= 0.5f ? dark : light;
        }
        o[c][3] = 1.0f;
    }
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
    const cv::Mat noise = grainNoise(s.renderer, s.E, grain.scale, grain.strength);
    if (noise.empty()) return;

    // The weight comes from the tone-only colours of the clamped image.
    std::optional<Image> weight;
    if (s.S) {
        // Skin gets at most 40 % of the grain.
        const Image notSkin = colorInvert(colorMatrix(*s.S, ColorMatrix::scaleRGB(0.6f)));
        weight = blend(BlendMode::multiply, weightImage(weightsOf(s.grainWeight, s.P), s.P.extent()), notSkin);
    }
    const PixelRect e = s.working.extent();
    const bool weighed = !weight && !s.grainWeights.empty() && s.E == e;
    if (s.E != e || (!weighed && (weight ? weight->extent() : s.P.extent()) != e)) {
        s.settle();
        if (!weight)
            weight = weighed ? weightImage(s.grainWeights, s.E)
                             : weightImage(weightsOf(s.grainWeight, s.P), s.P.extent());
        const Image grey = Image::filled(s.E.width, s.E.height, cv::Scalar(0.5, 0.5, 0.5, 1), s.E.x, s.E.y);
        const Image layer = blendWithMask(weightImage(noise, s.E), grey, *weight);
        s.working = s.toE(blend(BlendMode::overlay, layer, s.working));
        return;
    }
    // A row at a time with the other per-pixel steps: the grain weight, the
    // grey layer the noise shows through by that weight, and the overlay of
    // that layer on the photo.
    s.defer([noise, weight, weights = s.grainWeights, weighed, clamped = s.P,
             cube = s.grainWeight](int r, cv::Vec4f* o, RowScratch& scratch) {
        const int w = int(scratch.looked.size());
        const float* n = noise.ptr<float>(r);
        const float* k = weighed ? weights.ptr<float>(r) : scratch.mask.data();
        if (weight) {
            const auto* ws = reinterpret_cast<const cv::Vec4f*>(weight->row(r));
            for (int c = 0; c < w; ++c) scratch.mask[size_t(c)] = ws[c][0];
        } else if (!weighed) {
            ScalarCubeLookup(cube.floats(), cube.size)
                .row(reinterpret_cast<const cv::Vec4f*>(clamped.row(r)), scratch.mask.data(), w);
        }
        if (opaqueRow(o, w)) {
            overlayOpaqueRow(n, k, o, w);
            return;
        }
        for (int c = 0; c < w; ++c) {
            const float kc = k[c] > 0.0f ? (k[c] < 1.0f ? k[c] : 1.0f) : 0.0f;
            cv::Vec4f layer(0.5f, 0.5f, 0.5f, 1.0f);
            if (kc != 0.0f) layer += (cv::Vec4f(n[c], n[c], n[c], 1.0f) - layer) * kc;
            blendPixel(BlendMode::overlay, o[c], layer);
        }
    });
}

} // namespace kesto
