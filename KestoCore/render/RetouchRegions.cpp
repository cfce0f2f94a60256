/*
 * Finds teeth and sky in a photo by colour. Each finder redraws the photo as a small RGB raster,
 * scores its pixels in OKLab, and lets growRegion spread from confident seeds into weaker
 * neighbours. Teeth regions become a convex outline in normalised, y-up coordinates, while sky
 * stays a raster mask. closeUpMouth locates a mouth without being given a position, then hands its
 * box to teethOutline, which redraws the photo at its own size; normalised rectangles carry
 * positions between the two rasters. Finders return nothing when the evidence is too thin.
 */
#include "KestoCore/render/RetouchRegions.h"

#include "KestoCore/image/ColorMath.h"
#include "KestoCore/platform/vision/Bitmap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

namespace kesto::Retouch {

namespace {

constexpr double kPi = 3.14159265358979323846;

// sRGB byte to linear light, once per process.
const std::array<double, 256>& linearOfByte() {
    // A function-local static is initialised under the language's own lock, so concurrent first
    // calls build one table.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgbToLinear(i / 255.0);
        return t;
    }();
    return table;
}

// OKLab lightness and axes, plus chroma C and hue h in degrees within 0 to 360.
struct PixelColor {
    double L, a, b, C, h;
};

PixelColor colorOf(const cv::Vec3b& rgb) {
    const auto& lin = linearOfByte();
    const Lab lab = oklabFromLinear(RGB(lin[rgb[0]], lin[rgb[1]], lin[rgb[2]]));
    // atan2 yields -180 to 180, hence the wrap below. Near grey the hue is mostly noise, so the
    // rules here pair hue tests with a chroma test.
    double h = std::atan2(lab.b, lab.a) * 180.0 / kPi;
    if (h < 0) h += 360.0;
    return {lab.L, lab.a, lab.b, std::hypot(lab.a, lab.b), h};
}

// Shortest way round the hue circle, 0 to 180 degrees. Hues 350 and 15 differ by 335, which folds
// to 25.
double hueDistance(double h, double x) {
    double d = std::fmod(std::fabs(h - x), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// How tooth-like a colour is: light, low chroma, a little more chroma allowed
// for yellowish teeth, lips and gums pushed out. The same rule as the teeth
// likelihood cube, evaluated per pixel.
double teethLikelihood(const PixelColor& p) {
    // The chroma allowance peaks at 0.15 for hue 80 and falls back to about 0.07 some 70 degrees
    // away.
    const double limit = 0.07 + 0.08 * std::exp(-std::pow(hueDistance(p.h, 80) / 35.0, 2));
    const double red = std::exp(-std::pow(hueDistance(p.h, 15) / 30.0, 2));
    // The three factors multiply, so failing one vetoes the pixel. The red penalty fades in with
    // chroma, which keeps nearly grey teeth from being rejected for a chance reddish hue.
    return smoothstep(0.38, 0.55, p.L) * (1 - smoothstep(limit, limit + 0.06, p.C)) *
           (1 - red * smoothstep(0.03, 0.07, p.C));
}

// How sky-like a colour is: blue sky, or bright nearly colourless overcast.
// Deep blue is left out: grown from a deep blue sky, the region runs on
// through a blue sea and the pale sand below it.
double skyLikelihood(const PixelColor& p) {
    const double blue = std::exp(-std::pow(hueDistance(p.h, 245) / 40.0, 2)) * smoothstep(0.015, 0.05, p.C) *
                        smoothstep(0.35, 0.6, p.L);
    // Capped at 0.85, so overcast never scores as high as a perfect blue, yet still clears the
    // seed threshold in skyRaster.
    const double pale = 0.85 * smoothstep(0.72, 0.88, p.L) * (1 - smoothstep(0.02, 0.06, p.C));
    return std::max(blue, pale);
}

// Clamping comes before the cast because converting an out-of-range double to int is undefined.
int truncatedSize(double v) {
    return int(std::clamp(v, 0.0, 1.0e6));
}

// The working raster of a finder: the photo redrawn so that its long side is
// about `target` pixels (never enlarged unless `enlarge`), at least 8 x 8.
cv::Mat raster(const cv::Mat& photo, int target, bool enlarge, bool premultiply) {
    cv::Mat rgb = vision::rgb8(photo, premultiply);
    if (rgb.empty()) return {};
    const double longSide = std::max(rgb.cols, rgb.rows);
    double s = target / longSide;
    if (!enlarge) s = std::min(s, 1.0);
    // The floor of 8 can change the aspect: 4000 x 40 at target 384 would give 3 rows and gets 8.
    // Results still line up with the photo because x and y are normalised separately by w and h.
    const int w = std::max(truncatedSize(rgb.cols * s), 8);
    const int h = std::max(truncatedSize(rgb.rows * s), 8);
    return vision::redrawn(rgb, w, h);
}

// Inclusive on both ends. The default has its ends crossed, so it contains nothing and loops over
// it do not run.
struct Bounds {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

int floorToInt(double v) {
    if (!std::isfinite(v)) return v > 0 ? 1 << 28 : -(1 << 28);
    return int(std::floor(std::clamp(v, -1.0e8, 1.0e8)));
}

// Inclusive pixel bounds of a normalised rectangle on a w x h raster (rows
// from the top, so the rectangle's top edge maxY lands on the smaller row).
Bounds pixelBounds(const Rect& r, int w, int h) {
    Bounds b;
    b.x0 = std::max(floorToInt(r.minX() * w), 0);
    b.x1 = std::min(floorToInt(r.maxX() * w), w - 1);
    // With h = 256, a rectangle from y 0.25 to 0.75 covers rows 64 to 192. A rectangle wholly
    // outside the raster comes out with crossed ends, which callers must treat as empty.
    b.y0 = std::max(floorToInt((1 - r.maxY()) * h), 0);
    b.y1 = std::min(floorToInt((1 - r.minY()) * h), h - 1);
    return b;
}

// Needs a non-empty vector and reorders it. For an even count this is the upper of the two middle
// values.
double medianOf(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Outline points (raster units) pushed `push` pixels outwards from their
// centroid, optionally enlarged about it first, as normalised coordinates.
Polygon normalisedOutline(const Polygon& outline, int w, int h, double enlarge, double push) {
    // The centroid is the plain average of the vertices, so the outline must not be empty.
    double mx = 0, my = 0;
    for (const Point& p : outline) {
        mx += p.x;
        my += p.y;
    }
    mx /= double(outline.size());
    my /= double(outline.size());
    Polygon out;
    out.reserve(outline.size());
    for (const Point& p : outline) {
        // The push is applied per axis by the side of the centroid, not along the radius, so a
        // corner point moves by `push` in both x and y.
        const double x = (p.x - mx) * enlarge + mx + (p.x >= mx ? push : -push);
        const double y = (p.y - my) * enlarge + my + (p.y >= my ? push : -push);
        out.push_back({clamp01(x / w), clamp01(1 - y / h)});
    }
    return out;
}

} // namespace

Rect boundingRect(const Polygon& points) {
    if (points.empty()) return {};
    double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (const Point& p : points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Convex hull by monotone chains over pixel centres; an index i stands for column i % width, row i
// / width. A single pixel gives an empty outline and a straight run gives two points, so callers
// must check the size.
Polygon convexOutline(const std::vector<int>& pixels, int width) {
    Polygon pts;
    if (width <= 0) return pts;
    pts.reserve(pixels.size());
    for (int i : pixels) pts.push_back({i % width + 0.5, i / width + 0.5});
    // The chains rely on this order: by x, then by y.
    std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    auto cross = [](const Point& a, const Point& b, const Point& p) {
        return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    };
    auto chain = [&](auto begin, auto end) {
        Polygon c;
        for (auto it = begin; it != end; ++it) {
            while (c.size() >= 2 && cross(c[c.size() - 2], c.back(), *it) <= 0) c.pop_back();
            // Before this point joins, earlier ones that would make a straight or wrong-way turn
            // are popped, which also drops collinear and repeated points.
            c.push_back(*it);
        }
        return c;
    };
    Polygon lower = chain(pts.begin(), pts.end());
    Polygon upper = chain(pts.rbegin(), pts.rend());
    Polygon outline;
    // Each chain ends where the other begins, so its last point is left out to avoid listing it
    // twice.
    if (!lower.empty()) outline.insert(outline.end(), lower.begin(), lower.end() - 1);
    if (!upper.empty()) outline.insert(outline.end(), upper.begin(), upper.end() - 1);
    return outline;
}

// Breadth-first flood fill returning the joined pixel indices, with `member` rebuilt as a 0/1 map
// of the same pixels. Seeds join without being tested against `accept` or `bounds`, so the caller
// must pass valid indices. `bounds` must lie within the raster, as it is the sole guard on
// neighbour indices.
std::vector<int> growRegion(const std::vector<int>& seeds, int width, int height, bool eightWay,
                            const cv::Rect& bounds, std::vector<unsigned char>& member,
                            const std::function<bool(int)>& accept) {
    member.assign(size_t(width) * size_t(height), 0);
    std::vector<int> joined;
    joined.reserve(seeds.size() * 4);
    for (int s : seeds) {
        if (member[s]) continue;
        member[s] = 1;
        joined.push_back(s);
    }
    // 8-way: row above (left, middle, right), same row (left, right), row
    // below (left, middle, right); 4-way: left, right, up, down.
    static constexpr int dx8[] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy8[] = {-1, -1, -1, 0, 0, 1, 1, 1};
    static constexpr int dx4[] = {-1, 1, 0, 0}, dy4[] = {0, 0, -1, 1};
    const int* dx = eightWay ? dx8 : dx4;
    const int* dy = eightWay ? dy8 : dy4;
    const int n = eightWay ? 8 : 4;
    // `joined` is both queue and result. It is walked by index because push_back may reallocate
    // it.
    for (size_t head = 0; head < joined.size(); ++head) {
        const int x = joined[head] % width, y = joined[head] / width;
        for (int k = 0; k < n; ++k) {
            const int nx = x + dx[k], ny = y + dy[k];
            if (nx < bounds.x || ny < bounds.y || nx >= bounds.x + bounds.width || ny >= bounds.y + bounds.height)
                continue;
            const int i = nx + ny * width;
            if (member[i] || !accept(i)) continue;
            member[i] = 1;
            joined.push_back(i);
        }
    }
    return joined;
}

// Classifies pixels inside `limit`, seeds from core pixels inside `anchor`, grows through both
// classes and outlines the result. `skinSample` may overlap the mouth, as pixels within `limit`
// are skipped when sampling.
std::optional<Polygon> teethOutline(const cv::Mat& photo, const Rect& anchor, const Rect& limit,
                                    const Rect& skinSample) {
    const cv::Mat img = raster(photo, 384, false, true);
    if (img.empty()) return std::nullopt;
    const int w = img.cols, h = img.rows;
    const Bounds lb = pixelBounds(limit, w, h);
    const Bounds ab = pixelBounds(anchor, w, h);
    const Bounds sb = pixelBounds(skinSample, w, h);
    // The limit box must span at least four pixels each way, and the anchor at least one.
    if (lb.x1 <= lb.x0 + 2 || lb.y1 <= lb.y0 + 2 || ab.x1 < ab.x0 || ab.y1 < ab.y0) return std::nullopt;

    // Skin reference from every second row and column of the skin sample,
    // outside the mouth box so lips and teeth do not bend it.
    std::vector<double> Ls, as, bs;
    for (int y = sb.y0; y <= sb.y1; y += 2)
        for (int x = sb.x0; x <= sb.x1; x += 2) {
            if (lb.contains(x, y)) continue;
            const PixelColor p = colorOf(img.at<cv::Vec3b>(y, x));
            // Deep shadow and blown highlights say little about skin colour, so they stay out of
            // the medians.
            if (p.L > 0.25 && p.L < 0.92) {
                Ls.push_back(p.L);
                as.push_back(p.a);
                bs.push_back(p.b);
            }
        }
    // With 30 samples or fewer there is no skin reference; the distance d below is then fixed at
    // 1.0, which passes both distance tests and leaves the decision to the tooth colour.
    const bool hasSkin = Ls.size() > 30;
    const double sL = hasSkin ? medianOf(Ls) : 0, sa = hasSkin ? medianOf(as) : 0, sbv = hasSkin ? medianOf(bs) : 0;
    // 1 = core (surely tooth), 2 = extension (may join a tooth region).
    std::vector<unsigned char> kind(size_t(w) * h, 0);
    for (int y = lb.y0; y <= lb.y1; ++y)
        for (int x = lb.x0; x <= lb.x1; ++x) {
            const PixelColor p = colorOf(img.at<cv::Vec3b>(y, x));
            const bool hueGate = p.C < 0.05 || (p.h > 38 && p.h < 115);
            if (!hueGate) continue;
            const double d = hasSkin ? std::sqrt((p.L - sL) * (p.L - sL) + (p.a - sa) * (p.a - sa) +
                                                 (p.b - sbv) * (p.b - sbv))
                                     : 1.0;
            const double t = teethLikelihood(p);
            // Core pixels need more lightness and likelihood but less distance from skin. A pixel
            // with t 0.3, L 0.45 and d 0.07 is too weak to seed, yet can extend a region.
            if (d > 0.035 && t > 0.5 && p.L > 0.52) kind[x + y * w] = 1;
            else if (d > 0.065 && t > 0.25 && p.L > 0.4) kind[x + y * w] = 2;
        }

    std::vector<int> seeds;
    // Clipping the anchor to the limit keeps the seeds inside `box`, which growRegion does not
    // check.
    for (int y = std::max(ab.y0, lb.y0); y <= std::min(ab.y1, lb.y1); ++y)
        for (int x = std::max(ab.x0, lb.x0); x <= std::min(ab.x1, lb.x1); ++x)
            if (kind[x + y * w] == 1) seeds.push_back(x + y * w);

    std::vector<unsigned char> member;
    const cv::Rect box(lb.x0, lb.y0, lb.x1 - lb.x0 + 1, lb.y1 - lb.y0 + 1);
    std::vector<int> region = growRegion(seeds, w, h, true, box, member, [&](int i) { return kind[i] != 0; });
    // Teeth sit inside the lips, so a region that reaches the edge of the
    // limit box has run out through the mouth's corners into pale skin (whose
    // colour can pass the tests when the skin reference is lit differently).
    // Such a region would whiten the skin: grow again, kept to the inner
    // mouth's box and a pixel or two around it.
    auto reachesEdge = [&](const std::vector<int>& pixels) {
        for (int i : pixels) {
            const int x = i % w, y = i / w;
            if (x == lb.x0 || x == lb.x1 || y == lb.y0 || y == lb.y1) return true;
        }
        return false;
    };
    if (reachesEdge(region)) {
        // Two pixels of slack on each side: anchor columns 10 to 20 give a start of 8 and a width
        // of 15, so 8 to 22, cut to `box`.
        const cv::Rect inner = cv::Rect(ab.x0 - 2, ab.y0 - 2, ab.x1 - ab.x0 + 5, ab.y1 - ab.y0 + 5) & box;
        region = growRegion(seeds, w, h, true, inner, member, [&](int i) { return kind[i] != 0; });
    }

    const long area = long(ab.x1 - ab.x0 + 1) * long(ab.y1 - ab.y0 + 1);
    const long n = long(region.size());
    // Both branches meet at 12 pixels: small anchors need at least 12, larger ones a fortieth of
    // their area, and 480 / 40 is 12. An empty region fails here too.
    if ((area < 480 && n <= 11) || (area >= 480 && n < area / 40)) return std::nullopt;

    const Polygon outline = convexOutline(region, w);
    if (outline.size() < 3) return std::nullopt;
    // The hull runs through pixel centres, so half a pixel of the push reaches the pixel edges and
    // the rest adds a margin.
    return normalisedOutline(outline, w, h, 1.0, 1.5);
}

// Looks for a large tooth-coloured component with lips above and below it, trying the biggest
// first, and refines the first match through teethOutline.
std::optional<Polygon> closeUpMouth(const cv::Mat& photo) {
    const cv::Mat img = raster(photo, 320, false, true);
    if (img.empty()) return std::nullopt;
    const int w = img.cols, h = img.rows;
    const size_t count = size_t(w) * h;

    std::vector<unsigned char> teeth(count, 0), lips(count, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PixelColor p = colorOf(img.at<cv::Vec3b>(y, x));
            const size_t i = size_t(x) + size_t(y) * w;
            // The yellow hue range starts at 55 here, against 38 in teethOutline, because no mouth
            // box yet rules out warm skin.
            teeth[i] = p.L > 0.55 && teethLikelihood(p) > 0.5 && (p.C < 0.045 || (p.h > 55 && p.h < 115));
            lips[i] = p.L > 0.3 && p.L < 0.82 &&
                      smoothstep(0.06, 0.1, p.C) * std::exp(-std::pow(hueDistance(p.h, 15) / 28.0, 2)) > 0.45;
        }

    // Teeth components over 4-neighbours, in scan order.
    struct Component {
        std::vector<int> pixels;
        int c0, c1, r0, r1;
    };
    std::vector<Component> kept;
    std::vector<unsigned char> labelled(count, 0);
    // On a 320 x 240 raster this is 307.2, so a component needs 308 pixels.
    const double minPixels = 0.004 * w * h;
    const cv::Rect all(0, 0, w, h);
    std::vector<unsigned char> member;
    for (size_t i = 0; i < count; ++i) {
        if (!teeth[i] || labelled[i]) continue;
        std::vector<int> pixels =
            growRegion({int(i)}, w, h, false, all, member, [&](int j) { return teeth[j] && !labelled[j]; });
        // Labelling happens before the size test, so a rejected component is not grown again from
        // its other pixels.
        for (int j : pixels) labelled[j] = 1;
        if (double(pixels.size()) <= minPixels) continue;
        // The extents start crossed, so the first pixel sets all four.
        Component c{std::move(pixels), w, -1, h, -1};
        for (int j : c.pixels) {
            c.c0 = std::min(c.c0, j % w);
            c.c1 = std::max(c.c1, j % w);
            c.r0 = std::min(c.r0, j / w);
            c.r1 = std::max(c.r1, j / w);
        }
        kept.push_back(std::move(c));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Component& a, const Component& b) { return a.pixels.size() > b.pixels.size(); });

    auto lipShare = [&](int rowFrom, int rowTo, int c0, int c1) {
        long lipCount = 0, total = 0;
        for (int r = rowFrom; r <= rowTo; ++r)
            for (int c = c0; c <= c1; ++c) {
                lipCount += lips[size_t(c) + size_t(r) * w];
                ++total;
            }
        return total > 0 ? double(lipCount) / double(total) : 0.0;
    };
    // A mouth: at least as wide as tall, between a tenth and 95 % of the
    // photo's width, with lips directly above and below.
    auto hasLipBands = [&](const Component& c) {
        // The box is inclusive, hence the + 1. At w = 320 the width must lie between 33 and 303
        // pixels.
        const int bw = c.c1 - c.c0 + 1, bh = c.r1 - c.r0 + 1;
        if (bw < bh || bw <= w / 10 || bw >= (19 * w) / 20) return false;
        // The lip bands are half as tall as the teeth, with two rows as the least: 10 rows of
        // teeth look at 5 rows on each side.
        const int k = bh < 4 ? 2 : bh / 2;
        // Teeth touching the top or bottom row have no room for a lip band and are turned down.
        if (c.r0 == 0 || lipShare(std::max(c.r0 - k, 0), c.r0 - 1, c.c0, c.c1) <= 0.12) return false;
        if (c.r1 == h - 1) return false;
        return lipShare(c.r1 + 1, std::min(c.r1 + k, h - 1), c.c0, c.c1) > 0.12;
    };

    for (const Component& c : kept) {
        if (!hasLipBands(c)) continue;
        // Rows count down while normalised y counts up, so the box's lower edge comes from the row
        // after r1.
        const Rect box{double(c.c0) / w, 1 - double(c.r1 + 1) / h, double(c.c1 - c.c0 + 1) / w,
                       double(c.r1 - c.r0 + 1) / h};
        // Widens the box by 30 % of its width on each side and 40 % of its height above and below.
        const Rect limit{box.x - 0.3 * box.width, box.y - 0.4 * box.height, box.width * 1.6, box.height * 1.8};
        // The whole photo serves as skin sample, since no face position is known here.
        if (auto outline = teethOutline(photo, box, limit, Rect{0, 0, 1, 1})) return outline;
        // When refinement fails, the component's own hull is used, enlarged by 8 %. Later
        // components are not tried after this.
        const Polygon own = convexOutline(c.pixels, w);
        if (own.empty()) return std::nullopt;
        return normalisedOutline(own, w, h, 1.08, 1.5);
    }
    return std::nullopt;
}

// Seeds along the top of the photo, grows through smooth sky-coloured pixels and returns a 0/1
// raster. Small photos are enlarged, so the pixel-based steps work at a similar scale.
std::optional<SkyRaster> skyRaster(const cv::Mat& photo) {
    const cv::Mat img = raster(photo, 384, true, false);
    if (img.empty()) return std::nullopt;
    const int w = img.cols, h = img.rows;
    const size_t count = size_t(w) * h;

    std::vector<float> q(count), luma(count), grad(count);
    for (int y = 0; y < h; ++y) {
        const cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(x) + size_t(y) * w;
            q[i] = float(skyLikelihood(colorOf(row[x])));
            luma[i] = float((0.2126 * row[x][0] + 0.7152 * row[x][1] + 0.0722 * row[x][2]) / 255.0);
        }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(x) + size_t(y) * w;
            // Differences look right and down, so an edge is charged to the pixel on its left or
            // upper side; the last column and row have no neighbour and count as flat. This needs
            // the finished luma, hence the second pass.
            const float right = x + 1 < w ? std::fabs(luma[i + 1] - luma[i]) : 0.f;
            const float below = y + 1 < h ? std::fabs(luma[i + w] - luma[i]) : 0.f;
            grad[i] = std::max(right, below);
        }

    std::vector<int> seeds;
    // The top sixteenth of the rows, at least one. Indices run row by row from the top, so the
    // first k * w are exactly that strip.
    const int k = std::max(h / 16, 1);
    for (int i = 0; i < k * w; ++i)
        if (q[i] > 0.45f && grad[i] < 0.08f) seeds.push_back(i);
    if (seeds.empty()) return std::nullopt;

    std::vector<unsigned char> member;
    // Growth accepts weaker colour and slightly stronger gradients than seeding did, so the sky
    // can spread through fainter parts but stops at sharp edges such as a skyline.
    const std::vector<int> region = growRegion(seeds, w, h, false, cv::Rect(0, 0, w, h), member,
                                               [&](int i) { return q[i] > 0.3f && grad[i] < 0.1f; });
    // Half a percent at least: 384 x 256 holds 98304 pixels, so 491 or fewer are rejected.
    if (long(region.size()) <= long(count) / 200) return std::nullopt;

    // This Mat borrows the memory of `member`, so it must not outlive the function; dilate writes
    // its result to `grown`, which owns its pixels.
    cv::Mat mask(h, w, CV_8UC1, member.data());
    cv::Mat grown;
    // Two passes of the cross widen the region by two pixels, taking back edge pixels the gradient
    // test refused. The zero border keeps the frame from adding any.
    cv::dilate(mask, grown, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1), 2,
               cv::BORDER_CONSTANT, cv::Scalar(0));
    return SkyRaster{grown};
}

std::optional<Image> skyRegion(const cv::Mat& photo) {
    auto sky = skyRaster(photo);
    if (!sky) return std::nullopt;
    // The region holds 0 and 1, so scaling makes it 0 and 255 for an 8-bit grey image.
    cv::Mat grey = sky->region * 255;
    Image mask = Image::fromMat(grey);
    if (mask.empty()) return std::nullopt;
    return mask;
}

} // namespace kesto::Retouch
