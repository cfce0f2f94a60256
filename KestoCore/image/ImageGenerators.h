#pragma once

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/image/ImageGeometry.h"

#include <cstdint>
#include <vector>

namespace kesto {

// Gradients and noise made from an extent alone. The rules every image
// operation follows are stated once, in ImageOps.h.

// ------------------------------------------------------------ generators

// CIRadialGradient over extent: color0 out to radius0 from center, color1
// beyond radius1, linear in between (in linear light; radius0 > radius1 swaps
// the roles). axisScale stretches the rings to ellipses: the distance is
// measured as |((x−cx)/sx, (y−cy)/sy)|, which equals a gradient made at unit
// scale and then scaled by (sx, sy) about its centre.
Image radialGradient(const PixelRect& extent, Point center, double radius0, double radius1,
                     cv::Vec4f color0, cv::Vec4f color1, Size axisScale = {1, 1});

// CILinearGradient over extent: color0 at and before point0, color1 at and
// beyond point1, linear along the line between them.
Image linearGradient(const PixelRect& extent, Point point0, Point point1, cv::Vec4f color0,
                     cv::Vec4f color1);

// The position along those gradients, 0 at the first colour and 1 at the
// second, at the pixel whose extent coordinates are (x, y): for passes that
// apply a gradient as they go instead of drawing it first. The gradients
// above are color0 + (color1 − color0)·t of exactly these values.
class RadialRamp {
public:
    RadialRamp(Point center, double radius0, double radius1, Size axisScale = {1, 1});
    double at(int x, int y) const {
        const double dx = (x + 0.5 - cx_) / sx_, dy = (y + 0.5 - cy_) / sy_;
        return fromDistance(std::sqrt(dx * dx + dy * dy));
    }
    // Rows for the columns x0 ... x0 + n − 1: t[c] = at(x0 + c, y) to float
    // precision, with the columns' share worked out once, here. Rows run in
    // float so the loop vectorises; they run once a pixel in a render.
    void prepareColumns(int x0, int n);
    void row(int y, float* t) const {
        const double dy = (y + 0.5 - cy_) / sy_;
        const float dy2 = float(dy * dy);
        const float* columns = columns_.data();
        const size_t n = columns_.size();
        if (r1_ == r0_) {
            for (size_t c = 0; c < n; ++c) t[c] = float(fromDistance(std::sqrt(double(columns[c] + dy2))));
            return;
        }
        const float r0 = float(r0_), toUnit = float(1.0 / (r1_ - r0_));
        for (size_t c = 0; c < n; ++c) {
            const float v = (std::sqrt(columns[c] + dy2) - r0) * toUnit;
            t[c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        }
    }

private:
    double fromDistance(double d) const {
        const double t = r1_ != r0_ ? (d - r0_) / (r1_ - r0_) : (d >= r0_ ? 1.0 : 0.0);
        return std::clamp(t, 0.0, 1.0);
    }
    double cx_, cy_, sx_, sy_, r0_, r1_;
    std::vector<float> columns_;
};

class LinearRamp {
public:
    LinearRamp(Point point0, Point point1);
    double at(int x, int y) const {
        return len2_ > 0 ? std::clamp(((x + 0.5 - x0_) * vx_ + (y + 0.5 - y0_) * vy_) / len2_, 0.0, 1.0) : 0.0;
    }
    void prepareColumns(int x0, int n);
    // As RadialRamp::row.
    void row(int y, float* t) const {
        const float* columns = columns_.data();
        const size_t n = columns_.size();
        if (!(len2_ > 0)) {
            std::fill(t, t + n, 0.0f);
            return;
        }
        const float b = float((y + 0.5 - y0_) * vy_ / len2_);
        for (size_t c = 0; c < n; ++c) {
            const float v = columns[c] + b;
            t[c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        }
    }

private:
    double x0_, y0_, vx_, vy_, len2_;
    std::vector<float> columns_; // the column's share, already divided by len2
};

// CIRandomGenerator-like noise: every component uniform in [0, 1), a hash of
// (x, y, channel, seed), so the same pixel coordinate always has the same
// value for a seed, whatever the extent or thread count.
Image randomNoise(const PixelRect& extent, uint64_t seed);
// Its red component alone.
Plane randomNoisePlane(const PixelRect& extent, uint64_t seed);
// Row `row` (0 at the top) of that plane, extent.width values.
void randomNoiseRow(const PixelRect& extent, uint64_t seed, int row, float* values);

} // namespace kesto
