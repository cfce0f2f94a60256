/*
 * Draws two-colour gradients and repeatable noise from an extent, with no source image. A ramp
 * object holds the gradient's geometry and turns a pixel position into a fraction that mixes the
 * two colours. Its column table has to be prepared before its rows are read; the drawing functions
 * here go pixel by pixel and do without the table. Noise hashes each pixel's coordinates with a
 * salt made from the seed, so rows can be made in any order.
 */
#include "KestoCore/image/ImageGenerators.h"

#include "KestoCore/image/ImageOpsInternal.h"
#include "KestoCore/image/ImagePixelMath.h"

#include <algorithm>
#include <cmath>

namespace kesto {

using namespace imageops;

namespace {

// ------------------------------------------------------------ noise

inline uint64_t splitMix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

// ------------------------------------------------------------ generators

RadialRamp::RadialRamp(Point center, double radius0, double radius1, Size axisScale) {
    // A zero, NaN or infinite scale becomes 1, because at and prepareColumns divide by it.
    sx_ = finiteOr(axisScale.width, 1.0) != 0 ? finiteOr(axisScale.width, 1.0) : 1.0;
    sy_ = finiteOr(axisScale.height, 1.0) != 0 ? finiteOr(axisScale.height, 1.0) : 1.0;
    r0_ = finiteOr(radius0, 0.0);
    r1_ = finiteOr(radius1, 0.0);
    cx_ = finiteOr(center.x, 0.0);
    cy_ = finiteOr(center.y, 0.0);
}

LinearRamp::LinearRamp(Point point0, Point point1) {
    x0_ = finiteOr(point0.x, 0.0);
    y0_ = finiteOr(point0.y, 0.0);
    vx_ = finiteOr(point1.x, 0.0) - x0_;
    vy_ = finiteOr(point1.y, 0.0) - y0_;
    // Coinciding points make this 0, and the ramp then gives 0 everywhere instead of dividing by
    // it.
    len2_ = vx_ * vx_ + vy_ * vy_;
}

void RadialRamp::prepareColumns(int x0, int n) {
    columns_.resize(size_t(std::max(n, 0)));
    for (int c = 0; c < n; ++c) {
        const double dx = (x0 + c + 0.5 - cx_) / sx_;
        columns_[size_t(c)] = float(dx * dx);
    }
}

void LinearRamp::prepareColumns(int x0, int n) {
    columns_.resize(size_t(std::max(n, 0)));
    // From (0, 0) to (10, 0), column 4 stores 4.5 * 10 / 100 = 0.45. It stays unclamped because
    // row still has to add the vertical share.
    for (int c = 0; c < n; ++c) columns_[size_t(c)] = len2_ > 0 ? float((x0 + c + 0.5 - x0_) * vx_ / len2_) : 0.0f;
}

Image radialGradient(const PixelRect& extent, Point center, double radius0, double radius1, cv::Vec4f color0,
                     cv::Vec4f color1, Size axisScale) {
    if (!fitsInMemory(extent.width, extent.height)) return {};
    Image out(extent.width, extent.height, extent.x, extent.y);
    const RadialRamp ramp(center, radius0, radius1, axisScale);
    mapPixelsAt(out, [&](cv::Vec4f& p, int x, int y) { p = color0 + (color1 - color0) * float(ramp.at(x, y)); });
    return out;
}

Image linearGradient(const PixelRect& extent, Point point0, Point point1, cv::Vec4f color0, cv::Vec4f color1) {
    if (!fitsInMemory(extent.width, extent.height)) return {};
    Image out(extent.width, extent.height, extent.x, extent.y);
    const LinearRamp ramp(point0, point1);
    mapPixelsAt(out, [&](cv::Vec4f& p, int x, int y) { p = color0 + (color1 - color0) * float(ramp.at(x, y)); });
    return out;
}

namespace {
// A float holds 24-bit integers exactly, so the largest result is (2^24 - 1) / 2^24, just below 1.
constexpr float noiseUnit = 1.0f / float(1 << 24);
// The first random number of the pixel at (x, y): its red component.
inline uint64_t noiseOf(int x, int y, uint64_t salt) {
    // Going through uint32_t keeps a negative y from sign-extending over the half that holds x:
    // (1, -1) packs to 0x00000001FFFFFFFF.
    return splitMix(((uint64_t(uint32_t(x)) << 32) | uint32_t(y)) ^ salt);
}
} // namespace

Image randomNoise(const PixelRect& extent, uint64_t seed) {
    if (!fitsInMemory(extent.width, extent.height)) return {};
    Image out(extent.width, extent.height, extent.x, extent.y);
    // With the raw seed as salt, seed 1 at y = 0 would repeat seed 0 at y = 1.
    const uint64_t salt = splitMix(seed);
    mapPixelsAt(out, [&](cv::Vec4f& p, int x, int y) {
        const uint64_t a = noiseOf(x, y, salt);
        const uint64_t b = splitMix(a);
        // Bits 40 to 63 and 8 to 31 of each hash give one component apiece, so two hashes fill the
        // four.
        p = {float(a >> 40) * noiseUnit, float((a >> 8) & 0xFFFFFF) * noiseUnit, float(b >> 40) * noiseUnit,
             float((b >> 8) & 0xFFFFFF) * noiseUnit};
    });
    return out;
}

void randomNoiseRow(const PixelRect& extent, uint64_t seed, int row, float* values) {
    const uint64_t salt = splitMix(seed);
    // With extent.y = 10 and height 4, row 0 is y = 13 and row 3 is y = 10.
    const int y = extent.y + extent.height - 1 - row;
    for (int c = 0; c < extent.width; ++c) values[c] = float(noiseOf(extent.x + c, y, salt) >> 40) * noiseUnit;
}

Plane randomNoisePlane(const PixelRect& extent, uint64_t seed) {
    if (!fitsInMemory(extent.width, extent.height)) return {};
    Plane out{cv::Mat(extent.height, extent.width, CV_32F), extent};
    parallelForRange(0, extent.height, [&](int from, int to) {
        for (int r = from; r < to; ++r) randomNoiseRow(extent, seed, r, out.values.ptr<float>(r));
    });
    return out;
}

} // namespace kesto
