#include "KestoCore/base/Parallel.h"
#include "KestoCore/base/Vectorise.h"
#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>
#include <cmath>
#include <memory>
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

// Made at E/scale and scaled up, so coarse grain costs no more than fine;
// a little larger than E, so the scaling and the blur see no edge of E.
GrainNoise::GrainNoise(const PixelRect& E, double scale, double strength) : width_(E.width), height_(E.height) {
    const int nw = int(std::ceil(E.width / scale)) + 4, nh = int(std::ceil(E.height / scale)) + 4;
    const PixelRect small{0, 0, nw, nh};
    const float spread = float(strength), bias = float(0.5 - strength / 2);
    const double sigma = 0.2 * scale;
    if (!ScaledSoftRows::fits(sigma)) {
        Plane grey = randomNoisePlane(small, grainSeed);
        if (grey.values.empty()) return;
        for (int r = 0; r < grey.values.rows; ++r) {
            float* v = grey.values.ptr<float>(r);
            for (int c = 0; c < grey.values.cols; ++c) v[c] = spread * v[c] + bias;
        }
        grey = scaleAndMove(grey, scale, scale, 0, 0, EdgeMode::clamp);
        gaussianBlurInPlace(grey, sigma, EdgeMode::clamp);
        grey.extent.x += E.x;
        grey.extent.y += E.y;
        whole_ = croppedTo(grey, E);
        return;
    }
    rows_.emplace(nw, nh, scale, sigma, [small, spread, bias](int r, float* g) {
        randomNoiseRow(small, grainSeed, r, g);
        for (int c = 0; c < small.width; ++c) g[c] = spread * g[c] + bias;
    });
    // E takes the layer's bottom rows (extents count upwards) and its left columns.
    const PixelRect e = rows_->extent();
    if (e.isEmpty() || e.width < E.width || e.height < E.height) rows_.reset();
    else offset_ = e.height - E.height;
}

void GrainNoise::rows(int from, int to, float* out, size_t step, std::vector<float>& scratch) const {
    if (rows_) {
        rows_->rows(from + offset_, to + offset_, width_, out, step, scratch);
        return;
    }
    for (int r = std::max(from, 0); r < std::min(to, whole_.rows); ++r)
        std::copy_n(whole_.ptr<float>(r), whole_.cols, out + size_t(r - from) * step);
}

cv::Mat GrainNoise::whole() const {
    if (!rows_) return whole_;
    cv::Mat layer(height_, width_, CV_32F);
    constexpr int band = 32;
    parallelForRange(0, (height_ + band - 1) / band, [&](int from, int to) {
        std::vector<float> scratch;
        rows(from * band, std::min(to * band, height_), layer.ptr<float>(from * band), layer.step1(), scratch);
    }, 1);
    return layer;
}

namespace {

// The layer over E is the same for every render of one frame size and
// grain setting, so a preview drag keeps the last one in the renderer
// instead of making it again. Only preview-sized layers are kept; an export
// makes its layer a band at a time in its last pass and never holds it.
cv::Mat cachedGrainNoise(Renderer& renderer, const GrainNoise& noise, const PixelRect& E, double scale, double a) {
    const Renderer::GrainNoiseKey key{E, scale, a};
    if (auto cached = renderer.cachedGrainNoise(key)) return *cached;
    cv::Mat layer = noise.whole();
    renderer.storeGrainNoise(key, layer);
    return layer;
}

// Rows of E a worker makes of the layer at a time in a pass: the blur
// makes a few rows more than it keeps on either side of a band.
constexpr int grainBandRows = 16;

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
    if (weights.type() == CV_32F) return Image::fromMat(weights, extent.x, extent.y);
    cv::Mat floats(weights.rows, weights.cols, CV_32F);
    for (int r = 0; r < weights.rows; ++r) unpackGrainWeights(weights.ptr<uint16_t>(r), floats.ptr<float>(r), weights.cols);
    return Image::fromMat(floats, extent.x, extent.y);
}

} // namespace

