#include "KestoCore/image/ImageBlur.h"

#include "KestoCore/base/Vectorise.h"
#include "KestoCore/image/ImageGeometry.h"
#include "KestoCore/image/ImageOpsInternal.h"
#include "KestoCore/image/ImagePixelMath.h"
#include "KestoCore/image/TablePairs.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace kesto {

using namespace imageops;

namespace {

// ------------------------------------------------------------ blur engine

#if KESTO_TABLE_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

// The vertical taps of a row, 32 sums at a time in four independent
// registers (each sum still adds its taps in order: the same floats as one at
// a time), then 8 at a time; returns how many it did.
int verticalTapsAVX2(const std::vector<std::pair<float, const float*>>& taps, float* d, int n) {
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (const auto& [w, b] : taps) {
            const __m256 wv = _mm256_set1_ps(w);
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(wv, _mm256_loadu_ps(b + i)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(wv, _mm256_loadu_ps(b + i + 8)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(wv, _mm256_loadu_ps(b + i + 16)));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(wv, _mm256_loadu_ps(b + i + 24)));
        }
        _mm256_storeu_ps(d + i, s0);
        _mm256_storeu_ps(d + i + 8, s1);
        _mm256_storeu_ps(d + i + 16, s2);
        _mm256_storeu_ps(d + i + 24, s3);
    }
    for (; i + 8 <= n; i += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (const auto& [w, b] : taps) sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(w), _mm256_loadu_ps(b + i)));
        _mm256_storeu_ps(d + i, sum);
    }
    return i;
}

#pragma GCC pop_options
#endif

} // namespace

void imageops::sumTaps(const std::vector<std::pair<float, const float*>>& taps, float* d, int n) {
    int i = 0;
#if KESTO_TABLE_AVX2
    if (simd::hasAVX2()) i = verticalTapsAVX2(taps, d, n);
#endif
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
        for (const auto& [w, b] : taps) {
            const __m128 wv = _mm_set1_ps(w);
            low = _mm_add_ps(low, _mm_mul_ps(wv, _mm_loadu_ps(b + i)));
            high = _mm_add_ps(high, _mm_mul_ps(wv, _mm_loadu_ps(b + i + 4)));
        }
        _mm_storeu_ps(d + i, low);
        _mm_storeu_ps(d + i + 4, high);
    }
#endif
    for (; i < n; ++i) {
        float sum = 0;
        for (const auto& [w, b] : taps) sum += w * b[i];
        d[i] = sum;
    }
}

namespace {

// Separable convolution by an exact Gaussian kernel, with buffers of a few
// rows or columns only, so it works in place and never makes a full-size
// intermediate (a fresh 24 MP buffer costs more in page faults than the
// blur itself). First each band of rows is filtered horizontally into the
// destination (each row on its own, isolated, so a view never sees its
// parent's pixels); then each strip of columns is copied out and filtered
// vertically back into the destination.
void blurDirect(const cv::Mat& src, cv::Mat& dst, double sigma, EdgeMode edges) {
    const int radius = std::max(1, int(std::ceil(3.0 * sigma)));
    const cv::Mat kernel = cv::getGaussianKernel(2 * radius + 1, sigma, CV_32F);
    const cv::Mat one = (cv::Mat_<float>(1, 1) << 1.0f);
    const int border = edges == EdgeMode::clamp ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
    const bool inPlace = !dst.empty() && dst.data == src.data;
    dst.create(src.size(), src.type());
    parallelForRange(0, src.rows, [&](int from, int to) {
        cv::Mat out = dst.rowRange(from, to);
        if (inPlace) {
            const cv::Mat rows = src.rowRange(from, to).clone();
            cv::sepFilter2D(rows, out, CV_32F, kernel, one, cv::Point(-1, -1), 0, border | cv::BORDER_ISOLATED);
        } else {
            cv::sepFilter2D(src.rowRange(from, to), out, CV_32F, kernel, one, cv::Point(-1, -1), 0,
                            border | cv::BORDER_ISOLATED);
        }
    });
    const int h = dst.rows, cn = dst.channels();
    // Strips of up to 64 columns, narrower for small images (a pyramid's low
    // level) so that every worker gets a few.
    const int stripPixels = std::clamp((dst.cols / (4 * hardwareThreads()) + 7) / 8 * 8, 8, 64);
    const int strips = (dst.cols + stripPixels - 1) / stripPixels;
    const float* kv = kernel.ptr<float>();
    parallelForRange(0, strips, [&](int from, int to) {
        std::vector<float> column;
        std::vector<std::pair<float, const float*>> taps;
        for (int strip = from; strip < to; ++strip) {
            const int c0 = strip * stripPixels, c1 = std::min(dst.cols, c0 + stripPixels);
            const int n = (c1 - c0) * cn;
            column.resize(size_t(h) * n);
            for (int r = 0; r < h; ++r) std::memcpy(&column[size_t(r) * n], dst.ptr<float>(r) + c0 * cn, n * sizeof(float));
            for (int r = 0; r < h; ++r) {
                // The taps of this row, then eight sums at a time kept in
                // registers across all taps (added in tap order: the same
                // floats as one sum at a time).
                taps.clear();
                for (int k = -radius; k <= radius; ++k) {
                    int y = r + k;
                    if (y < 0 || y >= h) {
                        if (edges == EdgeMode::transparent) continue;
                        y = std::clamp(y, 0, h - 1);
                    }
                    taps.emplace_back(kv[k + radius], &column[size_t(y) * n]);
                }
                sumTaps(taps, dst.ptr<float>(r) + c0 * cn, n);
            }
        }
    }, 1);
}

// The same exact blur for a reader that only needs each result once: strip
// by strip of columns, each strip filtered horizontally from its columns plus
// the kernel radius on either side, then vertically, handing every finished
// row segment to sink(row, firstColumn, endColumn, values) on the worker
// that made it. No image-sized buffer at all; src is only read.
template <class Sink>
void blurDirectStrips(const cv::Mat& src, double sigma, EdgeMode edges, Sink&& sink) {
    const int radius = std::max(1, int(std::ceil(3.0 * sigma)));
    const cv::Mat kernel = cv::getGaussianKernel(2 * radius + 1, sigma, CV_32F);
    const cv::Mat one = (cv::Mat_<float>(1, 1) << 1.0f);
    const int border = edges == EdgeMode::clamp ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
    const int h = src.rows, w = src.cols, cn = src.channels();
    const int stripPixels = 128;
    const int strips = (w + stripPixels - 1) / stripPixels;
    const float* kv = kernel.ptr<float>();
    parallelForRange(0, strips, [&](int from, int to) {
        cv::Mat horizontal;
        std::vector<float> out;
        for (int strip = from; strip < to; ++strip) {
            const int c0 = strip * stripPixels, c1 = std::min(w, c0 + stripPixels);
            const int m0 = std::max(0, c0 - radius), m1 = std::min(w, c1 + radius);
            // Columns of the margin see an isolated border, but only the
            // strip's own columns, whose taps all lie inside, are kept.
            cv::sepFilter2D(src.colRange(m0, m1), horizontal, CV_32F, kernel, one, cv::Point(-1, -1), 0,
                            border | cv::BORDER_ISOLATED);
            const int n = (c1 - c0) * cn, skip = (c0 - m0) * cn;
            out.resize(n);
            for (int r = 0; r < h; ++r) {
                std::fill(out.begin(), out.end(), 0.0f);
                for (int k = -radius; k <= radius; ++k) {
                    int y = r + k;
                    if (y < 0 || y >= h) {
                        if (edges == EdgeMode::transparent) continue;
                        y = std::clamp(y, 0, h - 1);
                    }
                    const float* b = horizontal.ptr<float>(y) + skip;
                    const float wk = kv[k + radius];
                    for (int i = 0; i < n; ++i) out[i] += wk * b[i];
                }
                sink(r, c0, c1, out.data());
            }
        }
    }, 1);
}

// Mean of f consecutive samples of a line starting at index i·f, the line
// continuing with its last sample (clamp) or with zeros (transparent).
inline void blockMean(const float* line, int n, int cn, int i, int f, EdgeMode edges, float* out) {
    for (int ch = 0; ch < cn; ++ch) out[ch] = 0;
    for (int k = 0; k < f; ++k) {
        int x = i * f + k;
        if (x >= n) {
            if (edges == EdgeMode::transparent) continue;
            x = n - 1;
        }
        for (int ch = 0; ch < cn; ++ch) out[ch] += line[x * cn + ch];
    }
    for (int ch = 0; ch < cn; ++ch) out[ch] /= float(f);
}

// The pyramid's low level: f x f block means of the image taken from its
// top-left corner, framed by `pad` low pixels on every side that hold the
// block means of the image's own outward continuation (its edge rows and
// columns repeated, or zeros). Blurring this frame is then the same as
// blurring the image clamped to its extent, right up to the borders.
//
// Gathered a row at a time, so a pass that makes the image's rows can hand
// them over as it goes: the f rows of one block row must come in order, with
// one line of scratch; different block rows may come at once from several
// threads.
class LowLevelGather {
public:
    LowLevelGather(int width, int height, int cn, int f, int pad, EdgeMode edges)
        : w_(width), h_(height), cn_(cn), f_(f), pad_(pad), edges_(edges), lw_((width + f - 1) / f),
          lh_((height + f - 1) / f), low_(lh_ + 2 * pad, lw_ + 2 * pad, CV_MAKETYPE(CV_32F, cn)),
          leftCol_(size_t(lh_) * cn), rightCol_(size_t(lh_) * cn), topRow_(size_t(lw_) * cn),
          bottomRow_(size_t(lw_) * cn), corners_(size_t(4) * cn) {}

