#include "KestoCore/render/RetouchMasks.h"

#include "KestoCore/base/Parallel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

namespace kesto::Retouch {

namespace {

constexpr int brushRaster = 1024;
constexpr int polygonRaster = 1536;

// The raster size for `aspect` at `longSide` pixels on its long side; none
// when the aspect has no area or is not a finite size.
std::optional<cv::Size> rasterSize(Size aspect, int longSide) {
    if (!(aspect.width > 0) || !(aspect.height > 0) || !std::isfinite(aspect.width) ||
        !std::isfinite(aspect.height))
        return std::nullopt;
    const double s = longSide / std::max(aspect.width, aspect.height);
    const int w = std::clamp(int(aspect.width * s), 1, longSide);
    const int h = std::clamp(int(aspect.height * s), 1, longSide);
    return cv::Size(w, h);
}

// A path in raster pixels, y up from the raster's bottom edge (as the
// normalised points are), pixel centres at +0.5.
using Path = std::vector<Point>;

// The x-range [lo, hi] of the horizontal line at height `py` that lies
// within distance `r` of the segment ab (a capsule, which is convex, so the
// range is one interval: the hull of what its two end discs and its middle
// band cut from the line). False when the line misses it.
bool capsuleSpan(Point a, Point b, double r, double py, double& lo, double& hi) {
    lo = INFINITY;
    hi = -INFINITY;
    for (const Point& c : {a, b}) {
        const double h2 = r * r - (py - c.y) * (py - c.y);
        if (h2 < 0) continue;
        const double h = std::sqrt(h2);
        lo = std::min(lo, c.x - h);
        hi = std::max(hi, c.x + h);
    }
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    if (len2 > 0) {
        // Points (x, py) whose projection falls on the segment (0 <= t <= 1)
        // and whose distance to its line is at most r: two ranges of x.
        double xl = -INFINITY, xr = INFINITY;
        auto keep = [&](double slope, double offset, double low, double high) {
            if (slope == 0) {
                if (offset < low || offset > high) xl = INFINITY, xr = -INFINITY;
                return;
            }
            double x0 = (low - offset) / slope, x1 = (high - offset) / slope;
            if (x0 > x1) std::swap(x0, x1);
            xl = std::max(xl, x0);
            xr = std::min(xr, x1);
        };
        keep(dx / len2, ((py - a.y) * dy - a.x * dx) / len2, 0, 1);
        const double len = std::sqrt(len2);
        keep(dy / len, (-a.x * dy - (py - a.y) * dx) / len, -r, r);
        if (xl <= xr) {
            lo = std::min(lo, xl);
            hi = std::max(hi, xr);
        }
    }
    return lo <= hi;
}

// The columns whose centres (c + 0.5) lie in [lo, hi], within [0, W).
std::pair<int, int> columnsIn(double lo, double hi, int W) {
    const double c0 = std::ceil(lo - 0.5), c1 = std::floor(hi - 0.5);
    return {int(std::clamp(c0, 0.0, double(W))), int(std::clamp(c1, -1.0, double(W - 1)))};
}

// The solid columns of one raster row: disjoint ranges in order, merged as
// they come, and whether they cover the whole row.
struct RowCover {
    std::vector<std::pair<int, int>> ranges;
    bool full = false;

