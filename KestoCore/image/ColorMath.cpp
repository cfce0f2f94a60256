/*
 * Per-colour maths on doubles: linear RGB to Oklab and back, chroma reduction into gamut, tone
 * curves through points, and white-balance gains. The gamut mapping goes through the inverse Oklab
 * conversion and searches only when the direct result falls outside, while the hue direction uses
 * the forward one. A curve does its costly work once, in the constructor, which leaves positions,
 * values and tangents for evaluation to read. White balance turns a temperature into a locus
 * colour and divides the reference white by it.
 */
#include "KestoCore/image/ColorMath.h"

#include <algorithm>

namespace kesto {

// Each row of the first matrix sums to 1, so a grey gives three equal values and a and b come out
// near 0: linear 0.125 grey has L = 0.5.
Lab oklabFromLinear(const RGB& c) {
    const double l = 0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b;
    const double m = 0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b;
    const double s = 0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b;
    // cbrt keeps the sign, so out-of-gamut (negative) LMS values stay invertible.
    const double l_ = cubeRoot(l), m_ = cubeRoot(m), s_ = cubeRoot(s);
    return {0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
            1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
            0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_};
}

// Nothing is clamped here: a Lab colour outside the gamut comes back with components below 0 or
// above 1, which is how gamutMappedLinear detects it.
RGB linearFromOklab(const Lab& c) {
    const double l_ = c.L + 0.3963377774 * c.a + 0.2158037573 * c.b;
    const double m_ = c.L - 0.1055613458 * c.a - 0.0638541728 * c.b;
    const double s_ = c.L - 0.0894841775 * c.a - 1.2914855480 * c.b;
    const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

namespace {

// The tolerance lets rounding error at black and white pass as inside. A NaN component fails the
// comparisons and counts as outside.
bool insideGamut(const RGB& c) {
    constexpr double lo = -0.0001, hi = 1.0001;
    return c.r >= lo && c.r <= hi && c.g >= lo && c.g <= hi && c.b >= lo && c.b <= hi;
}

} // namespace

RGB gamutMappedLinear(const Lab& c) {
    bool reduced;
    return gamutMappedLinear(c, reduced);
}

// Keeps lightness and hue and gives up chroma. A colour already inside is returned unclamped, so
// it may lie up to 0.0001 outside 0...1; a reduced one is clamped.
RGB gamutMappedLinear(const Lab& c, bool& reduced) {
    const double L = std::isnan(c.L) ? 0.0 : clamp(c.L, 0.0, 1.0);
    const RGB direct = linearFromOklab({L, c.a, c.b});
    reduced = !insideGamut(direct);
    if (!reduced) return direct;
    // Fixed 8 steps: enough for an 8-bit cube entry, and the cost per entry
    // stays bounded whatever the input.
    // The chroma terms of the inverse's first matrix, so each step costs only
    // a scale, three cubes and the second matrix.
    const double dl = 0.3963377774 * c.a + 0.2158037573 * c.b;
    const double dm = -0.1055613458 * c.a - 0.0638541728 * c.b;
    const double ds = -0.0894841775 * c.a - 1.2914855480 * c.b;
    // One factor scales a and b together, so the hue holds; s = 0 is the grey of lightness L and s
    // = 1 the full colour.
    const auto at = [&](double s) {
        const double l_ = L + s * dl, m_ = L + s * dm, s_ = L + s * ds;
        const double l = l_ * l_ * l_, m = m_ * m_ * m_, sc = s_ * s_ * s_;
        return RGB(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * sc,
                   -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * sc,
                   -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * sc);
    };
    // Bisection with lo inside the gamut and hi outside. If the edge lies at s = 0.6, the tries
    // 0.5, 0.75, 0.625, 0.5625 and so on end with lo = 0.59765625, within 1/256 of it. Taking lo,
    // not the midpoint, keeps the result inside.
    double lo = 0.0, hi = 1.0;
    for (int step = 0; step < 8; ++step) {
        const double s = (lo + hi) / 2;
        if (insideGamut(at(s)))
            lo = s;
        else
            hi = s;
    }
    const RGB out = at(lo);
    return {clamp01(out.r), clamp01(out.g), clamp01(out.b)};
}

std::pair<double, double> oklabDirection(double hueDegrees) {
    if (!std::isfinite(hueDegrees)) hueDegrees = 0;
    // The first fmod keeps the sign, hence the added turn: -30 becomes 330, so h = 5.5, sector 5,
    // x = 0.5 and the colour (1, 0, 0.5).
    const double h = std::fmod(std::fmod(hueDegrees, 360.0) + 360.0, 360.0) / 60.0;
    const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
    const int sector = int(h);
    double R, G, B;
    switch (sector) {
    case 0: R = 1, G = x, B = 0; break;
    case 1: R = x, G = 1, B = 0; break;
    case 2: R = 0, G = 1, B = x; break;
    case 3: R = 0, G = x, B = 1; break;
    case 4: R = x, G = 0, B = 1; break;
    default: R = 1, G = 0, B = x; break;
    }
    const Lab lab = oklabFromLinear({srgbToLinear(R), srgbToLinear(G), srgbToLinear(B)});
    const double n = std::fmax(std::hypot(lab.a, lab.b), 1e-9);
    return {lab.a / n, lab.b / n};
}

// ---- CurveSampler ------------------------------------------------------------

CurveSampler::CurveSampler() : xs_{0.0, 1.0}, ys_{0.0, 1.0}, ms_{1.0, 1.0}, isIdentity_(true) {}

CurveSampler::CurveSampler(std::vector<std::array<double, 2>> points) {
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a[0] < b[0]; });
    // From here on there are at least two points, which the secants and end tangents below rely
    // on. A single point makes a constant curve.
    if (points.empty())
        points = {{0.0, 0.0}, {1.0, 1.0}};
    else if (points.size() == 1)
        points = {{0.0, points[0][1]}, {1.0, points[0][1]}};