    size_t lineSize() const { return size_t(w_) * size_t(cn_); }
    // Whether every pixel gathered so far had alpha 1 (four channels only).
    bool opaque() const { return opaque_.load(std::memory_order_relaxed); }

    // Row r of the image; `line` is the block row's scratch of lineSize().
    KESTO_WIDE_LOOPS void add(int r, const float* s, float* line) {
        const size_t n = lineSize();
        const int k = r % f_;
        if (k == 0) std::fill(line, line + n, 0.0f);
        for (size_t i = 0; i < n; ++i) line[i] += s[i];
        if (cn_ == 4) {
            // Blurs leave alpha a rounding step off 1.
            bool ok = true;
            for (int c = 0; c < w_; ++c) ok &= std::abs(s[4 * c + 3] - 1.0f) <= 1e-4f;
            if (!ok) opaque_.store(false, std::memory_order_relaxed);
        }
        const bool frame = edges_ != EdgeMode::transparent && pad_ > 0;
        if (r == 0 && frame) edgeRow(s, topRow_.data(), &corners_[0], &corners_[size_t(cn_)]);
        if (r == h_ - 1) {
            if (frame) edgeRow(s, bottomRow_.data(), &corners_[size_t(2 * cn_)], &corners_[size_t(3 * cn_)]);
            // Past the last row the image continues with it (clamp) or with zeros.
            if (edges_ != EdgeMode::transparent)
                for (int extra = k + 1; extra < f_; ++extra)
                    for (size_t i = 0; i < n; ++i) line[i] += s[i];
        }
        if (k == f_ - 1 || r == h_ - 1) finishBlockRow(r / f_, line);
    }

    // After every row: the low level with its frame. The block rows filled
    // the inside; only the frame is written here (the level is made for
    // every preview, and filling all of it first was a serial pass over
    // megabytes).
    cv::Mat finish() {
        if (pad_ == 0) return low_;
        const int cn = cn_;
        const bool zeros = edges_ == EdgeMode::transparent;
        const std::vector<float> none(size_t(cn), 0.0f);
        for (int r = 0; r < low_.rows; ++r) {
            float* d = low_.ptr<float>(r);
            const int j = r - pad_; // block row, outside 0...lh-1 in the frame
            const bool inside = j >= 0 && j < lh_;
            for (int c = 0; c < low_.cols; ++c) {
                const int i = c - pad_;
                if (inside && i == 0) {
                    c = pad_ + lw_ - 1; // on to the frame on the right
                    continue;
                }
                const float* v;
                if (zeros) v = none.data();
                else if (j < 0) v = i < 0 ? &corners_[0] : i >= lw_ ? &corners_[size_t(cn)] : &topRow_[size_t(i) * cn];
                else if (j >= lh_)
                    v = i < 0 ? &corners_[size_t(2 * cn)] : i >= lw_ ? &corners_[size_t(3 * cn)] : &bottomRow_[size_t(i) * cn];
                else v = i < 0 ? &leftCol_[size_t(j) * cn] : &rightCol_[size_t(j) * cn];
                for (int ch = 0; ch < cn; ++ch) d[size_t(c) * cn + ch] = v[ch];
            }
        }
        return low_;
    }

private:
    // The block means of an edge row and its two end pixels, for the frame.
    void edgeRow(const float* s, float* means, float* first, float* last) const {
        for (int i = 0; i < lw_; ++i) blockMean(s, w_, cn_, i, f_, edges_, means + size_t(i) * cn_);
        std::copy(s, s + cn_, first);
        std::copy(s + size_t(w_ - 1) * cn_, s + size_t(w_) * cn_, last);
    }

    // The vertical mean of the block row's f rows is in `line`: the
    // horizontal block means of that line; its first and last samples are
    // the edge columns' block means.
    void finishBlockRow(int j, float* line) {
        const int cn = cn_, w = w_, f = f_;
        for (size_t i = 0; i < lineSize(); ++i) line[i] /= float(f);
        float* d = low_.ptr<float>(pad_ + j) + size_t(pad_) * cn;
        // Blocks wholly inside the row: blockMean's sums without its edge
        // tests (the same additions in the same order).
        const int inside = w / f;
        const float fv = float(f);
        int i = 0;
#if defined(__SSE2__)
        if (cn == 4) {
            for (; i < inside; ++i) {
                const float* p = line + size_t(i) * size_t(f) * 4;
                __m128 sum = _mm_setzero_ps();
                for (int k = 0; k < f; ++k) sum = _mm_add_ps(sum, _mm_loadu_ps(p + 4 * k));
                _mm_storeu_ps(d + size_t(i) * 4, _mm_div_ps(sum, _mm_set1_ps(fv)));
            }
        }
#endif
        if (cn == 1) {
            for (; i < inside; ++i) {
                const float* p = line + size_t(i) * size_t(f);
                float sum = 0;
                for (int k = 0; k < f; ++k) sum += p[k];
                d[i] = sum / fv;
            }
        }
        for (; i < lw_; ++i) blockMean(line, w, cn, i, f, edges_, d + size_t(i) * cn);
        for (int ch = 0; ch < cn; ++ch) {
            leftCol_[size_t(j) * cn + ch] = line[ch];
            rightCol_[size_t(j) * cn + ch] = line[size_t(w - 1) * cn + ch];
        }
    }

    int w_, h_, cn_, f_, pad_;
    EdgeMode edges_;
    int lw_, lh_;
    cv::Mat low_;
    std::vector<float> leftCol_, rightCol_, topRow_, bottomRow_, corners_;
    std::atomic<bool> opaque_{true};
};

cv::Mat lowLevel(const cv::Mat& src, int f, int pad, EdgeMode edges) {
    LowLevelGather gather(src.cols, src.rows, src.channels(), f, pad, edges);
    const int blockRows = (src.rows + f - 1) / f;
    parallelForRange(0, blockRows, [&](int from, int to) {
        std::vector<float> line(gather.lineSize());
        for (int r = from * f; r < std::min(to * f, src.rows); ++r) gather.add(r, src.ptr<float>(r), line.data());
    }, 4);
    return gather.finish();
}

// Bilinear upsampling by f to width x height, a row at a time: low sample i
// (after the frame of `pad`) is centred on full pixel (i + 0.5)·f − 0.5.
class LowLevelRows {
public:
    LowLevelRows(const cv::Mat& low, int width, int height, int f, int pad)
        : low_(low), width_(width), height_(height), f_(f), pad_(pad), cn_(low.channels()) {
        wx_.resize(size_t(width));
        for (int i = 0; i < width; ++i) {
            int a, b;
            taps(i, low.cols, a, b, wx_[size_t(i)]);
            // Columns come in runs of about f that share their two low
            // samples: the samples are read once a run and the columns of a
            // run interpolate with plain vector loads of their weights.
            if (runs_.empty() || runs_.back().a != a || runs_.back().b != b) runs_.push_back({i, i, a, b});
            runs_.back().end = i + 1;
        }
    }
    int height() const { return height_; }
    size_t lineSize() const { return size_t(low_.cols) * size_t(cn_); }
    size_t rowSize() const { return size_t(width_) * size_t(cn_); }

