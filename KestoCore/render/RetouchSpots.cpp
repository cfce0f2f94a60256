#include "KestoCore/render/RetouchSpots.h"

#include "KestoCore/image/ImageOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <utility>

namespace kesto::Retouch {

namespace {

const cv::Vec4f white{1, 1, 1, 1};
const cv::Vec4f black{0, 0, 0, 1};

// The whole pixels of the square of side `side` centred on `c`.
PixelRect squareAround(Point c, double side) { return pixelRect(Rect{c.x - side / 2, c.y - side / 2, side, side}); }

cv::Matx23d translation(double dx, double dy) { return {1, 0, dx, 0, 1, dy}; }

// Ring averages are smooth at the scale of the radius, so beyond this radius
// they are computed on a reduced copy of their box: a big heal spot on a big
// photo then costs no more than a small one (the box is 8 radii across).
constexpr double ringRadiusLimit = 32;

// The ring average around `center`, moved by (dx, dy) and sampled over
// `square`.
Image ringColour(const Image& image, Point center, double rho, const PixelRect& square, double dx, double dy) {
    if (rho <= ringRadiusLimit)
        return affineTransform(ringAverage(image, center, rho), translation(dx, dy), square, EdgeMode::clamp);
    const PixelRect e = image.extent();
    PixelRect box = squareAround(center, 8 * rho).intersection(e);
    if (box.isEmpty()) {
        // Wholly off the photo: the repeated edge pixels nearest to it.
        if (e.isEmpty()) return {};
        box = {std::clamp(int(std::floor(center.x)), e.x, e.maxX() - 1),
               std::clamp(int(std::floor(center.y)), e.y, e.maxY() - 1), 1, 1};
    }
    const double s = ringRadiusLimit / rho;
    const int w = std::max(int(std::lround(box.width * s)), 1), h = std::max(int(std::lround(box.height * s)), 1);
    const double sx = double(w) / box.width, sy = double(h) / box.height;
    const Image reduced = lanczosResize(image.cropped(box), w, h).movedTo(0, 0);
    if (reduced.empty()) return {};
    const Image average =
        ringAverage(reduced, {(center.x - box.x) * sx, (center.y - box.y) * sy}, rho * std::sqrt(sx * sy));
    return affineTransform(average, cv::Matx23d(1 / sx, 0, box.x + dx, 0, 1 / sy, box.y + dy), square,
                           EdgeMode::clamp);
}

} // namespace

Image scaleColor(const Image& image, double k) { return colorMatrix(image, ColorMatrix::scaleRGB(float(k))); }

Image ringAverage(const Image& image, Point center, double radius) {
    const PixelRect box = squareAround(center, 8 * radius);
    // Weight: 1 on the ring between 1.15 and 1.5 radii, 0 inside 0.95 and
    // outside 1.75, with linear ramps; opaque over the whole box.
    const Image inner = radialGradient(box, center, 0.95 * radius, 1.15 * radius, black, white);
    const Image outer = radialGradient(box, center, 1.5 * radius, 1.75 * radius, white, black);
    const Image weight = blend(BlendMode::multiply, inner, outer);
    // Weighted colours and weights blurred alike; their quotient is the
    // Gaussian-weighted average of the ring's colours near every point.
    Image sum = blend(BlendMode::multiply, weight, croppedTo(image, box, EdgeMode::clamp));
    gaussianBlurInPlace(sum, radius, EdgeMode::clamp);
    const Image norm = gaussianBlur(weight, radius, EdgeMode::clamp);
    return blend(BlendMode::divide, norm, sum);
}

namespace {

// Repairs `running` in place; its pixels are the caller's own.
// The repaired squares of all spots together cover at most this many
// photos: real retouching covers a fraction of one (a thousand spots of the
// common size make six photos' worth), while a recipe of a thousand spots
// as large as the photo would take minutes. Spots past it are skipped.
constexpr double maxRepairedPhotos = 8;

void repair(const std::vector<RetouchSpot>& spots, Image& running, const Rect& full) {
    const double W = full.width, H = full.height, L = std::max(W, H);
    const double photo = std::max(W * H, 1.0);
    double repaired = 0;

    for (const RetouchSpot& spot : spots) {
        const double rho = std::max(spot.r * L, 1.0);
        const Point T{full.minX() + W * spot.x, full.minY() + H * spot.y};
        const Point S{full.minX() + W * spot.sx, full.minY() + H * spot.sy};
        // A spot that cannot be placed (non-finite numbers, or a radius
        // beyond any photo) is skipped rather than covering the picture.
        if (!std::isfinite(rho) || !std::isfinite(T.x) || !std::isfinite(T.y) || !std::isfinite(S.x) ||
            !std::isfinite(S.y) || rho > 4 * L)
            continue;
        const PixelRect square = squareAround(T, 3.2 * rho).intersection(running.extent());
        if (square.isEmpty()) continue;
        const double share = double(square.width) * double(square.height) / photo;
        if (repaired + share > maxRepairedPhotos) continue;
        repaired += share;

        // The source area moved over the target, edge pixels repeated where
        // it reaches beyond the photo. Only the source square (plus a margin
        // for bilinear sampling) goes to the resampler, which would otherwise
        // scan the whole photo for every spot.
        const double dx = T.x - S.x, dy = T.y - S.y;
        const PixelRect sourceBox = pixelRect(Rect{square.x - dx - 2, square.y - dy - 2, square.width + 4.0,
                                                   square.height + 4.0});
        Image patch = affineTransform(croppedTo(running, sourceBox, EdgeMode::clamp), translation(dx, dy), square,
                                      EdgeMode::clamp);
        if (patch.empty()) continue;
        if (spot.heal) {
            // M + Ct − Cs: the source's detail on the target's local colour.
            const Image ct = ringColour(running, T, rho, square, 0, 0);
            const Image cs = ringColour(running, S, rho, square, dx, dy);
            mapPixelsWith(patch, ct, [](cv::Vec4f& m, const cv::Vec4f& t) {
                m[0] += t[0];
                m[1] += t[1];
                m[2] += t[2];
            });
            mapPixelsWith(patch, cs, [](cv::Vec4f& m, const cv::Vec4f& s) {
                m[0] -= s[0];
                m[1] -= s[1];
                m[2] -= s[2];
            });
        }
        const Image mask = radialGradient(square, T, float(0.55 * rho), float(rho), white, black);
        // The view shares the running image's pixels: the blend writes the
        // repair straight into it.
        Image target = running.cropped(square);
        blendWithMaskInPlace(patch, target, mask);
    }
}

} // namespace

Image apply(const std::vector<RetouchSpot>& spots, const Image& image, const Rect& full) {
    if (spots.empty()) return image;
    // One private copy for the whole list: every spot then writes only its
    // own small square, so the cost of a spot does not grow with the photo.
    Image running = image.cropped(pixelRect(full)).clone();
    if (!running.empty()) repair(spots, running, full);
    return running;
}

Image apply(const std::vector<RetouchSpot>& spots, Image&& image, const Rect& full) {
    if (spots.empty()) return std::move(image);
    const PixelRect fullPixels = pixelRect(full);
    if (!image.isUnique() || image.extent() != fullPixels) return apply(spots, std::as_const(image), full);
    Image running = std::move(image);
    repair(spots, running, full);
    return running;
}

Point autoSource(Point target, double r, const cv::Mat& pixels) {
    const int w = pixels.cols, h = pixels.rows;
    if (w < 9 || h < 9 || pixels.type() != CV_8UC4) return {target.x + 0.05, target.y};

    double rho = double(std::max(w, h)) * r;
    rho = std::isnan(rho) ? 2.0 : std::max(rho, 2.0);
    const double tx = w * target.x, ty = h * (1 - target.y);

    constexpr int samples = 24;
    using Ring = std::array<cv::Vec3d, samples>;
    // The 24 pixels of a ring, or false when any of them lies off the buffer.
    auto ring = [&](double px, double py, double radius, Ring& out) {
        for (int k = 0; k < samples; ++k) {
            const double a = k * 2 * std::numbers::pi / samples;
            const double x = std::trunc(px + radius * std::cos(a)), y = std::trunc(py + radius * std::sin(a));
            if (!(x >= 0 && x < w && y >= 0 && y < h)) return false;
            const cv::Vec4b p = pixels.at<cv::Vec4b>(int(y), int(x));
            out[k] = {double(p[0]), double(p[1]), double(p[2])};
        }
        return true;
    };

    Ring t1, t2;
    if (!ring(tx, ty, 1.25 * rho, t1) || !ring(tx, ty, 1.6 * rho, t2))
        return {std::min(target.x + 3 * r, 0.95), target.y};

    // The layout of the surroundings: the mean colour of each of 8 sectors
    // over both rings. Edges and gradients show in it, the grain of a texture
    // mostly averages out, so a candidate on the same gravel as the target
    // is not judged worse than a smooth one for its grain.
    constexpr int sectors = 8, perSector = samples / sectors;
    using Layout = std::array<cv::Vec3d, sectors>;
    auto layout = [&](const Ring& a, const Ring& b) {
        Layout out{};
        for (int k = 0; k < samples; ++k) out[k / perSector] += a[k] + b[k];
        for (cv::Vec3d& m : out) m /= 2 * perSector;
        return out;
    };
    // How much the luminance of the samples varies: the strength of the
    // texture (or edge) they lie on.
    auto texture = [](std::initializer_list<const Ring*> rings) {
        double sum = 0, sum2 = 0;
        int n = 0;
        for (const Ring* ring : rings)
            for (const cv::Vec3d& p : *ring) {
                const double y = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
                sum += y, sum2 += y * y, ++n;
            }
        const double mean = sum / n;
        return std::sqrt(std::max(sum2 / n - mean * mean, 0.0));
    };
    const Layout targetLayout = layout(t1, t2);
    const double targetTexture = texture({&t1, &t2});

    Point best{tx + 2.5 * rho, ty};
    double bestScore = std::numeric_limits<double>::infinity();
    const double margin = 1.7 * rho;
    for (const double factor : {2.3, 3.0, 3.8}) {
        const double D = factor * rho;
        for (int j = 0; j < 16; ++j) {
            const double a = j * 2 * std::numbers::pi / 16;
            const double cx = tx + D * std::cos(a), cy = ty + D * std::sin(a);
            if (!(margin < cx && cx + margin < w && margin < cy && cy + margin < h)) continue;
            Ring c1, c2, c0;
            if (!ring(cx, cy, 1.25 * rho, c1) || !ring(cx, cy, 1.6 * rho, c2) || !ring(cx, cy, 0.6 * rho, c0)) continue;

            const Layout l = layout(c1, c2);
            double diff = 0;
            for (int s = 0; s < sectors; ++s)
                for (int ch = 0; ch < 3; ++ch) diff += std::fabs(l[s][ch] - targetLayout[s][ch]);
            const double match = diff / (3 * sectors);
            // The inner ring is what the repair copies: its texture should be
            // as strong as the target's surroundings, or a spot on gravel
            // becomes a smooth disc (and one on a smooth wall a grainy one).
            const double inner = texture({&c0});
            const double grain = std::fabs(inner - targetTexture);
            // Flatness only settles near ties: between otherwise equal
            // sources, the plainer one hides the seam better.
            const double score = match + grain + 0.6 * D / rho + 0.05 * inner;
            if (score < bestScore) {
                bestScore = score;
                best = {cx, cy};
            }
        }
    }
    return {best.x / w, 1 - best.y / h};
}

} // namespace kesto::Retouch