    isIdentity_ = points.size() == 2 && points[0][0] == 0.0 && points[0][1] == 0.0 &&
                  points[1][0] == 1.0 && points[1][1] == 1.0;

    const size_t n = points.size();
    xs_.resize(n);
    ys_.resize(n);
    for (size_t k = 0; k < n; ++k) {
        xs_[k] = points[k][0];
        ys_[k] = points[k][1];
    }

    // Secants; coincident x give a very steep secant rather than a division by 0.
    std::vector<double> d(n - 1);
    for (size_t k = 0; k + 1 < n; ++k)
        d[k] = (ys_[k + 1] - ys_[k]) / std::max(xs_[k + 1] - xs_[k], 1e-9);

    ms_.assign(n, 0.0);
    ms_[0] = d[0];
    ms_[n - 1] = d[n - 2];
    // Where the secants change sign the point is a peak or valley, and a zero tangent stops the
    // curve from passing it. Otherwise secants 2 and 0.5 give 1.25.
    for (size_t k = 1; k + 1 < n; ++k)
        ms_[k] = d[k - 1] * d[k] <= 0 ? 0.0 : (d[k - 1] + d[k]) / 2;

    // Flat segments stay flat: pin both tangents before limiting the others.
    for (size_t k = 0; k + 1 < n; ++k)
        if (d[k] == 0) ms_[k] = ms_[k + 1] = 0;

    // Fritsch-Carlson: keep each segment's tangents inside the circle of
    // radius 3 so the cubic cannot overshoot between monotone points.
    for (size_t k = 0; k + 1 < n; ++k) {
        if (d[k] == 0) continue;
        const double alpha = ms_[k] / d[k], beta = ms_[k + 1] / d[k];
        const double r2 = alpha * alpha + beta * beta;
        // Secants 0.2 and 2 start with tangents 0.2 and 1.1 on the first segment: ratios 1 and
        // 5.5, r2 = 31.25, scaled to about 0.107 and 0.59. Scaling only shrinks tangents, so
        // segments already handled stay within the circle.
        if (r2 > 9) {
            const double tau = 3 / std::sqrt(r2);
            ms_[k] = tau * alpha * d[k];
            ms_[k + 1] = tau * beta * d[k];
        }
    }
}