    // Row r into out (rowSize() floats); line is scratch of lineSize() floats.
    __attribute__((always_inline)) void row(int r, float* line, float* out) const {
        const int cn = cn_;
        int a, b;
        float t;
        taps(r, low_.rows, a, b, t);
        const float* la = low_.ptr<float>(a);
        const float* lb = low_.ptr<float>(b);
        for (int i = 0; i < low_.cols * cn; ++i) line[i] = la[i] + t * (lb[i] - la[i]);
        for (const Run& run : runs_) {
            const float* p = &line[size_t(run.a) * cn];
            const float* q = &line[size_t(run.b) * cn];
            if (cn == 1) {
                const float p0 = p[0], d = q[0] - p[0];
                for (int c = run.begin; c < run.end; ++c) out[size_t(c)] = p0 + wx_[size_t(c)] * d;
            } else if (cn == 4) {
                // The same sums with the channel count known, so the loop
                // vectorises instead of testing its bounds at every pixel.
                const float p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
                const float d0 = q[0] - p0, d1 = q[1] - p1, d2 = q[2] - p2, d3 = q[3] - p3;
                float* __restrict o = out + size_t(run.begin) * 4;
                const float* __restrict wx = wx_.data() + run.begin;
                for (int c = 0; c < run.end - run.begin; ++c) {
                    o[4 * c] = p0 + wx[c] * d0;
                    o[4 * c + 1] = p1 + wx[c] * d1;
                    o[4 * c + 2] = p2 + wx[c] * d2;
                    o[4 * c + 3] = p3 + wx[c] * d3;
                }
            } else {
                for (int c = run.begin; c < run.end; ++c)
                    for (int ch = 0; ch < cn; ++ch)
                        out[size_t(c) * cn + ch] = p[ch] + wx_[size_t(c)] * (q[ch] - p[ch]);
            }
        }
    }

private:
    void taps(int i, int n, int& a, int& b, float& t) const {
        const float u = (float(i) + 0.5f) / float(f_) - 0.5f + float(pad_);
        const float fl = std::floor(u);
        t = u - fl;
        a = std::clamp(int(fl), 0, n - 1);
        b = std::clamp(int(fl) + 1, 0, n - 1);
    }
    struct Run {
        int begin, end, a, b;
    };
    cv::Mat low_;
    int width_, height_, f_, pad_, cn_;
    std::vector<float> wx_;
    std::vector<Run> runs_;
};

// The same over all rows in parallel; each finished row goes to
// sink(row index, const float* row) on the worker that made it.
template <class Sink>
void upsampleRows(const cv::Mat& low, int width, int height, int f, int pad, Sink&& sink) {
    const LowLevelRows rows(low, width, height, f, pad);
    parallelForRange(0, height, [&](int from, int to) {
        std::vector<float> line(rows.lineSize()), out(rows.rowSize());
        for (int r = from; r < to; ++r) {
            rows.row(r, line.data(), out.data());
            sink(r, out.data());
        }
    });
}

// The pyramid for a large sigma: the low level, blurred, and how to bring it
// back. The block mean adds a variance of f²/12 and the bilinear upsampling
// about f²/6, so the low-level blur supplies the rest; keeping sigma/f at 4
// or more leaves the low level well sampled.
struct BlurredLowLevel {
    cv::Mat low;
    int f = 1, pad = 0;
};

struct PyramidShape {
    int f = 2, pad = 0;
    double lowSigma = 0;
};

PyramidShape pyramidShape(double sigma) {
    PyramidShape shape;
    while (sigma / (2.0 * shape.f) >= 4.0) shape.f *= 2;
    shape.lowSigma = std::sqrt(std::max(0.0, sigma * sigma - shape.f * shape.f / 4.0)) / shape.f;
    shape.pad = int(std::ceil(3.0 * shape.lowSigma)) + 2;
    return shape;
}

BlurredLowLevel blurredLowLevel(const cv::Mat& src, double sigma, EdgeMode edges) {
    const PyramidShape shape = pyramidShape(sigma);
    BlurredLowLevel level{lowLevel(src, shape.f, shape.pad, edges), shape.f, shape.pad};
    blurDirect(level.low, level.low, shape.lowSigma, edges);
    return level;
}

// Gaussian blur of a CV_32FC1 or CV_32FC4 matrix; dst may be src.
void blurMat(const cv::Mat& src, cv::Mat& dst, double sigma, EdgeMode edges) {
    sigma = std::clamp(finiteOr(sigma, 0.0), 0.0, 1.0e4);
    if (src.empty() || sigma < 0.05) {
        if (dst.data != src.data) src.copyTo(dst);
        return;
    }
    if (sigma < kDirectSigmaLimit) {
        blurDirect(src, dst, sigma, edges);
        return;
    }
    const BlurredLowLevel level = blurredLowLevel(src, sigma, edges);
    dst.create(src.size(), src.type());
    const size_t rowBytes = size_t(src.cols) * src.elemSize();
    upsampleRows(level.low, src.cols, src.rows, level.f, level.pad,
                 [&](int r, const float* row) { std::memcpy(dst.ptr(r), row, rowBytes); });
}

} // namespace

// ------------------------------------------------------------ neighbourhoods

void gaussianBlurInPlace(Image& image, double sigma, EdgeMode edges) {
    if (image.empty()) return;
    resampleAlphaAware(image.mat(), image.mat(), edges,
                       [&](const cv::Mat& src, cv::Mat& dst) { blurMat(src, dst, sigma, edges); });
}

Image gaussianBlur(const Image& image, double sigma, EdgeMode edges) {
    if (image.empty()) return {};
    const PixelRect e = image.extent();
    Image out(e.width, e.height, e.x, e.y);
    resampleAlphaAware(image.mat(), out.mat(), edges,
                       [&](const cv::Mat& src, cv::Mat& dst) { blurMat(src, dst, sigma, edges); });
    return out;
}

namespace {

// A ring of the last n rows some stage of a streamed filter made, found by
// their row index (clamped rows are made once, in increasing order). Each
// row has `margin` floats of room before and after it.
class RowRing {
public:
    RowRing(int rows, size_t rowSize, size_t margin = 0)
        : n_(rows), stride_(rowSize + 2 * margin), margin_(margin), data_(size_t(rows) * stride_), flags_(size_t(rows)) {}
    float* operator[](int y) { return data_.data() + size_t(y % n_) * stride_ + margin_; }
    // A flag kept with each row.
    char& flag(int y) { return flags_[size_t(y % n_)]; }

private:
    int n_;
    size_t stride_, margin_;
    std::vector<float> data_;
    std::vector<char> flags_;
};

struct Taps {
    Taps(double sigma, double negligible) : radius(std::max(1, int(std::ceil(3.0 * sigma)))) {
        const auto falloff = [&](int k) { return std::exp(-double(k) * k / (2 * sigma * sigma)); };
        while (radius > 1 && falloff(radius) < negligible) --radius;
        kernel = cv::getGaussianKernel(2 * radius + 1, sigma, CV_32F);
    }
    int radius;
    cv::Mat kernel;
    float weight(int k) const { return kernel.at<float>(k + radius); }
};

#if KESTO_TABLE_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

// Two pixels at a time of the loops below, the same floats; return how
// many pixels they did.
int premultiplyAVX2(const cv::Vec4f* s, float* d, int w, bool& opaque) {
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    int c = 0;
    for (; c + 2 <= w; c += 2) {
        const __m256 p = _mm256_loadu_ps(&s[c][0]);
        const __m256 a = _mm256_permute_ps(p, 0xFF);
        all = _mm256_and_ps(all, _mm256_cmp_ps(a, one, _CMP_EQ_OQ));
        _mm256_storeu_ps(d + 4 * c, _mm256_mul_ps(p, _mm256_blend_ps(a, one, 0x88)));
    }
    opaque = _mm256_movemask_ps(all) == 0xFF;
    return c;
}

int keepWhereMaskedAVX2(const float* in, const float* smooth, const float* mask, float* out, int w) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    int c = 0;
    for (; c + 2 <= w; c += 2) {
        const __m256 m =
            _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + c)))), spread);
        const __m256 k = _mm256_and_ps(_mm256_min_ps(m, one), _mm256_cmp_ps(m, zero, _CMP_GT_OQ));
        const __m256 v = _mm256_loadu_ps(smooth + 4 * c);
        const __m256 mixed = _mm256_add_ps(v, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(in + 4 * c), v), k));
        _mm256_storeu_ps(out + 4 * c, _mm256_blendv_ps(mixed, v, _mm256_cmp_ps(k, zero, _CMP_EQ_OQ)));
    }
    return c;
}

#pragma GCC pop_options
#endif

// Premultiplied colour of a row of RGBA pixels (the same floats where alpha
// is 1), with `pad` pixels of the edge repeated on either side (d points at
// pixel 0). Returns whether every alpha was exactly 1.
bool premultipliedPadded(const cv::Vec4f* s, float* d, int w, int pad) {
    bool opaque = true;
    int c = 0;
#if KESTO_TABLE_AVX2
    if (simd::hasAVX2()) c = premultiplyAVX2(s, d, w, opaque);
#endif
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; c < w; ++c) {
        const __m128 p = _mm_loadu_ps(&s[c][0]);
        const __m128 a = _mm_shuffle_ps(p, p, 0xFF);
        all = _mm_and_ps(all, _mm_cmpeq_ps(a, one));
        // (a, a, a, 1): alpha itself stays.
        _mm_storeu_ps(d + 4 * c, _mm_mul_ps(p, _mm_or_ps(_mm_and_ps(colour, a), _mm_andnot_ps(colour, one))));
    }
    opaque = opaque && _mm_movemask_ps(all) == 0xF;
#else
    for (; c < w; ++c) {
        const float a = s[c][3];
        opaque = opaque && a == 1.0f;
        d[4 * c] = s[c][0] * a, d[4 * c + 1] = s[c][1] * a, d[4 * c + 2] = s[c][2] * a, d[4 * c + 3] = a;
    }
#endif
    for (int k = 1; k <= pad; ++k) {
        std::copy_n(d, 4, d - 4 * k);
        std::copy_n(d + 4 * (w - 1), 4, d + 4 * (w - 1 + k));
    }
    return opaque;
}

void unpremultiplyRow(float* p, int w) {
    for (int c = 0; c < w; ++c) {
        const float a = p[4 * c + 3];
        if (a == 1.0f) continue;
        const float k = a > 1e-6f ? 1.0f / a : 0.0f;
        p[4 * c] *= k, p[4 * c + 1] *= k, p[4 * c + 2] *= k;
    }
}

// The horizontal blur of n floats of a row whose edge is repeated outward
// (`row` at its first value, channels interleaved cn apart).
void blurAlong(const Taps& taps, const float* row, int n, int cn, float* out,
               std::vector<std::pair<float, const float*>>& scratch) {
    scratch.clear();
    for (int k = -taps.radius; k <= taps.radius; ++k) scratch.emplace_back(taps.weight(k), row + k * cn);
    sumTaps(scratch, out, n);
}

