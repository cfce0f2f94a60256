#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/image/Transfer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kesto {

// Per-pixel maths, blends of two images, reductions and conversions. The
// rules every image operation follows are stated once, in ImageOps.h.

// ---------------------------------------------------------------- per pixel

// One pass over every pixel: fn(cv::Vec4f& pixel). Chain several per-pixel
// steps inside one fn to save passes over big images.
template <class Fn>
void mapPixels(Image& image, Fn&& fn) {
    const int w = image.width();
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            auto* p = reinterpret_cast<cv::Vec4f*>(image.row(r));
            for (int c = 0; c < w; ++c) fn(p[c]);
        }
    });
}

// Same with the pixel's extent coordinates: fn(cv::Vec4f& pixel, int x, int y).
template <class Fn>
void mapPixelsAt(Image& image, Fn&& fn) {
    const int w = image.width();
    const int x0 = image.extent().x;
    parallelForRange(0, image.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            auto* p = reinterpret_cast<cv::Vec4f*>(image.row(r));
            const int y = image.yForRow(r);
            for (int c = 0; c < w; ++c) fn(p[c], x0 + c, y);
        }
    });
}

// A new image of the same extent with out = fn(const cv::Vec4f& in).
template <class Fn>
Image mappedPixels(const Image& image, Fn&& fn) {
    const PixelRect e = image.extent();
    Image out(e.width, e.height, e.x, e.y);
    parallelForRange(0, e.height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const auto* s = reinterpret_cast<const cv::Vec4f*>(image.row(r));
            auto* d = reinterpret_cast<cv::Vec4f*>(out.row(r));
            for (int c = 0; c < e.width; ++c) d[c] = fn(s[c]);
        }
    });
    return out;
}

// Two images at the same coordinates: fn(cv::Vec4f& pixel, const cv::Vec4f&
// other) over image's extent, with other transparent outside its extent.
template <class Fn>
void mapPixelsWith(Image& image, const Image& other, Fn&& fn);

// CIColorMatrix: out.r = dot(r, in) + bias.r, likewise g, b, a.
struct ColorMatrix {
    cv::Vec4f r{1, 0, 0, 0}, g{0, 1, 0, 0}, b{0, 0, 1, 0}, a{0, 0, 0, 1}, bias{0, 0, 0, 0};

    cv::Vec4f operator()(const cv::Vec4f& p) const {
        return {r.dot(p) + bias[0], g.dot(p) + bias[1], b.dot(p) + bias[2], a.dot(p) + bias[3]};
    }
    // Red, green and blue multiplied by k, alpha kept.
    static ColorMatrix scaleRGB(float k);
};
Image colorMatrix(const Image& image, const ColorMatrix& m);
void colorMatrixInPlace(Image& image, const ColorMatrix& m);

// CIColorClamp: every component clamped to [min, max] of its channel.
Image colorClamp(const Image& image, cv::Vec4f min = {0, 0, 0, 0}, cv::Vec4f max = {1, 1, 1, 1});
void colorClampInPlace(Image& image, cv::Vec4f min = {0, 0, 0, 0}, cv::Vec4f max = {1, 1, 1, 1});

// CIColorInvert: red, green, blue -> 1 - value; alpha kept.
Image colorInvert(const Image& image);
void colorInvertInPlace(Image& image);

// CIExposureAdjust: red, green, blue multiplied by 2^ev (linear light).
Image exposureAdjust(const Image& image, double ev);
void exposureAdjustInPlace(Image& image, double ev);

