/*
 * Colour maths, blends, reductions and conversions over float RGBA images, each done as a pass
 * over rows split into ranges that may run in parallel. Parameters are checked or clamped once,
 * ahead of the pass, so the inner loops work with plain values. Operations that change pixels come
 * in pairs: the single-image ones write straight into a new image, while the two-image ones clone
 * the image that sets the output's extent and run the in-place form on the clone. Two images are
 * matched by extent coordinates, not by row index. Range workers write only to their own rows; the
 * min/max reduction, which has a shared result, merges under a lock.
 */
#include "KestoCore/image/ImagePixelMath.h"

#include "KestoCore/base/Vectorise.h"
#include "KestoCore/image/ImageOpsInternal.h"
#include "KestoCore/image/TablePairs.h"
#include "KestoCore/image/Transfer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace kesto {

using namespace imageops;

// ---------------------------------------------------------------- per pixel

ColorMatrix ColorMatrix::scaleRGB(float k) {
    ColorMatrix m;
    m.r = {k, 0, 0, 0};
    m.g = {0, k, 0, 0};
    m.b = {0, 0, k, 0};
    return m;
}

namespace {

// A non-finite entry (a broken gain upstream) falls back to the identity's
// entry instead of poisoning every pixel.
ColorMatrix sanitized(const ColorMatrix& in) {
    ColorMatrix m = in;
    const ColorMatrix identity;
    // Both tables must list the rows in the same order, since an entry is replaced by the one at
    // the same position. A NaN in r[0] becomes 1, one in r[1] or in bias becomes 0, and the finite
    // entries around it are kept.
    cv::Vec4f* rows[] = {&m.r, &m.g, &m.b, &m.a, &m.bias};
    const cv::Vec4f* neutral[] = {&identity.r, &identity.g, &identity.b, &identity.a, &identity.bias};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite((*rows[i])[j])) (*rows[i])[j] = (*neutral[i])[j];
    return m;
}

} // namespace

void colorMatrixInPlace(Image& image, const ColorMatrix& matrix) {
    // The matrix is repaired once, before the pass, and the workers share the repaired copy
    // read-only.
    const ColorMatrix m = sanitized(matrix);
    mapPixels(image, [&](cv::Vec4f& p) { p = m(p); });
}

Image colorMatrix(const Image& image, const ColorMatrix& matrix) {
    const ColorMatrix m = sanitized(matrix);
    return mappedPixels(image, [&](const cv::Vec4f& p) { return m(p); });
}

void colorClampInPlace(Image& image, cv::Vec4f lo, cv::Vec4f hi) {
    mapPixels(image, [&](cv::Vec4f& p) {
        // The upper bound is applied last, so it wins where lo exceeds hi. A NaN component fails
        // both comparisons and stays NaN.
        for (int i = 0; i < 4; ++i) p[i] = std::min(std::max(p[i], lo[i]), hi[i]);
    });
}

Image colorClamp(const Image& image, cv::Vec4f lo, cv::Vec4f hi) {
    return mappedPixels(image, [&](const cv::Vec4f& s) {
        cv::Vec4f p;
        for (int i = 0; i < 4; ++i) p[i] = std::min(std::max(s[i], lo[i]), hi[i]);
        return p;
    });
}

void colorInvertInPlace(Image& image) {
    mapPixels(image, [](cv::Vec4f& p) { p = {1 - p[0], 1 - p[1], 1 - p[2], p[3]}; });
}

Image colorInvert(const Image& image) {
    return mappedPixels(image, [](const cv::Vec4f& p) { return cv::Vec4f(1 - p[0], 1 - p[1], 1 - p[2], p[3]); });
}

void exposureAdjustInPlace(Image& image, double ev) {
    // NaN and infinite ev count as 0, which gives a gain of 1. The clamp to ±64 keeps 2^ev finite
    // and above zero as a float; ev = -1 gives 0.5.
    const float k = float(std::exp2(std::clamp(finiteOr(ev, 0.0), -64.0, 64.0)));
    // A gain of 1 would rewrite the same values, so the pass is skipped. The copying form has no
    // such exit because it must still produce a new image.
    if (k == 1.0f) return;
    mapPixels(image, [k](cv::Vec4f& p) { p = {p[0] * k, p[1] * k, p[2] * k, p[3]}; });
}

Image exposureAdjust(const Image& image, double ev) {
    const float k = float(std::exp2(std::clamp(finiteOr(ev, 0.0), -64.0, 64.0)));
    return mappedPixels(image, [k](const cv::Vec4f& p) { return cv::Vec4f(p[0] * k, p[1] * k, p[2] * k, p[3]); });
}

void colorCubeInPlace(Image& image, const float* cube, int size) {
    const ColorCubeLookup lookup(cube, size);
    if (!lookup.isValid()) return;
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            auto* p = reinterpret_cast<cv::Vec4f*>(image.row(r));
            // Source and destination are the same row, which the lookup's row form permits.
            lookup.row(p, p, image.width());
        }
    });
}