// The clamped vertical blur of row y of an image of h rows from a ring of
// its rows; whether every row it read carries the flag.
bool blurAcross(const Taps& taps, RowRing& ring, int y, int h, float* out, int n,
                std::vector<std::pair<float, const float*>>& scratch) {
    scratch.clear();
    bool flagged = true;
    for (int k = -taps.radius; k <= taps.radius; ++k) {
        const int row = std::clamp(y + k, 0, h - 1);
        flagged = flagged && ring.flag(row);
        scratch.emplace_back(taps.weight(k), ring[row]);
    }
    sumTaps(scratch, out, n);
    return flagged;
}

// One row of the edge strength: per colour channel the Sobel gradient
// magnitude (a unit step reads as 1) of the rows above, at and below (each
// with its edge pixel repeated once outward), times `intensity`, summed
// over the channels times `gain` and clamped to 0...1. `magnitude` is
// scratch of 4·w floats.
KESTO_WIDE_LOOPS void edgeStrengthRow(const float* up, const float* at, const float* down, int w, float intensity,
                                      float gain, float* magnitude, float* out) {
    for (int i = 0; i < 4 * w; ++i) {
        const float gx = 0.25f * ((up[i + 4] - up[i - 4]) + 2.0f * (at[i + 4] - at[i - 4]) + (down[i + 4] - down[i - 4]));
        const float gy = 0.25f * ((down[i - 4] + 2.0f * down[i] + down[i + 4]) - (up[i - 4] + 2.0f * up[i] + up[i + 4]));
        magnitude[i] = intensity * std::sqrt(gx * gx + gy * gy);
    }
    for (int c = 0; c < w; ++c) {
        const float* m = magnitude + 4 * c;
        const float sum = gain * m[0] + gain * m[1] + gain * m[2];
        out[c] = std::min(std::max(sum, 0.0f), 1.0f); // NaN stays, as in colorClamp
    }
}

void keepWhereMasked(const float* in, const float* smooth, const float* mask, float* out, int w) {
    int c = 0;
#if KESTO_TABLE_AVX2
    if (simd::hasAVX2()) c = keepWhereMaskedAVX2(in, smooth, mask, out, w);
#endif
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    for (; c < w; ++c) {
        // k = clamp01(mask), NaN giving 0; k = 0 keeps the smooth pixel as it is.
        const __m128 m = _mm_set1_ps(mask[c]);
        const __m128 k = _mm_and_ps(_mm_min_ps(m, one), _mm_cmpgt_ps(m, zero));
        const __m128 v = _mm_loadu_ps(smooth + 4 * c);
        const __m128 mixed = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(in + 4 * c), v), k));
        const __m128 keep = _mm_cmpeq_ps(k, zero);
        _mm_storeu_ps(out + 4 * c, _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, mixed)));
    }
#endif
    for (; c < w; ++c) {
        float k = mask[c];
        k = k > 0.0f ? (k < 1.0f ? k : 1.0f) : 0.0f;
        for (int ch = 0; ch < 4; ++ch) {
            const float v = smooth[4 * c + ch];
            out[4 * c + ch] = k != 0.0f ? v + (in[4 * c + ch] - v) * k : v;
        }
    }
}

} // namespace

bool edgeAwareSmoothStreams(const EdgeAwareSmoothing& p) {
    for (double sigma : {p.smoothSigma, p.edgeSigma, p.maskSigma})
        if (!(sigma >= 0.05 && sigma < kDirectSigmaLimit)) return false;
    return true;
}

namespace {

// The composition of the steps the streamed form stands for, used where a
// sigma is out of its reach.
Image edgeAwareSmoothChain(const Image& image, const EdgeAwareSmoothing& p) {
    Image smooth = gaussianBlur(image, p.smoothSigma, EdgeMode::clamp);
    Image mask = edges(gaussianBlur(image, p.edgeSigma, EdgeMode::clamp), p.intensity);
    ColorMatrix sum;
    const float g = float(p.gain);
    sum.r = sum.g = sum.b = {g, g, g, 0};
    sum.a = {0, 0, 0, 1};
    colorMatrixInPlace(mask, sum);
    colorClampInPlace(mask);
    gaussianBlurInPlace(mask, p.maskSigma, EdgeMode::clamp);
    blendWithMaskInPlace(image, smooth, mask);
    return smooth;
}

// The streamed form from `image` into `out`, which may be `image` itself.
void edgeAwareSmoothStreamed(const Image& image, Image& out, const EdgeAwareSmoothing& p,
                             const std::function<void(int r, const cv::Vec4f* row)>& rowDone) {
    // Every row of the result comes from a few rows around it, so each
    // worker streams its band of rows through rings of the intermediate rows
    // (a few hundred kilobytes, kept in cache) instead of the five
    // photo-sized images the steps would make one after the other. The edge
    // map is one channel: its three colour channels are equal. A source row
    // is read once for both horizontal blurs; the smoothed rows wait in their
    // ring until the edge rows, which reach further down, catch up.
    const double negligible = std::clamp(finiteOr(p.negligible, 0.0), 0.0, 0.01);
    const Taps smoothTaps(p.smoothSigma, negligible), edgeTaps(p.edgeSigma, negligible), maskTaps(p.maskSigma, negligible);
    const int w = image.width(), h = image.height();
    const size_t line = size_t(w) * 4;
    const float intensity = float(finiteOr(p.intensity, 0.0)), gain = float(finiteOr(p.gain, 0.0));
    const int lead = edgeTaps.radius + 1 + maskTaps.radius; // source rows the edge chain reads below a row
    const int ahead = std::max(smoothTaps.radius, lead);
    const int bands = std::clamp(h / std::max(16, 4 * ahead), 1, 4 * hardwareThreads());
    const auto bandStart = [&](int band) { return int(int64_t(h) * band / bands); };
    // Written over its own source, a band would destroy rows its neighbours
    // still have to read: the `ahead` rows on either side of every boundary
    // are copied out first (a few megabytes, where a second image would take
    // hundreds). A band reads its own rows before it writes them.
    const bool inPlace = out.mat().data == image.mat().data;
    std::vector<std::vector<float>> margins(inPlace ? bands : 0);
    if (inPlace)
        parallelForRange(1, bands, [&](int first, int end) {
            for (int band = first; band < end; ++band) {
                const int boundary = bandStart(band);
                const int r0 = std::max(0, boundary - ahead), r1 = std::min(h, boundary + ahead);
                margins[size_t(band)].resize(size_t(r1 - r0) * line);
                for (int r = r0; r < r1; ++r)
                    std::copy_n(image.row(r), line, &margins[size_t(band)][size_t(r - r0) * line]);
            }
        }, 1);
    // Row y of the source as the bands [firstBand, endBand) see it.
    const auto sourceRow = [&](int y, int firstBand, int endBand) -> const float* {
        const int from = bandStart(firstBand), to = bandStart(endBand);
        if (!inPlace || (y >= from && y < to)) return image.row(y);
        const int boundary = y < from ? from : to;
        const auto& margin = margins[size_t(y < from ? firstBand : endBand)];
        return &margin[size_t(y - std::max(0, boundary - ahead)) * line];
    };
    parallelForRange(0, bands, [&](int firstBand, int endBand) {
        const int from = bandStart(firstBand), to = bandStart(endBand);
        const int pad = std::max(smoothTaps.radius, edgeTaps.radius);
        std::vector<float> source((size_t(w) + 2 * pad) * 4), smooth(line), mask(w), magnitude(line),
            edge(size_t(w) + 2 * maskTaps.radius);
        std::vector<std::pair<float, const float*>> taps;
        // Source rows as far as `ahead` below the row being finished, and as
        // far as the smoothing reaches above it.
        RowRing smoothH(smoothTaps.radius + 1 + ahead, line),
            edgeH(2 * edgeTaps.radius + 2 + std::max(0, smoothTaps.radius - lead), line),
            blurred(3, line, 4), maskH(2 * maskTaps.radius + 1, size_t(w));
        int nextSource = std::max(0, std::min(from - smoothTaps.radius, from - lead));
        int nextMask = std::max(0, from - maskTaps.radius);
        int nextBlurred = std::max(0, nextMask - 1);
        const auto needSource = [&](int y) {
            for (; nextSource <= std::min(y, h - 1); ++nextSource) {
                const bool opaque = premultipliedPadded(reinterpret_cast<const cv::Vec4f*>(sourceRow(nextSource, firstBand, endBand)),
                                                        source.data() + 4 * pad, w, pad);
                blurAlong(smoothTaps, source.data() + 4 * pad, int(line), 4, smoothH[nextSource], taps);
                blurAlong(edgeTaps, source.data() + 4 * pad, int(line), 4, edgeH[nextSource], taps);
                smoothH.flag(nextSource) = edgeH.flag(nextSource) = opaque;
            }
        };
        for (int r = from; r < to; ++r) {
            for (; nextMask <= std::min(r + maskTaps.radius, h - 1); ++nextMask) {
                for (; nextBlurred <= std::min(nextMask + 1, h - 1); ++nextBlurred) {
                    needSource(nextBlurred + edgeTaps.radius);
                    float* row = blurred[nextBlurred];
                    if (!blurAcross(edgeTaps, edgeH, nextBlurred, h, row, int(line), taps)) unpremultiplyRow(row, w);
                    std::copy_n(row, 4, row - 4);
                    std::copy_n(row + line - 4, 4, row + line);
                }
                edgeStrengthRow(blurred[std::max(nextMask - 1, 0)], blurred[nextMask], blurred[std::min(nextMask + 1, h - 1)],
                                w, intensity, gain, magnitude.data(), edge.data() + maskTaps.radius);
                float* e0 = edge.data() + maskTaps.radius;
                std::fill(edge.begin(), edge.begin() + maskTaps.radius, e0[0]);
                std::fill(edge.end() - maskTaps.radius, edge.end(), e0[w - 1]);
                blurAlong(maskTaps, e0, w, 1, maskH[nextMask], taps);
            }
            needSource(r + smoothTaps.radius);
            if (!blurAcross(smoothTaps, smoothH, r, h, smooth.data(), int(line), taps)) unpremultiplyRow(smooth.data(), w);
            blurAcross(maskTaps, maskH, r, h, mask.data(), w, taps);
            keepWhereMasked(image.row(r), smooth.data(), mask.data(), out.row(r), w);
            if (rowDone) rowDone(r, reinterpret_cast<const cv::Vec4f*>(out.row(r)));
        }
    }, 1);
}

} // namespace