// CIColorCubeWithColorSpace with sRGB: each colour is sRGB-encoded, clamped
// to 0...1, looked up trilinearly in a size^3 table of RGBA floats (red index
// fastest, then green, then blue; the table's values are sRGB-encoded) and
// decoded back to linear. The table's alpha is ignored and the pixel's alpha
// kept (working images are opaque). A null cube or size < 2 changes nothing.
Image colorCube(const Image& image, const float* cube, int size);
void colorCubeInPlace(Image& image, const float* cube, int size);
// The same lookup for one pixel, to fuse into a mapPixels pass. The cube is
// borrowed, not copied. An invalid cube returns pixels unchanged.
// The grid cell of a colour in a cube of `size` points a side (scale = size −
// 1): per channel the lower index i and the fraction t towards the next one,
// taken in sRGB encoding, components clamped to 0...1 (NaN as 0).
inline void cubeCell(const UnitTransferTables& tables, float scale, int size, const cv::Vec4f& p, int i[3],
                     float t[3]) {
    for (int ch = 0; ch < 3; ++ch) {
        const float x = p[ch] > 0.0f ? (p[ch] < 1.0f ? p[ch] : 1.0f) : 0.0f; // NaN -> 0
        const float v = tables.encodeUnit(x) * scale;
        i[ch] = std::min(int(v), size - 2);
        t[ch] = v - float(i[ch]);
    }
}

// The draft's encoding of a linear component in 0...1: the curve's line at
// the foot; above it 1.055·x^(1/2.4) − 0.055 with x split into 2^e·m, the
// power of 2^e from a table of the ten exponents a value there can have and
// m^(5/12) (m in 1...2) a degree-4 polynomial: within 0.003 of an 8-bit step,
// and no 64-kB table to miss the cache in.
struct DraftEncode {
    static constexpr float foot = 0.0031308f, slope = 12.92f, offset = 0.055f;
    static constexpr float c[5] = {0.41123632730283355f, 0.8288403143027212f, -0.3182664998649316f,
                                   0.08902824190565393f, -0.010827964500281145f};
    // 1.055·2^(5e/12) for e = −9...0.
    static constexpr float scale[10] = {0.07841334491968155f, 0.10466925799846649f, 0.13971669971942902f,
                                        0.18649941682815552f, 0.24894684553146362f, 0.3323041796684265f,
                                        0.44357284903526306f, 0.5920987129211426f,  0.7903569936752319f,
                                        1.0549999475479126f};
    static float unit(float x) {
        if (x <= foot) return x * slope;
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        const int e = int(bits >> 23) - 127;
        const uint32_t mantissa = (bits & 0x7FFFFFu) | 0x3F800000u;
        float m;
        std::memcpy(&m, &mantissa, 4);
        float p = std::fma(c[4], m, c[3]);
        p = std::fma(p, m, c[2]);
        p = std::fma(p, m, c[1]);
        p = std::fma(p, m, c[0]);
        return std::fma(scale[e + 9], p, -offset);
    }
};

// cubeCell with the draft's encoding.
inline void draftCubeCell(float scale, int size, const cv::Vec4f& p, int i[3], float t[3]) {
    for (int ch = 0; ch < 3; ++ch) {
        const float x = p[ch] > 0.0f ? (p[ch] < 1.0f ? p[ch] : 1.0f) : 0.0f; // NaN -> 0
        const float v = DraftEncode::unit(x) * scale;
        i[ch] = std::min(int(v), size - 2);
        t[ch] = v - float(i[ch]);
    }
}

// Channel ch of a trilinear interpolation in the cell whose first corner is
// p000 (RGBA entries; sg and sb the strides to the next green and blue),
// at fractions t. The AVX2 row form does the same arithmetic in the same
// order, so every path gives the same floats.
inline float trilinearChannel(const float* p000, size_t sg, size_t sb, const float t[3], int ch) {
    const float c00 = p000[ch] + t[0] * (p000[4 + ch] - p000[ch]);
    const float c10 = p000[sg + ch] + t[0] * (p000[sg + 4 + ch] - p000[sg + ch]);
    const float c01 = p000[sb + ch] + t[0] * (p000[sb + 4 + ch] - p000[sb + ch]);
    const float c11 = p000[sb + sg + ch] + t[0] * (p000[sb + sg + 4 + ch] - p000[sb + sg + ch]);
    const float c0 = c00 + t[1] * (c10 - c00);
    const float c1 = c01 + t[1] * (c11 - c01);
    return c0 + t[2] * (c1 - c0);
}

