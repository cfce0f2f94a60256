/*
 * Turns one RGBA picture into three scopes in a single pass over its pixels, then scales the
 * counts for display. The pass adds each pixel to the histogram, to three parade panels and to one
 * vectorscope cell, which also sums the colours landing there. The passes after it only normalise
 * these tallies, so each scope's brightness is relative to its own fullest bin or cell.
 */
#include "KestoUI/model/Scopes.h"

#include <algorithm>
#include <cmath>

namespace kesto::ui {

// The divisors are 2 × (1 − 0.0722) and 2 × (1 − 0.2126), which bring both differences to ±0.5 for
// channels in 0...1. The one for red is negative because rows count downwards. The factor 0.9 then
// leaves a margin: positions run from 0.05 to 0.95, cells 6 to 121 of 128.
VectorPosition vectorPosition(double r, double g, double b) {
    const double y = (g * 0.7152 + r * 0.2126) + b * 0.0722;
    const double cb = (b - y) / 1.8556;
    const double cr = (r - y) / -1.5748;
    return {cb * 0.9 + 0.5, cr * 0.9 + 0.5};
}

ScopeSet computeScopes(const uint8_t* rgba, int width, int height) {
    ScopeSet set;
    if (width < 1 || height < 1 || !rgba) return set;

    constexpr int panelCells = paradeHeight * 128;
    constexpr int vectorCells = vectorSide * vectorSide;
    std::vector<float> histogram(4 * 64, 0.f);
    std::vector<float> parade(3 * panelCells, 0.f);
    std::vector<float> vcount(vectorCells, 0.f), vr(vectorCells, 0.f), vg(vectorCells, 0.f), vb(vectorCells, 0.f);

    auto cell = [](double t) { return std::clamp(int(t * 128), 0, 127); };
    // This runs on every preview: the per-pixel divisions become lookups of
    // the very same values.
    std::vector<int> columns(static_cast<size_t>(width));
    // Widened to 64 bits so that x * 128 cannot overflow; the last x still gives at most 127.
    for (int x = 0; x < width; ++x) columns[size_t(x)] = int((int64_t(x) * 128) / width);
    int paradeRow[256];
    double unit[256];
    for (int v = 0; v < 256; ++v) {
        // Already multiplied by the panel's width, so adding a column gives the cell. Bright
        // values go on top: 255 gives row 0, 128 gives row 48, 0 gives row 95.
        paradeRow[v] = (95 - (v * 95) / 255) * 128;
        unit[v] = v / 255.0;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rgba + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            const int R = row[x * 4], G = row[x * 4 + 1], B = row[x * 4 + 2];
            // The weights add up to 256, so white gives 65280 >> 10 = 63, the last bin.
            histogram[(54 * R + 183 * G + 19 * B) >> 10] += 1;
            histogram[64 + (R >> 2)] += 1;
            histogram[128 + (G >> 2)] += 1;
            histogram[192 + (B >> 2)] += 1;

            const int column = columns[size_t(x)];
            parade[paradeRow[R] + column] += 1;
            parade[panelCells + paradeRow[G] + column] += 1;
            parade[2 * panelCells + paradeRow[B] + column] += 1;

            // Truncation towards zero, then the clamp: int() of a negative
            // fraction is 0 as the mapping asks.
            const VectorPosition pos = vectorPosition(unit[R], unit[G], unit[B]);
            const int index = cell(pos.v) * vectorSide + cell(pos.u);
            vcount[index] += 1;
            vr[index] += float(R);
            vg[index] += float(G);
            vb[index] += float(B);
        }
    }

    set.histogram.assign(4, std::vector<float>(64));
    for (int c = 0; c < 4; ++c) {
        const float* bins = histogram.data() + c * 64;
        const float m = std::max(*std::max_element(bins, bins + 64), 1.f);
        // The root lifts sparse bins: one with a quarter of the peak count gets 0.5.
        for (int i = 0; i < 64; ++i) set.histogram[c][i] = std::sqrt(bins[i] / m);
    }

    {
        auto image = std::make_shared<Bitmap8>();
        image->width = paradeWidth;
        image->height = paradeHeight;
        image->data.assign(size_t(paradeWidth) * paradeHeight * 4, 0);
        const float M = *std::max_element(parade.begin(), parade.end());
        // Cells with 35% of the fullest count or more get the full tint. The floor of 1 lets a
        // lone pixel reach it too.
        const float D = std::log1p(std::max(0.35f * M, 1.f));
        static constexpr float tint[3][3] = {{1, 0.35f, 0.3f}, {0.4f, 1, 0.45f}, {0.4f, 0.55f, 1}};
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < paradeHeight; ++r)
                for (int c = 0; c < 128; ++c) {
                    const float n = parade[p * panelCells + r * 128 + c];
                    const float w = std::min(std::log1p(n) / D, 1.f);
                    uint8_t* px = image->data.data() + (size_t(r) * paradeWidth + p * 128 + c) * 4;
                    for (int k = 0; k < 3; ++k) px[k] = uint8_t(tint[p][k] * w * 255);
                    px[3] = 255;
                }
        set.parade = std::move(image);
    }

    {
        auto image = std::make_shared<Bitmap8>();
        image->width = vectorSide;
        image->height = vectorSide;
        image->data.assign(size_t(vectorCells) * 4, 0);
        const float M = *std::max_element(vcount.begin(), vcount.end());
        const float D = std::log1p(std::max(0.3f * M, 1.f));
        for (int i = 0; i < vectorCells; ++i) {
            const float n = vcount[i];
            // Empty cells stay fully transparent, unlike the parade's opaque black, and the
            // division by n below is avoided.
            if (!(n > 0)) continue;
            const float k = std::min(std::log1p(n) / D, 1.f) * 0.9f + 0.1f;
            uint8_t* px = image->data.data() + size_t(i) * 4;
            const float sums[3] = {vr[i], vg[i], vb[i]};
            // The cell's mean colour, lifted so that dark ones show: a mean of 100 at k = 0.5
            // gives 70. White at k = 1 would reach 295, hence the limit.
            for (int c = 0; c < 3; ++c) px[c] = uint8_t(std::min(sums[c] / n * k + 40 * k, 255.f));
            px[3] = 255;
        }
        set.vector = std::move(image);
    }
    return set;
}

} // namespace kesto::ui