Image edgeAwareSmooth(const Image& image, const EdgeAwareSmoothing& p,
                      const std::function<void(int r, const cv::Vec4f* row)>& rowDone) {
    if (image.empty()) return {};
    if (!edgeAwareSmoothStreams(p)) return edgeAwareSmoothChain(image, p);
    const PixelRect e = image.extent();
    Image out(e.width, e.height, e.x, e.y);
    edgeAwareSmoothStreamed(image, out, p, rowDone);
    return out;
}

void edgeAwareSmoothInPlace(Image& image, const EdgeAwareSmoothing& p,
                            const std::function<void(int r, const cv::Vec4f* row)>& rowDone) {
    if (image.empty()) return;
    if (!edgeAwareSmoothStreams(p) || !image.isUnique()) {
        image = edgeAwareSmooth(image, p, rowDone);
        return;
    }
    edgeAwareSmoothStreamed(image, image, p, rowDone);
}

namespace {
// The local-contrast detail of a value p against its blurred surround b,
// strength k: p + k·(p − b) (the unsharp mask), applied as a share of the
// room the pixel has towards the end of the range it moves to. Added as it
// stands, the detail drives a dark pixel beside a bright edge far below
// zero, and the clip to black leaves wide black bands around every bright
// edge (and white ones the other way). So a darkening d = k·(p − b) < 0
// changes p by p·g(d/p), a lightening one the distance from white, 1 − p,
// by (1 − p)·g(−d/(1 − p)), where g(u) is 1 + u down to u = −¼ (detail that
// is small against that room is added exactly: moderate scenes look as
// before) and then bends smoothly (slope 1) towards ½ without reaching it.
// Whatever the strength, a value inside 0…1 keeps more than half of itself
// and of its distance from white, so nothing is driven to black or white
// that was not near it (and a component at 0 or 1 stays there rather than
// crossing it). Values outside 0…1 (wide-gamut negatives, highlight
// headroom) take the plain form. Selects and one division: the loops
// vectorise.
inline __attribute__((always_inline)) float softDetail(float p, float b, float k) {
    constexpr float knee = 0.25f, floor = 0.5f, span = 1.0f - knee - floor;
    const float d = k * (p - b);
    const bool darker = d < 0.0f;
    const float room = darker ? p : 1.0f - p; // towards black, or towards white
    const float move = std::abs(d);
    // room · g(−move / room): exact up to the knee, then the bend.
    const float beyond = move - knee * room;
    const float bent = room * floor + room * room * span * span / (room * span + beyond);
    const float kept = beyond <= 0.0f ? room - move : bent;
    const float soft = darker ? kept : 1.0f - kept;
    const bool inside = p >= 0.0f && p <= 1.0f;
    return inside ? soft : p + d;
}

// d = the soft detail of s against `blurred` on red, green and blue, alpha
// from s; `blurred` is RGBA floats and may be d itself.
inline __attribute__((always_inline)) void sharpenRow(const cv::Vec4f* s, const float* blurred, cv::Vec4f* d, int w, float k) {
    if (k == 0.0f) {
        if (s != d) std::copy_n(s, w, d);
        return;
    }
    for (int c = 0; c < w; ++c) {
        const cv::Vec4f p = s[c];
        const float* b = blurred + size_t(c) * 4;
        d[c] = {softDetail(p[0], b[0], k), softDetail(p[1], b[1], k), softDetail(p[2], b[2], k), p[3]};
    }
}
} // namespace

namespace {
double unsharpSigma(double radius) { return std::clamp(finiteOr(radius, 0.0), 0.0, 1.0e4); }
} // namespace

struct UnsharpRows::State {
    State(int width, int height, const PyramidShape& shape, float k)
        : gather(width, height, 4, shape.f, shape.pad, EdgeMode::clamp), shape(shape), k(k), width(width),
          height(height), lowWidth((width + shape.f - 1) / shape.f + 2 * shape.pad) {}
    LowLevelGather gather;
    PyramidShape shape;
    float k;
    int width, height, lowWidth;
    std::optional<LowLevelRows> rows;
};

bool UnsharpRows::wide(double radius) { return unsharpSigma(radius) >= kDirectSigmaLimit; }

UnsharpRows::UnsharpRows(int width, int height, double radius, double intensity)
    : state_(std::make_shared<State>(width, height, pyramidShape(unsharpSigma(radius)),
                                     float(finiteOr(intensity, 0.0)))) {}

int UnsharpRows::rowAlignment() const { return state_->shape.f; }

size_t UnsharpRows::scratchSize() const { return size_t(state_->lowWidth + state_->width) * 4; }

void UnsharpRows::gather(int r, const cv::Vec4f* row, float* scratch) {
    state_->gather.add(r, reinterpret_cast<const float*>(row), scratch);
}

bool UnsharpRows::finish() {
    State& st = *state_;
    if (!st.gather.opaque()) return false;
    cv::Mat low = st.gather.finish();
    blurDirect(low, low, st.shape.lowSigma, EdgeMode::clamp);
    st.rows.emplace(low, st.width, st.height, st.shape.f, st.shape.pad);
    return true;
}

KESTO_WIDE_LOOPS void UnsharpRows::sharpen(int r, const cv::Vec4f* in, cv::Vec4f* out, float* scratch) const {
    const State& st = *state_;
    float* blurred = scratch + size_t(st.lowWidth) * 4;
    st.rows->row(r, scratch, blurred);
    sharpenRow(in, blurred, out, st.width, st.k);
}

KESTO_WIDE_LOOPS void sharpenAgainst(const cv::Vec4f* in, const float* blurred, cv::Vec4f* out, int w,
                                     double intensity) {
    sharpenRow(in, blurred, out, w, float(finiteOr(intensity, 0.0)));
}

Image unsharpMask(const Image& image, double radius, double intensity) {
    const float k = float(finiteOr(intensity, 0.0));
    const int w = image.width(), h = image.height();
    if (!image.empty() && UnsharpRows::wide(radius)) {
        // A wide blur of an opaque photo comes back from the pyramid a row at
        // a time: the sharpening uses each blurred row as it is made, so the
        // blurred image never exists as a whole (the same values as below).
        UnsharpRows rows(w, h, radius, intensity);
        const int f = rows.rowAlignment();
        parallelForRange(0, (h + f - 1) / f, [&](int from, int to) {
            std::vector<float> scratch(rows.scratchSize());
            for (int r = from * f; r < std::min(to * f, h); ++r)
                rows.gather(r, reinterpret_cast<const cv::Vec4f*>(image.row(r)), scratch.data());
        }, 4);
        if (rows.finish()) {
            Image out(w, h, image.extent().x, image.extent().y);
            parallelForRange(0, h, [&](int from, int to) {
                std::vector<float> scratch(rows.scratchSize());
                for (int r = from; r < to; ++r)
                    rows.sharpen(r, reinterpret_cast<const cv::Vec4f*>(image.row(r)),
                                 reinterpret_cast<cv::Vec4f*>(out.row(r)), scratch.data());
            });
            return out;
        }
    }
    Image out = gaussianBlur(image, radius, EdgeMode::clamp);
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r)
            sharpenRow(reinterpret_cast<const cv::Vec4f*>(image.row(r)), out.row(r),
                       reinterpret_cast<cv::Vec4f*>(out.row(r)), w, k);
    });
    return out;
}

LuminanceDetail::LuminanceDetail(const Image& image, double sharpness, double radius)
    : LuminanceDetail(luminanceMat(image), sharpness, radius) {}