// How a cube is looked up. Exact: trilinear, between the eight corners of
// the colour's grid cell, and the sRGB curves from their tables; exports take
// it, and their pixels must not move. Draft, for previews: tetrahedral (the
// cell split along its black-to-white diagonal into six tetrahedra, the four
// corners of the colour's one weighted by its fractions sorted: half the
// table reads and under half the arithmetic), except in the cells where it
// could part from trilinear by more than an 8-bit step (bentCells), and the
// decoding back to linear by a polynomial instead of a table (within 0.02 of
// a step), and the sRGB curves by polynomials (DraftEncode, DraftDecode).
// Both agree at the grid points and are continuous.
enum class CubeLookupMode { exact, draft };

// The draft's decoding of an sRGB-encoded component: the curve's line at
// the foot, above it a degree-5 polynomial fitted to the power segment,
// through fused multiply-adds so that the row form's lanes give the same
// floats. Values outside 0...1 take the exact curve.
struct DraftDecode {
    static constexpr float foot = 0.04045f, slope = 1.0f / 12.92f;
    static constexpr float c[6] = {0.000916992924563939f, 0.03274276534631412f, 0.5194120882153118f,
                                   0.6670628744468641f, -0.30725384274535267f, 0.08722994691957162f};
    static float power(float s) {
        float p = std::fma(c[5], s, c[4]);
        p = std::fma(p, s, c[3]);
        p = std::fma(p, s, c[2]);
        p = std::fma(p, s, c[1]);
        return std::fma(p, s, c[0]);
    }
    static float any(const UnitTransferTables& tables, float s) {
        if (!(s >= 0.0f && s <= 1.0f)) return tables.decodeAny(s);
        return s <= foot ? s * slope : power(s);
    }
};

class ColorCubeLookup {
public:
    // Draft lookups take trilinear in the cells flagged in `bentCells`
    // (ColorCube::bentCells; null: none).
    ColorCubeLookup(const float* cube, int size, CubeLookupMode mode = CubeLookupMode::exact,
                    const uint8_t* bentCells = nullptr)
        : cube_(size >= 2 ? cube : nullptr), size_(size), scale_(float(size - 1)),
          draft_(mode == CubeLookupMode::draft), bent_(bentCells),
          tables_(unitTransferTables()) {}
    bool isValid() const { return cube_ != nullptr; }
    bool draft() const { return draft_; }
    // The colour's grid cell, by the lookup's encoding (cubeCell).
    void cell(const cv::Vec4f& p, int i[3], float t[3]) const {
        if (draft_) draftCubeCell(scale_, size_, p, i, t);
        else cubeCell(tables_, scale_, size_, p, i, t);
    }
    const uint8_t* bentCells() const { return bent_; }
    const float* cube() const { return cube_; }
    int size() const { return size_; }
    const UnitTransferTables& tables() const { return tables_; }

    // The lookup over a row of n pixels, out[i] = (*this)(in[i], fourth + i),
    // eight pixels at a time where the processor can; in and out may be the
    // same, fourth may be null.
    //
    // Given `skipCells` (one flag a grid point, laid out like the entries: a
    // cell at its lowest corner), a pixel whose cell is flagged keeps its
    // colour in out (fourth still gets the looked-up value) and its index is
    // appended to *skipped, in order: the cell falls out of the lookup's own
    // arithmetic, so checking it costs a load instead of a second encoding.
    void row(const cv::Vec4f* in, cv::Vec4f* out, int n, float* fourth = nullptr,
             const uint8_t* skipCells = nullptr, std::vector<int>* skipped = nullptr) const;

