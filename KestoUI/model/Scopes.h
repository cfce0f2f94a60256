#pragma once

// The measuring instruments over the preview: histogram, RGB parade and
// vectorscope, computed from a small read-back of every preview render.

#include "KestoUI/model/ModelTypes.h"

#include <cstdint>
#include <vector>

namespace kesto::ui {

struct ScopeSet {
    // Four lists of 64 bins (luminance, red, green, blue), each 0...1 with
    // its fullest bin at 1; empty when there was nothing to measure.
    std::vector<std::vector<float>> histogram;
    // 384 × 96, three panels of 128 columns (red, green, blue).
    BitmapRef parade;
    // 128 × 128, reds towards the top and blues towards the right.
    BitmapRef vector;
};

inline constexpr int paradeWidth = 384, paradeHeight = 96, vectorSide = 128;

// Pure and thread-safe; reads exactly width × height × 4 bytes of `rgba`
// (the fourth byte of each pixel is never read).
ScopeSet computeScopes(const uint8_t* rgba, int width, int height);
inline ScopeSet computeScopes(const Bitmap8& pixels) {
    return computeScopes(pixels.data.data(), pixels.width, pixels.height);
}

// The scope images' pixel mapping, shared with the panel's graticule: the
// cell of an sRGB colour (0...1) before clamping, as (column, row) fractions.
struct VectorPosition {
    double u, v;
};
VectorPosition vectorPosition(double r, double g, double b);

} // namespace kesto::ui