namespace {

// The exact blur of a half-float plane into a new one, strip by strip of
// columns: each strip with the kernel radius on either side taken to floats,
// filtered across, then down, and stored in half floats. No float plane of
// the image's size.
cv::Mat blurHalfPlane(const cv::Mat& src, double sigma) {
    const int radius = std::max(1, int(std::ceil(3.0 * sigma)));
    const cv::Mat kernel = cv::getGaussianKernel(2 * radius + 1, sigma, CV_32F);
    const cv::Mat one = (cv::Mat_<float>(1, 1) << 1.0f);
    const int h = src.rows, w = src.cols, stripPixels = 128;
    const int strips = (w + stripPixels - 1) / stripPixels;
    const float* kv = kernel.ptr<float>();
    cv::Mat dst(src.size(), CV_16F);
    parallelForRange(0, strips, [&](int from, int to) {
        cv::Mat wide, horizontal;
        std::vector<float> out;
        std::vector<std::pair<float, const float*>> taps;
        for (int strip = from; strip < to; ++strip) {
            const int c0 = strip * stripPixels, c1 = std::min(w, c0 + stripPixels);
            const int m0 = std::max(0, c0 - radius), m1 = std::min(w, c1 + radius);
            src.colRange(m0, m1).convertTo(wide, CV_32F);
            // The margin's columns see an isolated border; only the strip's
            // own columns, whose taps all lie inside, are kept.
            cv::sepFilter2D(wide, horizontal, CV_32F, kernel, one, cv::Point(-1, -1), 0,
                            cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
            const int n = c1 - c0, skip = c0 - m0;
            out.resize(size_t(n));
            cv::Mat outRow(1, n, CV_32F, out.data());
            for (int r = 0; r < h; ++r) {
                taps.clear();
                for (int k = -radius; k <= radius; ++k)
                    taps.emplace_back(kv[k + radius], horizontal.ptr<float>(std::clamp(r + k, 0, h - 1)) + skip);
                sumTaps(taps, out.data(), n);
                cv::Mat target = dst.row(r).colRange(c0, c1);
                outRow.convertTo(target, CV_16F);
            }
        }
    }, 1);
    return dst;
}

} // namespace

LuminanceDetail::LuminanceDetail(cv::Mat luminance, double sharpness, double radius)
    : blurred_(std::move(luminance)), k_(float(finiteOr(sharpness, 0.0))) {
    const double sigma = std::clamp(finiteOr(radius, 0.0), 0.0, 1.0e4);
    if (blurred_.type() == CV_16F) {
        // A pass that hands over the luminance in half floats (a full-size
        // export: half the plane) gets the blur without a float copy while
        // the blur is narrow enough for strips.
        if (sigma >= 0.05 && sigma < kDirectSigmaLimit) {
            blurred_ = blurHalfPlane(blurred_, sigma);
            return;
        }
        cv::Mat floats;
        blurred_.convertTo(floats, CV_32F);
        blurred_ = floats;
    }
    // Blurred over itself: the luminance of a row is taken again from the
    // row when the detail is added, so a full-size export holds one plane
    // here instead of two.
    blurMat(blurred_, blurred_, radius, EdgeMode::clamp);
    // Kept in half floats: the detail moves a pixel by a fraction of the
    // difference to its surround, so the surround's rounding (under 2.5e-4)
    // stays far below an 8-bit step, and the last pass of a full-size
    // export holds half the plane.
    cv::Mat half(blurred_.size(), CV_16F);
    parallelForRange(0, blurred_.rows, [&](int from, int to) {
        blurred_.rowRange(from, to).convertTo(half.rowRange(from, to), CV_16F);
    });
    blurred_ = half;
}

KESTO_WIDE_LOOPS void LuminanceDetail::addTo(int r, cv::Vec4f* row, int width) const {
    if (k_ == 0.0f) return;
    thread_local std::vector<float> luminance;
    thread_local std::vector<float> surround;
    luminance.resize(size_t(width));
    surround.resize(size_t(width));
    luminanceRow(row, luminance.data(), width);
    cv::Mat surroundRow(1, width, CV_32F, surround.data());
    blurred_.row(r).colRange(0, width).convertTo(surroundRow, CV_32F);
    const float* a = luminance.data();
    const float* b = surround.data();
    for (int c = 0; c < width; ++c) {
        // The luminance moves by the soft detail; the colour follows as a
        // ratio, towards black when it darkens and towards white when it
        // lightens, so no channel crosses 0 or 1 and the hue stays.
        const float y = a[c], moved = softDetail(y, b[c], k_);
        const bool inside = y >= 0.0f && y <= 1.0f;
        // (At 0 or 1 the luminance cannot move further that way: moved is y.)
        const float down = y > 0.0f ? moved / y : 1.0f, up = y < 1.0f ? (1.0f - moved) / (1.0f - y) : 1.0f;
        const cv::Vec4f p = row[c];
        cv::Vec4f out;
        for (int ch = 0; ch < 3; ++ch) {
            const float ratio = moved < y ? p[ch] * down : 1.0f - (1.0f - p[ch]) * up;
            out[ch] = inside ? ratio : p[ch] + k_ * (y - b[c]);
        }
        out[3] = p[3];
        row[c] = out;
    }
}

Image sharpenLuminance(const Image& image, double sharpness, double radius) {
    if (image.empty()) return {};
    const LuminanceDetail detail(image, sharpness, radius);
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    const int w = image.width();
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            auto* d = reinterpret_cast<cv::Vec4f*>(out.row(r));
            std::copy_n(reinterpret_cast<const cv::Vec4f*>(image.row(r)), w, d);
            detail.addTo(r, d, w);
        }
    });
    return out;
}

Image edges(const Image& image, double intensity) {
    if (image.empty()) return {};
    cv::Mat gx, gy;
    const int border = cv::BORDER_REPLICATE | cv::BORDER_ISOLATED;
    // Sobel weights a unit step by 4; a quarter of it reads as the step height.
    cv::Sobel(image.mat(), gx, CV_32F, 1, 0, 3, 0.25, 0, border);
    cv::Sobel(image.mat(), gy, CV_32F, 0, 1, 3, 0.25, 0, border);
    const float k = float(finiteOr(intensity, 0.0));
    const PixelRect e = image.extent();
    Image out(e.width, e.height, e.x, e.y);
    parallelForRange(0, e.height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const auto* a = gx.ptr<cv::Vec4f>(r);
            const auto* b = gy.ptr<cv::Vec4f>(r);
            auto* d = reinterpret_cast<cv::Vec4f*>(out.row(r));
            for (int c = 0; c < e.width; ++c) {
                for (int ch = 0; ch < 3; ++ch) d[c][ch] = k * std::sqrt(a[c][ch] * a[c][ch] + b[c][ch] * b[c][ch]);
                d[c][3] = 1.0f;
            }
        }
    });
    return out;
}

struct HighlightShadowRows::State {
    float h = 0, s = 0;
    int width = 0;
    cv::Mat base;                       // encoded luminance of the source
    cv::Mat smooth;                     // the smoothed base, for small radii
    std::optional<LowLevelRows> wide;   // or the pyramid that gives it a row at a time
};

// The tone change is decided on a perceptual (sRGB-encoded) luminance base,
// smoothed over the neighbourhood; the pixel's own detail on top of the base
// is carried over unchanged, and the colour keeps its ratios.
void HighlightShadowRows::baseRow(const cv::Vec4f* row, float* base, int width) {
    for (int c = 0; c < width; ++c) base[c] = luminanceOf(row[c]);
    srgbEncodeValues(base, width);
}

namespace {
bool leavesUnchanged(double highlightAmount, double shadowAmount) {
    return 1.0f - float(std::clamp(finiteOr(highlightAmount, 1.0), 0.0, 1.0)) == 0.0f &&
           float(std::clamp(finiteOr(shadowAmount, 0.0), -1.0, 1.0)) == 0.0f;
}

cv::Mat toneBase(const Image& image, double highlightAmount, double shadowAmount) {
    if (image.empty() || leavesUnchanged(highlightAmount, shadowAmount)) return {};
    const int w = image.width();
    cv::Mat base(image.height(), w, CV_32F);
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r)
            HighlightShadowRows::baseRow(reinterpret_cast<const cv::Vec4f*>(image.row(r)), base.ptr<float>(r), w);
    });
    return base;
}
} // namespace

HighlightShadowRows::HighlightShadowRows(const Image& image, double highlightAmount, double shadowAmount,
                                         double radius)
    : HighlightShadowRows(toneBase(image, highlightAmount, shadowAmount), highlightAmount, shadowAmount, radius) {
    width_ = image.width();
}

std::shared_ptr<HighlightShadowRows::State> HighlightShadowRows::stateFor(cv::Mat base, double highlightAmount,
                                                                         double shadowAmount) {
    if (base.empty()) return nullptr;
    const float h = 1.0f - float(std::clamp(finiteOr(highlightAmount, 1.0), 0.0, 1.0));
    const float s = float(std::clamp(finiteOr(shadowAmount, 0.0), -1.0, 1.0));
    if (h == 0.0f && s == 0.0f) return nullptr;
    auto state = std::make_shared<State>();
    state->h = h;
    state->s = s;
    state->width = base.cols;
    state->base = std::move(base);
    return state;
}