    // Inlined: it runs once a pixel in the hottest loops of a render. The
    // table's fourth channel is not a colour: given `fourth`, it is
    // interpolated as stored into *fourth, the value a ScalarCubeLookup of
    // those numbers gives at p, so a weight read off the same pixels can
    // ride in the colour lookup's table instead of a lookup of its own.
    cv::Vec4f operator()(const cv::Vec4f& p, float* fourth = nullptr) const {
        if (!cube_) {
            if (fourth) *fourth = 0.0f;
            return p;
        }
        if (draft_) return draftLookup(p, fourth);
        int i[3];
        float t[3];
        cubeCell(tables_, scale_, size_, p, i, t);
        const size_t sg = size_t(size_) * 4, sb = size_t(size_) * size_t(size_) * 4;
        const float* p000 = cube_ + size_t(i[2]) * sb + size_t(i[1]) * sg + size_t(i[0]) * 4;
        cv::Vec4f out;
#if defined(__SSE2__)
        // The cube's entries are RGBA, so one corner is one vector: the seven
        // interpolations run on all channels at once. Same arithmetic, same
        // order as the scalar form below, so the same floats.
        const auto lerp = [](__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(t, _mm_sub_ps(b, a))); };
        const __m128 t0 = _mm_set1_ps(t[0]);
        const __m128 c00 = lerp(_mm_loadu_ps(p000), _mm_loadu_ps(p000 + 4), t0);
        const __m128 c10 = lerp(_mm_loadu_ps(p000 + sg), _mm_loadu_ps(p000 + sg + 4), t0);
        const __m128 c01 = lerp(_mm_loadu_ps(p000 + sb), _mm_loadu_ps(p000 + sb + 4), t0);
        const __m128 c11 = lerp(_mm_loadu_ps(p000 + sb + sg), _mm_loadu_ps(p000 + sb + sg + 4), t0);
        const __m128 t1 = _mm_set1_ps(t[1]);
        const __m128 c = lerp(lerp(c00, c10, t1), lerp(c01, c11, t1), _mm_set1_ps(t[2]));
        alignas(16) float v[4];
        _mm_store_ps(v, c);
        for (int ch = 0; ch < 3; ++ch) out[ch] = tables_.decodeAny(v[ch]);
        if (fourth) *fourth = v[3];
#else
        for (int ch = 0; ch < 4; ++ch) {
            const float v = trilinearChannel(p000, sg, sb, t, ch);
            if (ch < 3) out[ch] = tables_.decodeAny(v);
            else if (fourth) *fourth = v;
        }
#endif
        out[3] = p[3];
        return out;
    }

    // The tetrahedron of a cell holding fractions t: the axes with the
    // largest and the smallest fraction (its corners are the cell's lowest,
    // one step along `largest`, one step along all but `smallest`, and the
    // highest) and the fractions sorted, which weigh the steps between them.
    // Ties may pick either axis: the corner they choose then has weight 0.
    struct TetraCorners {
        int largest, smallest;
        float high, mid, low;
    };
    static TetraCorners tetraCorners(const float t[3]) {
        TetraCorners k;
        k.largest = t[0] >= t[1] && t[0] >= t[2] ? 0 : (t[1] >= t[2] ? 1 : 2);
        k.smallest = t[0] <= t[1] && t[0] <= t[2] ? 0 : (t[1] <= t[2] ? 1 : 2);
        k.high = std::max(std::max(t[0], t[1]), t[2]);
        k.low = std::min(std::min(t[0], t[1]), t[2]);
        k.mid = std::max(std::min(t[0], t[1]), std::min(std::max(t[0], t[1]), t[2]));
        return k;
    }

private:
    // operator() for a draft: out of line, so that the exact lookup stays
    // small enough to inline where cubes are built.
    cv::Vec4f draftLookup(const cv::Vec4f& p, float* fourth) const;

    const float* cube_;
    int size_;
    float scale_;
    bool draft_;
    const uint8_t* bent_;
    const UnitTransferTables& tables_;
};