double CurveSampler::operator()(double x) const {
    // The identity passes values beyond 0...1 through, whereas other curves hold their end values
    // there.
    if (isIdentity_) return x;
    const size_t n = xs_.size();
    if (x <= xs_[0]) return ys_[0];
    if (x >= xs_[n - 1]) return ys_[n - 1];
    // A NaN x fails both end tests and every segment test below; the last
    // segment's check keeps k in range.
    size_t k = 0;
    while (k + 2 < n && !(x <= xs_[k + 1])) ++k;
    // The search stops at the first segment whose right end reaches x, so for a number h is above
    // 0 even when points share an x.
    const double h = xs_[k + 1] - xs_[k];
    const double t = (x - xs_[k]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * ys_[k] + (t3 - 2 * t2 + t) * h * ms_[k] +
           (-2 * t3 + 3 * t2) * ys_[k + 1] + (t3 - t2) * h * ms_[k + 1];
}

// ---- WhiteBalance ------------------------------------------------------------

namespace WhiteBalance {

RGB locusColor(double T) {
    T = std::isnan(T) ? 1667.0 : clamp(T, 1667.0, 25000.0);
    const double t1 = 1.0 / T, t2 = t1 * t1, t3 = t2 * t1;
    // Kim et al. (2002) cubic fit of the Planckian locus.
    const double x = T <= 4000
                         ? -0.2661239e9 * t3 - 0.2343589e6 * t2 + 0.8776956e3 * t1 + 0.17991
                         : -3.0258469e9 * t3 + 2.1070379e6 * t2 + 0.2226347e3 * t1 + 0.24039;
    double a3, a2, a1, a0;
    if (T <= 2222)
        a3 = -1.1063814, a2 = -1.34811020, a1 = 2.18555832, a0 = -0.20219683;
    else if (T <= 4000)
        a3 = -0.9549476, a2 = -1.37418593, a1 = 2.09137015, a0 = -0.16748867;
    else
        a3 = 3.0817580, a2 = -5.87338670, a1 = 3.75112997, a0 = -0.37001483;
    const double y = ((a3 * x + a2) * x + a1) * x + a0;
    const double X = x / y, Y = 1.0, Z = (1 - x - y) / y;
    return {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
            -0.969266 * X + 1.8760108 * Y + 0.041556 * Z,
            0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
}

// Gains are scaled to leave the luminance of (1, 1, 1) at 1. Both sliders at 0 return exact ones,
// free of rounding.
RGB gains(double temperature, double tint) {
    if (temperature == 0 && tint == 0) return {1, 1, 1};
    // The floor keeps the division below positive; 20 mired is 50000 K, which locusColor then
    // limits to 25000 K.
    const double mired = std::fmax(referenceMired - temperature * miredPerUnit, 20.0);
    const RGB c = locusColor(1e6 / mired);
    // The locus colour of 6504 K, the slider's reference white.
    constexpr RGB w{1.0423032051540684, 0.9838169584698888, 1.0356990805915007};
    const RGB g{w.r / c.r, (w.g / c.g) * (1 - 0.22 * tint / 100), w.b / c.b};
    // With red and blue ratios of 1 and tint 100, green is 0.78 and Y about 0.843, giving gains
    // near 1.187, 0.926 and 1.187.
    const double Y = 0.2126 * g.r + 0.7152 * g.g + 0.0722 * g.b;
    return {g.r / Y, g.g / Y, g.b / Y};
}

} // namespace WhiteBalance

} // namespace kesto