Image colorCube(const Image& image, const float* cube, int size) {
    const ColorCubeLookup lookup(cube, size);
    // Without a usable cube the caller still gets an image of its own with the colours unchanged.
    if (!lookup.isValid()) return image.clone();
    const PixelRect e = image.extent();
    Image out(e.width, e.height, e.x, e.y);
    parallelForRange(0, e.height, [&](int from, int to) {
        for (int r = from; r < to; ++r)
            lookup.row(reinterpret_cast<const cv::Vec4f*>(image.row(r)), reinterpret_cast<cv::Vec4f*>(out.row(r)),
                       e.width);
    });
    return out;
}

// ------------------------------------------------------------ two images

namespace {
// The mode is a template argument, so it is a constant inside the pixel loop. Where input does not
// reach, the pass supplies a clear pixel; its alpha of 0 makes blendPixel return early and the
// background stays as it was.
template <BlendMode mode>
void blendInPlaceAs(const Image& input, Image& background) {
    mapPixelsWith(background, input, [](cv::Vec4f& b, const cv::Vec4f& s) { blendPixel(mode, b, s); });
}
} // namespace

// A mode needs a case both here and in blendChannel; a value with no case here leaves the
// background untouched.
void blendInPlace(BlendMode mode, const Image& input, Image& background) {
    // One loop per mode, each compiled to its own formula.
    switch (mode) {
    case BlendMode::multiply: return blendInPlaceAs<BlendMode::multiply>(input, background);
    case BlendMode::linearDodge: return blendInPlaceAs<BlendMode::linearDodge>(input, background);
    case BlendMode::subtract: return blendInPlaceAs<BlendMode::subtract>(input, background);
    case BlendMode::divide: return blendInPlaceAs<BlendMode::divide>(input, background);
    case BlendMode::overlay: return blendInPlaceAs<BlendMode::overlay>(input, background);
    case BlendMode::sourceOver: return blendInPlaceAs<BlendMode::sourceOver>(input, background);
    }
}

Image blend(BlendMode mode, const Image& input, const Image& background) {
    Image out = background.clone();
    blendInPlace(mode, input, out);
    return out;
}

// Alpha is mixed like the colours, and target counts as transparent outside its extent, so input
// fades out there: at t = 0.25 an opaque pixel with red 0.8 becomes red 0.6, alpha 0.75. A
// non-finite t counts as 0 and changes nothing.
void dissolveInPlace(Image& input, const Image& target, double t) {
    const float k = float(std::clamp(finiteOr(t, 0.0), 0.0, 1.0));
    if (k == 0.0f) return;
    mapPixelsWith(input, target, [k](cv::Vec4f& p, const cv::Vec4f& q) { p += (q - p) * k; });
}

Image dissolve(const Image& input, const Image& target, double t) {
    Image out = input.clone();
    dissolveInPlace(out, target, t);
    return out;
}

void blendWithMaskInPlace(const Image& input, Image& background, const Image& mask) {
    const PixelRect e = background.extent();
    parallelForRange(0, e.height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const int y = background.yForRow(r);
            // Both views are looked up by extent row, so the three images may have different
            // origins and sizes. A row that input lacks reads as transparent, and the background
            // then fades towards clear by the mask's weight.
            const RowView in = rowView(input, y), m = rowView(mask, y);
            if (!m.base) continue; // mask 0 on the whole row
            auto* b = reinterpret_cast<cv::Vec4f*>(background.row(r));
            for (int c = 0; c < e.width; ++c) {
                const int x = e.x + c;
                float k = m.at(x)[0];
                // Written as comparisons so that a NaN in the mask ends up as 0 and keeps the
                // background.
                k = k > 0.0f ? (k < 1.0f ? k : 1.0f) : 0.0f;
                if (k == 0.0f) continue;
                // A step from background towards input: 0.2 under 1.0 with k = 0.25 gives 0.2 +
                // 0.8 · 0.25 = 0.4.
                b[c] += (in.at(x) - b[c]) * k;
            }
        }
    });
}

Image blendWithMask(const Image& input, const Image& background, const Image& mask) {
    Image out = background.clone();
    blendWithMaskInPlace(input, out, mask);
    return out;
}

// ------------------------------------------------------------ reductions

MinMax areaMinMax(const Image& image, const PixelRect& area) {
    MinMax result;
    const Image part = image.cropped(area);
    if (part.empty()) return result;
    const float inf = std::numeric_limits<float>::infinity();
    // Starting from inverted infinities lets the first number seen set both bounds, and leaves lo
    // above hi in a channel that had none.
    cv::Vec4f lo(inf, inf, inf, inf), hi(-inf, -inf, -inf, -inf);
    std::mutex lock;
    const int w = part.width();
    parallelForRange(0, part.height(), [&](int from, int to) {
        // Each range gathers its own bounds and takes the lock once at its end, so the pixel loop
        // runs without locking. Minimum and maximum do not depend on the order in which ranges
        // merge.
        cv::Vec4f l(inf, inf, inf, inf), h(-inf, -inf, -inf, -inf);
        for (int r = from; r < to; ++r) {
            const auto* p = reinterpret_cast<const cv::Vec4f*>(part.row(r));
            for (int c = 0; c < w; ++c)
                for (int ch = 0; ch < 4; ++ch) {
                    const float v = p[c][ch];
                    if (v < l[ch]) l[ch] = v; // NaN never compares
                    if (v > h[ch]) h[ch] = v;
                }
        }
        std::lock_guard guard(lock);
        for (int ch = 0; ch < 4; ++ch) lo[ch] = std::min(lo[ch], l[ch]), hi[ch] = std::max(hi[ch], h[ch]);
    });
    for (int ch = 0; ch < 4; ++ch) {
        if (lo[ch] > hi[ch]) continue; // only NaN in this channel: stays 0
        result.min[ch] = lo[ch];
        result.max[ch] = hi[ch];
        // One channel holding a number is enough for found; a channel of NaN beside it still
        // reports 0 for both bounds.
        result.found = true;
    }
    return result;
}