HighlightShadowRows::HighlightShadowRows(cv::Mat base, double highlightAmount, double shadowAmount, double radius)
    : width_(base.cols) {
    auto state = stateFor(std::move(base), highlightAmount, shadowAmount);
    if (!state) return;
    const int w = state->width;
    const cv::Mat& luma = state->base;
    const double sigma = std::clamp(finiteOr(radius, 0.0), 0.0, 1.0e4);
    if (sigma >= kDirectSigmaLimit) {
        // The wide blur comes back from the pyramid a row at a time as rows
        // are finished: the smoothed base never exists whole.
        const BlurredLowLevel level = blurredLowLevel(luma, sigma, EdgeMode::clamp);
        state->wide.emplace(level.low, w, luma.rows, level.f, level.pad);
    } else {
        blurMat(luma, state->smooth, radius, EdgeMode::clamp);
    }
    state_ = std::move(state);
}

HighlightShadowRows::HighlightShadowRows(cv::Mat base, cv::Mat smooth, double highlightAmount, double shadowAmount)
    : width_(base.cols) {
    if (smooth.size() != base.size()) return;
    auto state = stateFor(std::move(base), highlightAmount, shadowAmount);
    if (!state) return;
    state->smooth = std::move(smooth);
    state_ = std::move(state);
}

struct SmoothedBaseRows::State {
    State(int width, int height, const PyramidShape& shape)
        : gather(width, height, 1, shape.f, shape.pad, EdgeMode::clamp), shape(shape), width(width),
          height(height) {}
    LowLevelGather gather;
    PyramidShape shape;
    int width, height;
    std::optional<LowLevelRows> rows;
};

bool SmoothedBaseRows::wide(double radius) {
    return std::clamp(finiteOr(radius, 0.0), 0.0, 1.0e4) >= kDirectSigmaLimit;
}

SmoothedBaseRows::SmoothedBaseRows(int width, int height, double radius)
    : state_(std::make_shared<State>(width, height, pyramidShape(std::clamp(finiteOr(radius, 0.0), 0.0, 1.0e4)))) {}

int SmoothedBaseRows::rowAlignment() const { return state_->shape.f; }

size_t SmoothedBaseRows::scratchSize() const { return size_t(state_->width) * 2; }

void SmoothedBaseRows::gather(int r, const cv::Vec4f* row, float* scratch) {
    float* base = scratch + state_->width;
    HighlightShadowRows::baseRow(row, base, state_->width);
    state_->gather.add(r, base, scratch);
}

void SmoothedBaseRows::finish() {
    State& st = *state_;
    // The blurred low level of blurredLowLevel, and its rows as the
    // operator on the whole picture reads them.
    cv::Mat low = st.gather.finish();
    blurDirect(low, low, st.shape.lowSigma, EdgeMode::clamp);
    st.rows.emplace(low, st.width, st.height, st.shape.f, st.shape.pad);
}

cv::Mat SmoothedBaseRows::rows(int top, int count) const {
    const State& st = *state_;
    cv::Mat out(std::max(count, 0), st.width, CV_32F);
    if (!st.rows || count <= 0) return out;
    parallelForRange(0, count, [&](int from, int to) {
        std::vector<float> line(st.rows->lineSize());
        for (int r = from; r < to; ++r) st.rows->row(top + r, line.data(), out.ptr<float>(r));
    });
    return out;
}

KESTO_WIDE_LOOPS void HighlightShadowRows::finish(int r, const cv::Vec4f* src, cv::Vec4f* d) const {
    if (!state_) {
        if (d != src) std::copy_n(src, width_, d);
        return;
    }
    const State& st = *state_;
    const int w = st.width;
    const float h = st.h, s = st.s;
    thread_local std::vector<float> shifted, line, smoothRow;
    shifted.resize(size_t(w));
    const float* bp;
    if (st.wide) {
        line.resize(st.wide->lineSize());
        smoothRow.resize(st.wide->rowSize());
        st.wide->row(r, line.data(), smoothRow.data());
        bp = smoothRow.data();
    } else {
        bp = st.smooth.ptr<float>(r);
    }
    const float* lp = st.base.ptr<float>(r);
    // The new luminance of every pixel of the row, then back to linear in one go.
    for (int c = 0; c < w; ++c) {
        const float b = std::clamp(bp[c], 0.0f, 1.0f);
        // Shadows: a bump peaking at a third of the range, zero at black and
        // white. Highlights: grows towards white. Both keep the tone curve
        // rising for every allowed amount.
        const float shift = s * 1.6f * b * (1 - b) * (1 - b) - h * 0.9f * b * b * (1 - 0.6f * b);
        shifted[size_t(c)] = lp[c] + shift;
    }
    srgbDecodeValues(shifted.data(), w);
    for (int c = 0; c < w; ++c) {
        const cv::Vec4f p = src[c];
        const float y0 = luminanceOf(p);
        const float y1 = shifted[size_t(c)];
        if (y0 > 1e-5f) {
            const float k = std::max(y1, 0.0f) / y0;
            d[c] = {p[0] * k, p[1] * k, p[2] * k, p[3]};
        } else {
            const float add = y1 - y0;
            d[c] = {p[0] + add, p[1] + add, p[2] + add, p[3]};
        }
    }
}

void highlightShadowAdjustInPlace(Image& image, double highlightAmount, double shadowAmount, double radius) {
    const HighlightShadowRows rows(image, highlightAmount, shadowAmount, radius);
    if (rows.leavesUnchanged()) return;
    // Shared pixels are read and the result goes to a new image: no copy first.
    const int w = image.width();
    Image target = image.isUnique() ? image : Image(w, image.height(), image.extent().x, image.extent().y);
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r)
            rows.finish(r, reinterpret_cast<const cv::Vec4f*>(std::as_const(image).row(r)),
                        reinterpret_cast<cv::Vec4f*>(target.row(r)));
    });
    image = target;
}

Image highlightShadowAdjust(const Image& image, double highlightAmount, double shadowAmount, double radius) {
    if (image.empty()) return {};
    Image out = image.clone();
    highlightShadowAdjustInPlace(out, highlightAmount, shadowAmount, radius);
    return out;
}

Image maskedVariableBlur(const Image& image, const Image& mask, double radius) {
    if (image.empty()) return {};
    radius = std::clamp(finiteOr(radius, 0.0), 0.0, 1.0e4);
    const PixelRect e = image.extent();
    if (radius < 0.05) return image.clone();
    // Levels at sigma 0 and radius·2^(k−levels) for k = 1...levels, so
    // neighbouring levels differ by a factor 2 and the finest is about a
    // pixel. A pixel's blur sits at level position t (linear in the mask
    // value m up to the first level, logarithmic beyond) and takes tent
    // weights of the two levels around t.
    const int levels = std::clamp(1 + int(std::ceil(std::log2(std::max(radius, 1.0)))), 1, 10);
    cv::Mat t(e.height, e.width, CV_32F);
    const float first = float(std::ldexp(1.0, 1 - levels));
    // One pass sets t and starts the sum with the sharp image's share.
    Image out(e.width, e.height, e.x, e.y);
    parallelForRange(0, e.height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const RowView mv = rowView(mask, image.yForRow(r)); // 0 outside the mask
            float* d = t.ptr<float>(r);
            const auto* s = reinterpret_cast<const cv::Vec4f*>(image.row(r));
            auto* o = reinterpret_cast<cv::Vec4f*>(out.row(r));
            for (int c = 0; c < e.width; ++c) {
                float v = mv.at(e.x + c)[0];
                v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
                d[c] = v <= first ? v / first : float(levels) + std::log2(v);
                o[c] = s[c] * std::max(0.0f, 1.0f - d[c]);
            }
        }
    });
    // Levels whose tent touches no pixel's t are never built.
    float tMax = 0.0f;
    for (int r = 0; r < e.height; ++r) {
        const float* tp = t.ptr<float>(r);
        for (int c = 0; c < e.width; ++c) tMax = std::max(tMax, tp[c]);
    }
    // Adds level k with its tent weight to out over columns [c0, c1) of row
    // r; `level` points at column c0.
    auto accumulate = [&](int r, int c0, int c1, const cv::Vec4f* level, int k) {
        const float* tp = t.ptr<float>(r);
        auto* d = reinterpret_cast<cv::Vec4f*>(out.row(r));
        for (int c = c0; c < c1; ++c) {
            const float wgt = 1.0f - std::abs(tp[c] - float(k));
            if (wgt > 0.0f) d[c] += level[c - c0] * wgt;
        }
    };
    // No level is ever held at full size: small ones stream out of the
    // strip-wise blur, big ones out of the pyramid's upsampling.
    for (int k = 1; k <= levels && float(k) - 1.0f < tMax; ++k) {
        const double sigma = radius * std::ldexp(1.0, k - levels);
        if (sigma < kDirectSigmaLimit) {
            blurDirectStrips(image.mat(), sigma, EdgeMode::clamp, [&](int r, int c0, int c1, const float* v) {
                accumulate(r, c0, c1, reinterpret_cast<const cv::Vec4f*>(v), k);
            });
        } else {
            const BlurredLowLevel low = blurredLowLevel(image.mat(), sigma, EdgeMode::clamp);
            upsampleRows(low.low, e.width, e.height, low.f, low.pad, [&](int r, const float* row) {
                accumulate(r, 0, e.width, reinterpret_cast<const cv::Vec4f*>(row), k);
            });
        }
    }
    return out;
}