    // Returns true when this made the row full.
    bool add(int c0, int c1, int width) {
        if (full) return false;
        auto at = std::lower_bound(ranges.begin(), ranges.end(), std::pair{c0, c1});
        if (at != ranges.begin() && std::prev(at)->second + 1 >= c0) --at;
        auto end = at;
        while (end != ranges.end() && end->first <= c1 + 1) {
            c0 = std::min(c0, end->first);
            c1 = std::max(c1, end->second);
            ++end;
        }
        at = ranges.erase(at, end);
        ranges.insert(at, {c0, c1});
        full = ranges.size() == 1 && ranges.front().first == 0 && ranges.front().second == width - 1;
        return full;
    }
};

// Anti-aliased coverage of a round-capped, round-joined stroke of half-width
// `hw` along `path` (closed back to its start when `closed`), merged into
// `coverage` (CV_32F, rows from the top) by maximum. Taking the maximum over
// segments draws the union of the stroke's capsules, which is what stroking a
// path once means: overlapping parts of one path never add up. Coverage
// falls linearly over one pixel across the exact outline. Returns the
// touched rows and columns (OpenCV orientation), empty when none.
//
// The work grows with the stroke's outline, not with its area times its
// number of segments: the solid inside of every capsule is gathered as one
// column range per row and filled once, and only the one-pixel rim of each
// capsule is measured pixel by pixel.
cv::Rect strokeCoverage(cv::Mat1f& coverage, const Path& path, double hw, bool closed) {
    cv::Rect touched;
    if (path.empty()) return touched;
    const int W = coverage.cols, H = coverage.rows;
    const size_t segments = path.size() == 1 ? 1 : (closed ? path.size() : path.size() - 1);
    // Inside `solid` of a segment the coverage is 1; beyond `rim` it is 0.
    // The small margin sends pixels on a boundary, whatever the rounding, to
    // the exact per-pixel measure.
    constexpr double margin = 1e-6;
    const double rim = hw + 0.5 + margin, solid = hw - 0.5 - margin;
    auto rowsOf = [&](Point a, Point b) {
        const double y0 = std::min(a.y, b.y) - rim, y1 = std::max(a.y, b.y) + rim;
        return std::pair{int(std::clamp(std::ceil(y0 - 0.5), 0.0, double(H))),
                         int(std::clamp(std::floor(y1 - 0.5), -1.0, double(H - 1)))};
    };
    auto segment = [&](size_t i) {
        const Point a = path[i];
        return std::pair{a, path.size() == 1 ? a : path[(i + 1) % path.size()]};
    };

    // The solid insides, as column ranges per raster row. Rows already
    // solid from edge to edge are passed over (a brush as wide as the photo
    // fills everything with its first segment).
    std::vector<RowCover> inside(static_cast<size_t>(H));
    int fullRows = 0;
    if (solid > 0)
        for (size_t i = 0; i < segments && fullRows < H; ++i) {
            const auto [a, b] = segment(i);
            const auto [u0, u1] = rowsOf(a, b);
            for (int u = u0; u <= u1; ++u) {
                RowCover& row = inside[size_t(H - 1 - u)];
                if (row.full) continue;
                double lo, hi;
                if (!capsuleSpan(a, b, solid, u + 0.5, lo, hi)) continue;
                const auto [c0, c1] = columnsIn(lo, hi, W);
                if (c0 <= c1 && row.add(c0, c1, W)) ++fullRows;
            }
        }
    for (int r = 0; r < H; ++r) {
        float* row = coverage.ptr<float>(r);
        for (const auto& [c0, c1] : inside[size_t(r)].ranges) {
            std::fill(row + c0, row + c1 + 1, 1.0f);
            touched |= cv::Rect(c0, r, c1 - c0 + 1, 1);
        }
    }
    if (fullRows == H) return touched;

    // The rims, measured exactly.
    for (size_t i = 0; i < segments; ++i) {
        const auto [a, b] = segment(i);
        const auto [u0, u1] = rowsOf(a, b);
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        for (int u = u0; u <= u1; ++u) {
            if (inside[size_t(H - 1 - u)].full) continue;
            const double py = u + 0.5;
            double lo, hi;
            if (!capsuleSpan(a, b, rim, py, lo, hi)) continue;
            const auto [c0, c1] = columnsIn(lo, hi, W);
            if (c0 > c1) continue;
            touched |= cv::Rect(c0, H - 1 - u, c1 - c0 + 1, 1);
            int s0 = c1 + 1, s1 = c1; // this capsule's own solid columns, skipped
            if (solid > 0 && capsuleSpan(a, b, solid, py, lo, hi)) std::tie(s0, s1) = columnsIn(lo, hi, W);
            float* row = coverage.ptr<float>(H - 1 - u);
            for (int c = c0; c <= c1; ++c) {
                if (c == s0 && s0 <= s1) {
                    c = s1;
                    continue;
                }
                if (row[c] >= 1.0f) continue;
                const double px = c + 0.5;
                double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
                t = std::clamp(t, 0.0, 1.0);
                const double ex = px - (a.x + t * dx), ey = py - (a.y + t * dy);
                const double cov = std::clamp(hw - std::sqrt(ex * ex + ey * ey) + 0.5, 0.0, 1.0);
                row[c] = std::max(row[c], float(cov));
            }
        }
    }
    return touched;
}

// Anti-aliased coverage of the closed polygon `path` filled by the non-zero
// winding rule, merged into `coverage` by maximum: 16 scan lines per pixel
// row, each covering its spans exactly in x. Returns the touched box.
cv::Rect fillCoverage(cv::Mat1f& coverage, const Path& path) {
    constexpr int lines = 16;
    const int W = coverage.cols, H = coverage.rows;
    double y0 = path[0].y, y1 = path[0].y;
    for (const Point& p : path) {
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    const int u0 = int(std::clamp(std::floor(y0), 0.0, double(H)));
    const int u1 = int(std::clamp(std::ceil(y1), 0.0, double(H)));
    if (u0 >= u1) return {};
    struct Crossing {
        double x;
        int winding;
    };
    std::vector<Crossing> crossings;
    std::vector<double> rowCover(size_t(W) + 1);
    int cMin = W, cMax = -1;
    for (int u = u0; u < u1; ++u) {
        std::fill(rowCover.begin(), rowCover.end(), 0.0);
        bool any = false;
        for (int k = 0; k < lines; ++k) {
            const double y = u + (k + 0.5) / lines;
            crossings.clear();
            for (size_t i = 0; i < path.size(); ++i) {
                const Point a = path[i], b = path[(i + 1) % path.size()];
                // Half-open in y so a vertex on the scan line counts once.
                if ((a.y <= y) == (b.y <= y)) continue;
                const double x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
                crossings.push_back({x, b.y > a.y ? 1 : -1});
            }
            std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
            int winding = 0;
            for (size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].winding;
                if (winding == 0) continue;
                // Span [xa, xb) inside the polygon: whole pixels get 1, the
                // end pixels their covered fraction.
                const double xa = std::clamp(crossings[i].x, 0.0, double(W));
                const double xb = std::clamp(crossings[i + 1].x, 0.0, double(W));
                if (xb <= xa) continue;
                any = true;
                const int ca = int(xa), cb = std::min(int(xb), W - 1);
                if (ca == cb) {
                    rowCover[ca] += xb - xa;
                } else {
                    rowCover[ca] += ca + 1 - xa;
                    for (int c = ca + 1; c < cb; ++c) rowCover[c] += 1;
                    rowCover[cb] += xb - cb;
                }
                cMin = std::min(cMin, ca);
                cMax = std::max(cMax, cb);
            }
        }
        if (!any) continue;
        float* row = coverage.ptr<float>(H - 1 - u);
        for (int c = 0; c < W; ++c)
            if (rowCover[c] > 0) row[c] = std::max(row[c], float(std::min(rowCover[c] / lines, 1.0)));
    }
    if (cMax < cMin) return {};
    return {cMin, H - u1, cMax - cMin + 1, u1 - u0};
}

Path toPixels(const std::vector<Point>& points, cv::Size raster) {
    // Far beyond the raster a point only gives its segment a direction; kept
    // within a million pixels, the arithmetic stays exact enough.
    constexpr double far = 1e6;
    Path path;
    path.reserve(points.size());
    for (const Point& p : points)
        // A broken point cannot be placed; the rest of the path still draws.
        if (std::isfinite(p.x) && std::isfinite(p.y))
            path.push_back({std::clamp(p.x * raster.width, -far, far), std::clamp(p.y * raster.height, -far, far)});
    return path;
}

// A painted path without the points that lie closer than `spacing` to the
// last one kept (the end point always stays): pointer events come far more
// often than a wide brush needs, and each one would cost a capsule.
Path thinned(const Path& path, double spacing) {
    if (path.size() <= 2 || !(spacing > 0)) return path;
    Path out{path.front()};
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        const double dx = path[i].x - out.back().x, dy = path[i].y - out.back().y;
        if (dx * dx + dy * dy >= spacing * spacing) out.push_back(path[i]);
    }
    out.push_back(path.back());
    return out;
}

// The 8-bit raster as a mask image. Written row-parallel rather than through
// Image::fromMat: the 1536-pixel polygon raster becomes 38 MB of floats, and
// touching that fresh memory from one thread dominated the whole rasteriser.
Image toMask(const cv::Mat1b& raster) {
    Image mask(raster.cols, raster.rows);
    parallelForRange(0, raster.rows, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const uchar* src = raster.ptr<uchar>(r);
            auto* dst = reinterpret_cast<cv::Vec4f*>(mask.row(r));
            for (int c = 0; c < raster.cols; ++c) {
                const float v = src[c] * (1.f / 255.f);
                dst[c] = {v, v, v, 1.f};
            }
        }
    });
    return mask;
}

} // namespace

