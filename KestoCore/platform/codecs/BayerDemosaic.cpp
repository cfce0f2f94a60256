#include "KestoCore/platform/codecs/BayerDemosaic.h"

#include "KestoCore/base/Parallel.h"
#include "KestoCore/base/Vectorise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace kesto::codecs {

namespace {

using Site = uint16_t[4];

inline uint16_t toU16(float v) { return uint16_t(std::clamp(v, 0.0f, 65535.0f) + 0.5f); }

// Rows and columns this close to the edge lack the neighbours of the full
// interpolation and take plain neighbour averages instead.
constexpr int greenBorder = 2;
constexpr int chromaBorder = 1;

// The neighbours of a run of inner red or blue sites of one row, side by
// side: the site's own value, the four greens next to it and the four sites
// of its own colour two away.
struct GreenRun {
    static constexpr int capacity = 256;
    int x0[capacity], gl[capacity], gr[capacity], gu[capacity], gd[capacity];
    int l2[capacity], r2[capacity], u2[capacity], d2[capacity];
    uint16_t green[capacity];
};

// Green at the run's sites, each on its own arithmetic.
KESTO_WIDE_LOOPS void interpolateGreen(GreenRun& run, int n) {
    for (int i = 0; i < n; ++i) {
        const int gl = run.gl[i], gr = run.gr[i], gu = run.gu[i], gd = run.gd[i];
        const int lapH = 2 * run.x0[i] - run.l2[i] - run.r2[i];
        const int lapV = 2 * run.x0[i] - run.u2[i] - run.d2[i];
        // The estimate along each direction, kept between the two greens it
        // interpolates so the correction cannot overshoot.
        const float eH = std::clamp(0.5f * float(gl + gr) + 0.25f * float(lapH), float(std::min(gl, gr)),
                                    float(std::max(gl, gr)));
        const float eV = std::clamp(0.5f * float(gu + gd) + 0.25f * float(lapV), float(std::min(gu, gd)),
                                    float(std::max(gu, gd)));
        const float dH = float(std::abs(gl - gr) + std::abs(lapH));
        const float dV = float(std::abs(gu - gd) + std::abs(lapV));
        // Weights fall with the square of the gradient: across an edge one
        // direction wins outright, in flat areas the two estimates are
        // averaged and the noise with them.
        const float wH = 1.0f / ((1.0f + dH) * (1.0f + dH));
        const float wV = 1.0f / ((1.0f + dV) * (1.0f + dV));
        run.green[i] = toU16((wH * eH + wV * eV) / (wH + wV));
    }
}

} // namespace

bool BayerPattern::valid() const {
    int count[3] = {0, 0, 0};
    for (const auto& row : colour)
        for (uint8_t c : row) {
            if (c > 2) return false;
            ++count[c];
        }
    const bool greensOnDiagonal =
        (colour[0][0] == 1 && colour[1][1] == 1) || (colour[0][1] == 1 && colour[1][0] == 1);
    return count[0] == 1 && count[1] == 2 && count[2] == 1 && greensOnDiagonal;
}