void gaussianBlurInPlace(Plane& plane, double sigma, EdgeMode edges) {
    if (!plane.values.empty()) blurMat(plane.values, plane.values, sigma, edges);
}

namespace {

// e^x for x <= 0 to about one part in ten million: 2^(x log2 e) split into
// a whole power of two, set in the exponent bits, and a polynomial for the
// rest. Plain multiplies and adds, so the wide and the narrow build of a
// loop that calls it give the same floats.
inline float expNonPositive(float x) {
    const float t = std::max(x, -87.0f) * 1.44269504088896341f;
    constexpr float roundingBias = 12582912.0f; // 1.5 × 2^23: adding it rounds to a whole number
    const float n = (t + roundingBias) - roundingBias;
    const float f = t - n; // −0.5 ... 0.5
    float p = 1.535336188319500e-4f;
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    p = p * f + 1.0f;
    return p * std::bit_cast<float>(uint32_t(int32_t(n) + 127) << 23);
}

// The weight of each pixel of a run towards its neighbour at `offset`, and of
// that neighbour towards it: the spatial weight times the Gaussian of their
// difference. A NaN on either side makes the difference 0 (whether the
// neighbour takes part at all is decided where the weight is used).
KESTO_WIDE_LOOPS void pairWeights(const float* centre, const float* neighbour, float* out, int n, float spatial,
                                  float colourCoeff) {
    for (int x = 0; x < n; ++x) {
        float d = neighbour[x] - centre[x];
        d = d == d ? d : 0.0f;
        out[x] = spatial * expNonPositive(d * d * colourCoeff);
    }
}

// Eight floats, which the compiler keeps in one AVX register (two SSE ones in
// the narrow build); the lanes do the scalar arithmetic.
typedef float Floats8 __attribute__((vector_size(32)));

// One neighbour's term for eight pixels (from v and w): sum += v·w and
// wsum += w, where a NaN neighbour weighs nothing. (Pointers and references
// only: a vector passed by value would change with the build's instruction set.)
inline void bilateralAdd8(const float* v, const Floats8& weight, Floats8& sum, Floats8& wsum) {
    Floats8 value;
    std::memcpy(&value, v, sizeof value);
    const Floats8 zero = {};
    const auto valid = value == value;
    const Floats8 w = valid ? weight : zero;
    wsum += w;
    sum += (valid ? value : zero) * w;
}

inline void bilateralAdd8(const float* v, const float* weight, Floats8& sum, Floats8& wsum) {
    Floats8 w;
    std::memcpy(&w, weight, sizeof w);
    bilateralAdd8(v, w, sum, wsum);
}

inline void bilateralAdd(float v, float weight, float& sum, float& wsum) {
    const bool valid = v == v;
    const float w = valid ? weight : 0.0f;
    wsum += w;
    sum += (valid ? v : 0.0f) * w;
}

// A run of output pixels: each adds up its neighbours in the window's order
// (neighbour k at neighbours[k], weighed by weights[k]; the pixel itself,
// neighbour `middle`, by selfWeight) and divides. Eight pixels at a time keep
// their sums in registers across the whole window instead of going back to
// memory for every neighbour.
KESTO_WIDE_LOOPS void bilateralRun(const float* const* neighbours, const float* const* weights, int count, int middle,
                                   float selfWeight, float* out, int n) {
    const Floats8 self = {selfWeight, selfWeight, selfWeight, selfWeight,
                          selfWeight, selfWeight, selfWeight, selfWeight};
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        Floats8 sum = {}, wsum = {};
        for (int k = 0; k < middle; ++k) bilateralAdd8(neighbours[k] + x, weights[k] + x, sum, wsum);
        bilateralAdd8(neighbours[middle] + x, self, sum, wsum);
        for (int k = middle + 1; k < count; ++k) bilateralAdd8(neighbours[k] + x, weights[k] + x, sum, wsum);
        const Floats8 ratio = sum / wsum;
        std::memcpy(out + x, &ratio, sizeof ratio);
    }
    for (; x < n; ++x) {
        float sum = 0.0f, wsum = 0.0f;
        for (int k = 0; k < count; ++k)
            bilateralAdd(neighbours[k][x], k == middle ? selfWeight : weights[k][x], sum, wsum);
        out[x] = sum / wsum;
    }
}

} // namespace

void bilateralSmooth(const cv::Mat& src, cv::Mat& dst, double sigmaColour, double sigmaSpace) {
    bilateralSmoothRows(src, 0, src.rows, dst, sigmaColour, sigmaSpace);
}

// The window is symmetric and a pair's weight is the same seen from either
// pixel, so each pair's weight is worked out once: row by row, the weights
// towards the neighbours that come later (below, or to the right on the same
// row) are kept for the rows the window spans, and the neighbours that come
// earlier read them where that neighbour's row kept them. Each pixel still
// adds its neighbours up in the window's order, so the sums are the same to
// the bit as weighing every neighbour anew.
void bilateralSmoothRows(const cv::Mat& src, int first, int count, cv::Mat& dst, double sigmaColour,
                         double sigmaSpace) {
    CV_Assert(src.type() == CV_32F && first >= 0 && count >= 0 && first + count <= src.rows);
    if (sigmaColour <= 0) sigmaColour = 1;
    if (sigmaSpace <= 0) sigmaSpace = 1;
    const int radius = std::max(1, cvRound(sigmaSpace * 1.5));
    if (count == 0 || src.cols == 0) {
        dst.create(count, src.cols, CV_32F);
        return;
    }
    // The rows the window reaches from the wanted ones, edges repeated
    // outwards: as many rows as it reaches, and twice as many columns, since
    // the weights kept for a run span its window's width on both sides.
    const int top = std::max(0, first - radius), bottom = std::min(src.rows, first + count + radius);
    const int pad = 2 * radius;
    cv::Mat padded;
    cv::copyMakeBorder(src.rowRange(top, bottom), padded, radius - (first - top), radius - (bottom - first - count),
                       pad, pad, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    dst.create(count, src.cols, CV_32F); // after the copy: dst may be src
    const double spaceCoeff = -0.5 / (sigmaSpace * sigmaSpace);
    const auto colourCoeff = float(-0.5 / (sigmaColour * sigmaColour));
    const ptrdiff_t pitch = ptrdiff_t(padded.step / sizeof(float));
    struct Neighbour {
        int dy, dx;
        float spatial;
    };
    std::vector<Neighbour> window;
    for (int i = -radius; i <= radius; ++i)
        for (int j = -radius; j <= radius; ++j) {
            const double r = std::sqrt(double(i) * i + double(j) * j);
            if (r > radius) continue;
            window.push_back({i, j, float(std::exp(r * r * spaceCoeff))});
        }
    // The window in order is symmetric about its middle: neighbour k and
    // neighbour last − k lie opposite each other at the same distance.
    const int middle = int(window.size()) / 2, later = int(window.size()) - middle - 1;
    const float selfWeight = window[size_t(middle)].spatial * expNonPositive(0.0f);

    // Runs short enough that their sums and kept weights stay in the cache.
    constexpr int run = 512;
    const int span = run + 2 * radius; // a run's pixels and the window's reach on both sides
    const int keptRows = radius + 1;
    std::vector<float> kept(size_t(keptRows) * size_t(later) * size_t(span));
    auto keptRow = [&](int row, int k) { // weights of padded row `row` towards later neighbour k
        return kept.data() + (size_t(row % keptRows) * size_t(later) + size_t(k)) * size_t(span);
    };
    std::vector<const float*> neighbours(window.size()), weights(window.size());
    for (int x0 = 0; x0 < src.cols; x0 += run) {
        const int n = std::min(run, src.cols - x0);
        const int width = n + 2 * radius;
        // Row `row` of the padded rows: the weights of its pixels from
        // radius columns left of the run to radius columns right of it.
        auto weigh = [&](int row) {
            const float* centre = padded.ptr<float>(row) + pad + x0 - radius;
            for (int k = 0; k < later; ++k) {
                const Neighbour& b = window[size_t(middle + 1 + k)];
                pairWeights(centre, centre + b.dy * pitch + b.dx, keptRow(row, k), width, b.spatial, colourCoeff);
            }
        };
        for (int row = 0; row < radius; ++row) weigh(row);
        for (int y = 0; y < count; ++y) {
            const int row = y + radius; // the output row's row in `padded`
            weigh(row);
            const float* centre = padded.ptr<float>(row) + pad + x0;
            for (int k = 0; k < int(window.size()); ++k) {
                const Neighbour& b = window[size_t(k)];
                neighbours[size_t(k)] = centre + b.dy * pitch + b.dx;
                if (k < middle) {
                    // The pair as the neighbour's row kept it, seen from the
                    // neighbour: towards the opposite of this offset.
                    weights[size_t(k)] = keptRow(row + b.dy, middle - 1 - k) + radius + b.dx;
                } else if (k == middle) {
                    weights[size_t(k)] = nullptr;
                } else {
                    weights[size_t(k)] = keptRow(row, k - middle - 1) + radius;
                }
            }
            bilateralRun(neighbours.data(), weights.data(), int(window.size()), middle, selfWeight,
                         dst.ptr<float>(y) + x0, n);
        }
    }
}

} // namespace kesto