// A cube of one value per grid point (size³ floats, red varying fastest, then
// green, then blue), looked up trilinearly at a colour's sRGB-encoded
// position like ColorCubeLookup, the value interpolated as stored: for
// weights read once a pixel, where a colour lookup would interpolate and
// decode three channels to use one. An invalid cube gives 0.
class ScalarCubeLookup {
public:
    ScalarCubeLookup(const float* values, int size)
        : values_(size >= 2 ? values : nullptr), size_(size), scale_(float(size - 1)),
          tables_(unitTransferTables()) {}
    bool isValid() const { return values_ != nullptr; }
    const float* values() const { return values_; }
    int size() const { return size_; }
    const UnitTransferTables& tables() const { return tables_; }

    // out[i] = (*this)(in[i]) over a row, eight pixels at a time where the
    // processor can.
    void row(const cv::Vec4f* in, float* out, int n) const;

    float operator()(const cv::Vec4f& p) const {
        if (!values_) return 0.0f;
        int i[3];
        float t[3];
        cubeCell(tables_, scale_, size_, p, i, t);
        const size_t sg = size_t(size_), sb = size_t(size_) * size_t(size_);
        const float* p000 = values_ + size_t(i[2]) * sb + size_t(i[1]) * sg + size_t(i[0]);
        const float c00 = p000[0] + t[0] * (p000[1] - p000[0]);
        const float c10 = p000[sg] + t[0] * (p000[sg + 1] - p000[sg]);
        const float c01 = p000[sb] + t[0] * (p000[sb + 1] - p000[sb]);
        const float c11 = p000[sb + sg] + t[0] * (p000[sb + sg + 1] - p000[sb + sg]);
        const float c0 = c00 + t[1] * (c10 - c00);
        const float c1 = c01 + t[1] * (c11 - c01);
        return c0 + t[2] * (c1 - c0);
    }

private:
    const float* values_;
    int size_;
    float scale_;
    const UnitTransferTables& tables_;
};

// ------------------------------------------------------------ two images

// Blend of input (the top layer) over background, per channel. With alpha the
// usual separable compositing holds: co = cs·as·(1−ab) + cb·ab·(1−as) +
// as·ab·B(cb, cs), ao = as + ab·(1−as), returned unpremultiplied. For opaque
// images that is B(cb, cs):
//   multiply (CIMultiplyCompositing)     cb · cs
//   linearDodge (CILinearDodgeBlendMode) cb + cs
//   subtract (CISubtractBlendMode)       cb − cs          (background minus input)
//   divide (CIDivideBlendMode)           cs > 0 ? cb / cs : 0   (background / input)
//   overlay (CIOverlayBlendMode)         cb <= 0.5 ? 2·cs·cb : 1 − 2·(1 − cs)·(1 − cb)
//   sourceOver                           cs
// The output has the background's extent.
enum class BlendMode { multiply, linearDodge, subtract, divide, overlay, sourceOver };
Image blend(BlendMode mode, const Image& input, const Image& background);
// One pixel of the blend, for fused passes: background <- blend(input over
// background). Inline, so a pass with a fixed mode compiles to its formula.
inline float blendChannel(BlendMode mode, float cb, float cs) {
    switch (mode) {
    case BlendMode::multiply: return cb * cs;
    case BlendMode::linearDodge: return cb + cs;
    case BlendMode::subtract: return cb - cs;
    case BlendMode::divide: return cs > 0.0f ? cb / cs : 0.0f;
    case BlendMode::overlay: return cb <= 0.5f ? 2.0f * cs * cb : 1.0f - 2.0f * (1.0f - cs) * (1.0f - cb);
    case BlendMode::sourceOver: return cs;
    }
    return cb;
}

// Whether every pixel of the row has alpha exactly 1, where a blend with an
// opaque layer is a plain per-channel formula.
inline bool opaqueRow(const cv::Vec4f* p, int width) {
    bool opaque = true;
    for (int c = 0; c < width; ++c) opaque &= p[c][3] == 1.0f;
    return opaque;
}

