#pragma once

// Helpers the families of image operations share; only their sources include
// this file.

#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/ImageBlur.h"
#include "KestoCore/image/Image.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace kesto::imageops {

// d[i] = the sum of w·b[i] over the taps (w, b), i < n, each sum adding its
// taps in order: the exact blur's vertical pass, the same floats whichever
// columns a call covers.
void sumTaps(const std::vector<std::pair<float, const float*>>& taps, float* d, int n);

// Gaussian blurs below this sigma are exact separable convolutions.
constexpr double kDirectSigmaLimit = 6.0;

inline double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

constexpr float kLumR = 0.2126f, kLumG = 0.7152f, kLumB = 0.0722f;

inline float luminanceOf(const cv::Vec4f& p) { return kLumR * p[0] + kLumG * p[1] + kLumB * p[2]; }

// Row pointer of `other` at extent row y, offset so that index x (an extent
// coordinate) addresses pixel x; columns outside [xFrom, xTo) are not valid.
struct RowView {
    const cv::Vec4f* base = nullptr; // already shifted by -extent.x
    int xFrom = 0, xTo = 0;
    cv::Vec4f at(int x) const { return (base && x >= xFrom && x < xTo) ? base[x] : cv::Vec4f(0, 0, 0, 0); }
};

inline RowView rowView(const Image& image, int y) {
    RowView v;
    if (image.empty()) return v;
    const PixelRect e = image.extent();
    if (y < e.y || y >= e.maxY()) return v;
    v.base = reinterpret_cast<const cv::Vec4f*>(image.row(image.rowForY(y))) - e.x;
    v.xFrom = e.x;
    v.xTo = e.maxX();
    return v;
}

constexpr int kMaxSide = 65536;
// 2^28 pixels = 4 GB of float RGBA: far above any photo we render, low enough
// that a broken transform or size cannot ask for an absurd allocation.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

inline bool fitsInMemory(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && int64_t(width) * height <= kMaxPixels;
}

// Resampling mixes neighbouring pixels; with straight alpha a transparent
// neighbour (or the transparent outside) would pull colours towards black.
// So resampling works on premultiplied colour whenever alpha is not 1
// everywhere, and transparent edges are unpremultiplied afterwards.
inline bool isOpaque(const cv::Mat& m) {
    std::atomic<bool> opaque{true};
    parallelForRange(0, m.rows, [&](int from, int to) {
        for (int r = from; r < to && opaque.load(std::memory_order_relaxed); ++r) {
            const auto* p = m.ptr<cv::Vec4f>(r);
            for (int c = 0; c < m.cols; ++c)
                if (!(std::abs(p[c][3] - 1.0f) <= 1e-4f)) { // blurs leave alpha a rounding step off 1
                    opaque = false;
                    return;
                }
        }
    });
    return opaque;
}

inline cv::Mat premultiplied(const cv::Mat& m) {
    cv::Mat out(m.size(), m.type());
    parallelForRange(0, m.rows, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const auto* s = m.ptr<cv::Vec4f>(r);
            auto* d = out.ptr<cv::Vec4f>(r);
            for (int c = 0; c < m.cols; ++c) d[c] = {s[c][0] * s[c][3], s[c][1] * s[c][3], s[c][2] * s[c][3], s[c][3]};
        }
    });
    return out;
}

inline void unpremultiplyInPlace(cv::Mat& m) {
    parallelForRange(0, m.rows, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            auto* p = m.ptr<cv::Vec4f>(r);
            for (int c = 0; c < m.cols; ++c) {
                const float a = p[c][3];
                if (a == 1.0f) continue;
                const float k = a > 1e-6f ? 1.0f / a : 0.0f;
                p[c][0] *= k, p[c][1] *= k, p[c][2] *= k;
            }
        }
    });
}

// Runs a resampling step src -> dst on premultiplied colour when needed.
template <class Step>
void resampleAlphaAware(const cv::Mat& src, cv::Mat& dst, EdgeMode edges, Step&& step) {
    if (src.channels() != 4) {
        step(src, dst);
        return;
    }
    const bool opaque = isOpaque(src);
    if (opaque) step(src, dst);
    else step(premultiplied(src), dst);
    if (!opaque || edges == EdgeMode::transparent) unpremultiplyInPlace(dst);
}


} // namespace kesto::imageops