MinMax areaMinMax(const Image& image) { return areaMinMax(image, image.extent()); }

cv::Mat luminanceMat(const Image& image) {
    // The matrix is indexed from 0, so the extent's origin is not carried over: row r here is
    // image row r.
    cv::Mat y(image.height(), image.width(), CV_32F);
    const int w = image.width();
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r)
            luminanceRow(reinterpret_cast<const cv::Vec4f*>(image.row(r)), y.ptr<float>(r), w);
    });
    return y;
}

// Alpha plays no part, and the colours are weighted as stored: (0.5, 1, 0) gives 0.1063 + 0.7152 =
// 0.8215.
KESTO_WIDE_LOOPS void luminanceRow(const cv::Vec4f* row, float* y, int width) {
    for (int c = 0; c < width; ++c) y[c] = luminanceOf(row[c]);
}

// ------------------------------------------------------------ conversion

namespace {

// Code is the integer type of the output and fixes both the matrix depth and the largest code. An
// empty image or an unsupported channel count returns an empty matrix.
template <class Code>
cv::Mat toMatCodes(const Image& image, int channels, Encoding encoding) {
    if (image.empty() || (channels != 1 && channels != 3 && channels != 4)) return {};
    constexpr bool eight = sizeof(Code) == 1;
    constexpr float codeMax = eight ? 255.0f : 65535.0f;
    cv::Mat out(image.height(), image.width(), CV_MAKETYPE(eight ? CV_8U : CV_16U, channels));
    const int w = image.width();
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            Code* d = out.ptr<Code>(r);
            if (encoding == Encoding::srgb) {
                // The choice has to be made at compile time: d points to 8-bit or 16-bit codes,
                // and each encoder is meant for one of them.
                if constexpr (eight) srgbEncodeRow8(image.row(r), d, channels, w);
                else srgbEncodeRow16(image.row(r), d, channels, w);
                continue;
            }
            const float* s = image.row(r);
            // The source advances by four floats a pixel whatever the output's channel count, so
            // one channel takes red and three leave alpha out.
            for (int c = 0; c < w; ++c, s += 4, d += channels)
                for (int ch = 0; ch < channels; ++ch) {
                    const float v = s[ch] > 0.0f ? (s[ch] < 1.0f ? s[ch] : 1.0f) : 0.0f;
                    // Adding 0.5 before truncation rounds to the nearest code: 0.5 in 8 bits is
                    // 127.5 + 0.5 = 128. The value is at most 1, so the sum stays below 255.5 or
                    // 65535.5 inclusive and cannot wrap round.
                    d[ch] = Code(v * codeMax + 0.5f);
                }
        }
    });
    return out;
}

} // namespace

cv::Mat toMat8(const Image& image, int channels, Encoding encoding) {
    return toMatCodes<uint8_t>(image, channels, encoding);
}

cv::Mat toMat16(const Image& image, int channels, Encoding encoding) {
    return toMatCodes<uint16_t>(image, channels, encoding);
}

Image imageFromMat(const cv::Mat& mat, Encoding encoding, int x, int y) {
    const int cn = mat.channels();
    if (mat.empty() || (cn != 1 && cn != 3 && cn != 4)) return {};
    // Linear input needs no curve, so the result is returned just as fromMat builds it, without
    // the clone made further down.
    if (encoding == Encoding::linear) return Image::fromMat(mat, x, y);
    const int depth = mat.depth();
    // Integer codes are decoded row by row directly into the new image. Other depths become a
    // float image first and are then decoded in place.
    if (depth == CV_8U || depth == CV_16U) {
        Image out(mat.cols, mat.rows, x, y);
        parallelForRange(0, mat.rows, [&](int from, int to) {
            for (int r = from; r < to; ++r) {
                if (depth == CV_8U) srgbDecodeRow8(mat.ptr<uint8_t>(r), cn, out.row(r), mat.cols);
                else srgbDecodeRow16(mat.ptr<uint16_t>(r), cn, out.row(r), mat.cols);
            }
        });
        return out;
    }
    Image out = Image::fromMat(mat, x, y);
    // Equal data pointers mean that the image shares mat's memory. The clone has to come before
    // the decoding, which overwrites the pixels.
    if (out.mat().data == mat.data) out = out.clone(); // never decode the caller's pixels
    srgbDecodeInPlace(out);
    return out;
}

} // namespace kesto