KESTO_WIDE_LOOPS void packGrainWeights(const float* k, uint16_t* out, int w) {
    for (int c = 0; c < w; ++c) {
        const float kc = k[c] > 0.0f ? (k[c] < 1.0f ? k[c] : 1.0f) : 0.0f;
        out[c] = uint16_t(kc * 65535.0f + 0.5f);
    }
}

KESTO_WIDE_LOOPS void unpackGrainWeights(const uint16_t* in, float* k, int w) {
    for (int c = 0; c < w; ++c) k[c] = float(in[c]) * (1.0f / 65535.0f);
}

void grainStage(RenderState& s) {
    const double g = s.grain;
    if (!(g > 0) || s.grainWeight.empty() || (s.P.empty() && s.grainWeights.empty())) return;
    const GrainParameters grain = grainParameters(g, s.grainSize, s.pixelScale);
    // A band takes its rows of the whole frame's layer.
    auto noise = std::make_shared<const GrainNoise>(s.frame(), grain.scale, grain.strength);
    const int top = s.frameTop();
    if (noise->empty()) return;

    // The weight comes from the tone-only colours of the clamped image.
    std::optional<Image> weight;
    if (s.S) {
        // Skin gets at most 40 % of the grain.
        const Image notSkin = colorInvert(colorMatrix(*s.S, ColorMatrix::scaleRGB(0.6f)));
        weight = blend(BlendMode::multiply, weightImage(weightsOf(s.grainWeight, s.P), s.P.extent()), notSkin);
    }
    const PixelRect e = s.working.extent();
    const bool weighed = !weight && !s.grainWeights.empty() && s.E == e;
    const bool keep = !s.band && std::max(s.E.width, s.E.height) <= Renderer::decodeCacheLimit;
    if (s.E != e || (!weighed && (weight ? weight->extent() : s.P.extent()) != e)) {
        s.settle();
        if (!weight)
            weight = weighed ? weightImage(s.grainWeights, s.E)
                             : weightImage(weightsOf(s.grainWeight, s.P), s.P.extent());
        const cv::Mat layer = keep ? cachedGrainNoise(s.renderer, *noise, s.E, grain.scale, grain.strength)
                                   : noise->whole();
        const Image grey = Image::filled(s.E.width, s.E.height, cv::Scalar(0.5, 0.5, 0.5, 1), s.E.x, s.E.y);
        const Image shown = blendWithMask(weightImage(layer, s.E), grey, *weight);
        s.working = s.toE(blend(BlendMode::overlay, shown, s.working));
        return;
    }
    // A row at a time with the other per-pixel steps: the grain weight, the
    // grey layer the noise shows through by that weight, and the overlay of
    // that layer on the photo. A preview reads the renderer's layer; an
    // export makes the layer's rows a band at a time as its workers reach
    // them, so the layer is never whole.
    const cv::Mat layer = keep ? cachedGrainNoise(s.renderer, *noise, s.E, grain.scale, grain.strength) : cv::Mat();
    if (layer.empty()) s.alignRows(grainBandRows);
    s.defer([noise, layer, weight, weights = s.grainWeights, weighed, clamped = s.P, cube = s.grainWeight,
             top](int r, cv::Vec4f* o, RowScratch& scratch) {
        const int w = int(scratch.looked.size());
        const float* n = nullptr;
        if (!layer.empty()) {
            n = layer.ptr<float>(r);
        } else {
            const int fr = r + top, first = fr - fr % grainBandRows;
            float* band = scratch.kept(size_t(grainBandRows) * size_t(w), RowScratch::grainSlot);
            if (fr == first)
                noise->rows(first, std::min(first + grainBandRows, noise->height()), band, size_t(w),
                            scratch.keptRows(RowScratch::grainScratchSlot));
            n = band + size_t(fr - first) * size_t(w);
        }
        float* k = scratch.mask.data();
        if (weight) {
            const auto* ws = reinterpret_cast<const cv::Vec4f*>(weight->row(r));
            for (int c = 0; c < w; ++c) k[c] = ws[c][0];
        } else if (weighed) {
            unpackGrainWeights(weights.ptr<uint16_t>(r), k, w);
        } else {
            ScalarCubeLookup(cube.floats(), cube.size)
                .row(reinterpret_cast<const cv::Vec4f*>(clamped.row(r)), k, w);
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