std::optional<Image> brushMask(const std::vector<BrushStroke>& strokes, Size aspect) {
    if (strokes.empty()) return std::nullopt;
    const auto size = rasterSize(aspect, brushRaster);
    if (!size) return std::nullopt;
    cv::Mat1b raster(*size, uchar(0));
    cv::Mat1f coverage(*size, 0.f);
    for (const BrushStroke& stroke : strokes) {
        std::vector<Point> points;
        points.reserve(stroke.points.size());
        for (const CurvePoint& p : stroke.points) points.push_back(p.point());
        const Path path = toPixels(points, *size);
        if (path.empty()) continue;
        const double opacity = std::isnan(stroke.flow) ? 0.0 : std::clamp(stroke.flow, 0.0, 1.0);
        const double diameter = stroke.radius * 2 * brushRaster;
        const double hw = std::isnan(diameter) ? 0.0 : std::clamp(diameter / 2, 0.0, 4.0 * brushRaster);
        // Points an eighth of the brush's radius apart change the outline
        // by far less than a pixel.
        const cv::Rect touched = strokeCoverage(coverage, thinned(path, hw / 8), hw, false);

        // Source-over at the stroke's flow, one composite per stroke, over
        // the stroke's own box only.
        const double grey = stroke.erase ? 0.0 : 255.0;
        for (int r = touched.y; r < touched.y + touched.height; ++r) {
            float* cov = coverage.ptr<float>(r);
            uchar* out = raster.ptr<uchar>(r);
            for (int c = touched.x; c < touched.x + touched.width; ++c) {
                if (cov[c] <= 0) continue;
                const double a = opacity * cov[c];
                out[c] = cv::saturate_cast<uchar>(grey * a + out[c] * (1 - a));
                cov[c] = 0;
            }
        }
    }
    return toMask(raster);
}