inline void blendPixel(BlendMode mode, cv::Vec4f& b, const cv::Vec4f& s) {
    const float as = s[3], ab = b[3];
    if (as == 1.0f && ab == 1.0f) {
        b = {blendChannel(mode, b[0], s[0]), blendChannel(mode, b[1], s[1]), blendChannel(mode, b[2], s[2]), 1.0f};
        return;
    }
    if (as <= 0.0f) return; // nothing on top
    const float ao = as + ab * (1.0f - as);
    if (ao <= 0.0f) {
        b = {0, 0, 0, 0};
        return;
    }
    for (int ch = 0; ch < 3; ++ch) {
        const float co = s[ch] * as * (1.0f - ab) + b[ch] * ab * (1.0f - as) + as * ab * blendChannel(mode, b[ch], s[ch]);
        b[ch] = co / ao;
    }
    b[3] = ao;
}

void blendInPlace(BlendMode mode, const Image& input, Image& background);

// CIDissolveTransition: input·(1 − t) + target·t, t clamped to 0...1; the
// output has input's extent.
Image dissolve(const Image& input, const Image& target, double t);
void dissolveInPlace(Image& input, const Image& target, double t);

// CIBlendWithMask: m·input + (1 − m)·background per channel, alpha included,
// m = the mask's red (masks are grey), clamped to 0...1 and 0 outside the
// mask's extent. The output has the background's extent.
Image blendWithMask(const Image& input, const Image& background, const Image& mask);
void blendWithMaskInPlace(const Image& input, Image& background, const Image& mask);

// ------------------------------------------------------------ reductions

// CIAreaMinMax: per channel minimum and maximum over the part of the image
// inside area (NaN ignored). Empty intersection: both all zero, found false.
struct MinMax {
    cv::Vec4f min{0, 0, 0, 0}, max{0, 0, 0, 0};
    bool found = false;
};
MinMax areaMinMax(const Image& image, const PixelRect& area);
MinMax areaMinMax(const Image& image);

// Rec. 709 luminance as a one-channel CV_32F matrix (same rows and columns).
cv::Mat luminanceMat(const Image& image);
// The same for one row of width pixels.
void luminanceRow(const cv::Vec4f* row, float* y, int width);

// ------------------------------------------------------------ conversion

// To and from interleaved 8-bit / 16-bit matrices in R, G, B(, A) order (not
// OpenCV's BGR), 1, 3 or 4 channels; a single channel is written from red and
// read as grey. `srgb` chooses sRGB encoding of the colour channels (alpha is
// never encoded); false keeps linear values, only scaled. Values are clamped
// to the code range. Other matrix types give an empty result.
enum class Encoding { linear, srgb };
cv::Mat toMat8(const Image& image, int channels = 4, Encoding encoding = Encoding::srgb);
cv::Mat toMat16(const Image& image, int channels = 4, Encoding encoding = Encoding::srgb);
Image imageFromMat(const cv::Mat& mat, Encoding encoding = Encoding::srgb, int x = 0, int y = 0);

// --------------------------------------------------------- template bodies

template <class Fn>
void mapPixelsWith(Image& image, const Image& other, Fn&& fn) {
    const PixelRect e = image.extent();
    const PixelRect o = other.extent();
    const PixelRect both = e.intersection(o);
    const cv::Vec4f clear(0, 0, 0, 0);
    parallelForRange(0, e.height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            auto* p = reinterpret_cast<cv::Vec4f*>(image.row(r));
            const int y = image.yForRow(r);
            const bool rowInside = !both.isEmpty() && y >= both.y && y < both.maxY();
            const cv::Vec4f* q = rowInside ? reinterpret_cast<const cv::Vec4f*>(other.row(other.rowForY(y))) : nullptr;
            for (int c = 0; c < e.width; ++c) {
                const int x = e.x + c;
                if (q && x >= both.x && x < both.maxX()) fn(p[c], q[x - o.x]);
                else fn(p[c], clear);
            }
        }
    });
}

} // namespace kesto