void demosaicBayer(uint16_t (*image)[4], int width, int height, const BayerPattern& pattern) {
    if (!image || width <= 0 || height <= 0 || !pattern.valid()) return;
    const size_t stride = size_t(width);
    auto colourAt = [&](int r, int c) { return int(pattern.colour[r & 1][c & 1]); };
    // The first green column of a row: 0 or 1.
    auto firstGreen = [&](int r) { return pattern.colour[r & 1][0] == 1 ? 0 : 1; };

    // Green at an edge site: the mean of the green neighbours that exist.
    auto borderGreen = [&](int r, int c) {
        int sum = 0, n = 0;
        static constexpr int dr[4] = {-1, 1, 0, 0}, dc[4] = {0, 0, -1, 1};
        for (int k = 0; k < 4; ++k) {
            const int rr = r + dr[k], cc = c + dc[k];
            if (rr < 0 || cc < 0 || rr >= height || cc >= width) continue;
            sum += image[rr * stride + cc][1];
            ++n;
        }
        return n ? uint16_t((sum + n / 2) / n) : uint16_t(0);
    };

    // Pass 1: green at every red and blue site. Reads green only at green
    // sites and writes it only at the others, so rows run independently.
    // The inner sites of a row go in runs: their neighbours copied out side
    // by side, then worked out eight at a time.
    parallelForRange(0, height, [&](int from, int to) {
        GreenRun run;
        for (int r = from; r < to; ++r) {
            Site* line = image + r * stride;
            const int g0 = firstGreen(r);
            const bool edgeRow = r < greenBorder || r >= height - greenBorder;
            const std::ptrdiff_t s = std::ptrdiff_t(stride);
            int c = 1 - g0;
            for (; c < width && (edgeRow || c < greenBorder); c += 2) line[c][1] = borderGreen(r, c);
            const int a = colourAt(r, c < width ? c : 0);
            while (c < width - greenBorder) {
                int n = 0;
                for (; n < GreenRun::capacity && c + 2 * n < width - greenBorder; ++n) {
                    const Site* p = line + c + 2 * n;
                    run.x0[n] = p[0][a];
                    run.gl[n] = p[-1][1];
                    run.gr[n] = p[1][1];
                    run.gu[n] = p[-s][1];
                    run.gd[n] = p[s][1];
                    run.l2[n] = p[-2][a];
                    run.r2[n] = p[2][a];
                    run.u2[n] = p[-2 * s][a];
                    run.d2[n] = p[2 * s][a];
                }
                interpolateGreen(run, n);
                for (int i = 0; i < n; ++i) line[c + 2 * i][1] = run.green[i];
                c += 2 * n;
            }
            for (; c < width; c += 2) line[c][1] = borderGreen(r, c);
        }
    });

    // Red or blue at an edge site: the site's green plus the mean colour
    // difference of the neighbours of that colour.
    auto borderChroma = [&](int r, int c, int k) {
        float sum = 0;
        int n = 0;
        for (int rr = std::max(0, r - 1); rr <= std::min(height - 1, r + 1); ++rr)
            for (int cc = std::max(0, c - 1); cc <= std::min(width - 1, c + 1); ++cc) {
                if (colourAt(rr, cc) != k) continue;
                const Site& s = image[rr * stride + cc];
                sum += float(s[k]) - float(s[1]);
                ++n;
            }
        const float g = image[r * stride + c][1];
        return toU16(n ? g + sum / float(n) : g);
    };

    // Pass 2: red and blue everywhere they are missing, through the colour
    // differences against the now complete green. Reads each colour only at
    // its own sites and writes it only at the others.
    parallelForRange(0, height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            Site* line = image + r * stride;
            const bool edgeRow = r < chromaBorder || r >= height - chromaBorder;
            for (int c = 0; c < width; ++c) {
                const int own = colourAt(r, c);
                if (edgeRow || c < chromaBorder || c >= width - chromaBorder) {
                    for (int k = 0; k <= 2; k += 2)
                        if (k != own) line[c][k] = borderChroma(r, c, k);
                    continue;
                }
                Site* p = line + c;
                const float g = p[0][1];
                const Site* up = p - stride;
                const Site* down = p + stride;
                if (own == 1) {
                    const int h = colourAt(r, c + 1), v = colourAt(r + 1, c);
                    const float dh = float(p[-1][h]) - float(p[-1][1]) + float(p[1][h]) - float(p[1][1]);
                    const float dv = float(up[0][v]) - float(up[0][1]) + float(down[0][v]) - float(down[0][1]);
                    p[0][h] = toU16(g + 0.5f * dh);
                    p[0][v] = toU16(g + 0.5f * dv);
                } else {
                    const int o = 2 - own;
                    const float d = float(up[-1][o]) - float(up[-1][1]) + float(up[1][o]) - float(up[1][1]) +
                                    float(down[-1][o]) - float(down[-1][1]) + float(down[1][o]) - float(down[1][1]);
                    p[0][o] = toU16(g + 0.25f * d);
                }
            }
        }
    });
}

} // namespace kesto::codecs