std::optional<Image> polygonMask(const std::vector<Polygon>& polygons, Size aspect, double grow) {
    if (polygons.empty()) return std::nullopt;
    const auto size = rasterSize(aspect, polygonRaster);
    if (!size) return std::nullopt;
    const bool widen = grow > 0;
    const double hw = widen ? std::min(std::max(grow * 2 * polygonRaster, 0.5), 4.0 * polygonRaster) / 2 : 0;
    cv::Mat1f out(*size, 0.f), coverage(*size, 0.f);
    for (const Polygon& polygon : polygons) {
        if (polygon.size() < 3) continue;
        const Path path = toPixels(polygon, *size);
        if (path.size() < 3) continue;
        cv::Rect touched = fillCoverage(coverage, path);
        if (widen) touched |= strokeCoverage(coverage, path, hw, true);
        // Opaque white over what earlier polygons drew.
        for (int r = touched.y; r < touched.y + touched.height; ++r) {
            float* cov = coverage.ptr<float>(r);
            float* dst = out.ptr<float>(r);
            for (int c = touched.x; c < touched.x + touched.width; ++c) {
                dst[c] = cov[c] + dst[c] * (1 - cov[c]);
                cov[c] = 0;
            }
        }
    }
    cv::Mat1b raster;
    out.convertTo(raster, CV_8U, 255.0);
    return toMask(raster);
}

} // namespace kesto::Retouch
