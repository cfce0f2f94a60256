#pragma once

// The engine's colour arithmetic: sRGB transfer curves, OKLab, gamut mapping,
// scalar helpers, the monotone tone-curve sampler and white balance.
//
// Everything here is a pure function or an immutable value, safe to call from
// any thread. Only the CurveSampler constructor allocates; the functions run
// once per cube entry or per analysis pixel, so they stay a handful of
// arithmetic operations each.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kesto {

// A linear-light sRGB colour (D65, not bounded to 0...1), or three per-channel
// gains when it comes from WhiteBalance::gains.
struct RGB {
    double r = 0, g = 0, b = 0;

    RGB() = default;
    constexpr RGB(double r_, double g_, double b_) : r(r_), g(g_), b(b_) {}
    friend bool operator==(const RGB&, const RGB&) = default;
};

// An OKLab colour: L lightness (0 black, 1 the sRGB white), a green-red,
// b blue-yellow.
struct Lab {
    double L = 0, a = 0, b = 0;

    Lab() = default;
    constexpr Lab(double L_, double a_, double b_) : L(L_), a(a_), b(b_) {}
    friend bool operator==(const Lab&, const Lab&) = default;
};

// ---- scalar helpers -------------------------------------------------------
// min(max(x, lo), hi), except that a NaN counts as the lower bound, so a
// clamped NaN never leaks into a cube entry. (Written out rather than with
// fmin/fmax, which are library calls in the hot loops of cube filling.)

inline double clamp(double x, double lo, double hi) {
    x = x >= lo ? x : lo;
    return x <= hi ? x : hi;
}
inline double clamp01(double x) { return clamp(x, 0.0, 1.0); }
inline double mix(double a, double b, double t) { return a + (b - a) * t; }
inline double smoothstep(double edge0, double edge1, double x) {
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}

// ---- sRGB transfer (IEC 61966-2-1) -----------------------------------------
// Negative inputs take the linear branch and stay negative, so extended-range
// values survive a round trip.

inline double srgbToLinear(double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}
// The real cube root (negative for negative x), to within a couple of ulp.
// Twice as fast as std::cbrt, which matters at three calls per OKLab
// conversion and millions of conversions per cube.
inline double cubeRoot(double x) {
    const double ax = std::fabs(x);
    if (!(ax > 1e-290 && ax < 1e290)) return std::cbrt(x); // zero, subnormal, huge, inf, NaN
    uint64_t bits;
    std::memcpy(&bits, &ax, sizeof bits);
    bits = bits / 3 + 0x2A9F7893782DA1CEull; // exponent divided by 3: within a few percent
    double y;
    std::memcpy(&y, &bits, sizeof y);
    for (int i = 0; i < 3; ++i) { // Halley: the error is cubed each step
        const double y3 = y * y * y;
        y = y * (y3 + 2 * ax) / (2 * y3 + ax);
    }
    return std::copysign(y, x);
}

inline double linearToSrgb(double x) {
    if (x <= 0.0031308) return 12.92 * x;
    // x^(1/2.4) = x^(5/12) = c * c^(1/4) with c = x^(1/3); cheaper than pow.
    const double c = cubeRoot(x);
    return 1.055 * c * std::sqrt(std::sqrt(c)) - 0.055;
}

// ---- OKLab ---------------------------------------------------------------------
// The published forward and inverse transforms, unclamped.
Lab oklabFromLinear(const RGB& c);
RGB linearFromOklab(const Lab& c);

// OKLab to linear sRGB inside the gamut: lightness and hue are kept, chroma
// is reduced by an 8-step bisection until every channel fits (with a 1e-4
// tolerance), and the result is clamped to 0...1.
RGB gamutMappedLinear(const Lab& c);
// The same; `reduced` tells whether the colour needed the chroma search (when
// false the result is exactly linearFromOklab of the clamped-L colour).
RGB gamutMappedLinear(const Lab& c, bool& reduced);

// Unit OKLab (a, b) direction of a hue in degrees on the sRGB hue circle:
// 0 points at pure red, 120 at green, 240 at blue. Any finite hue works;
// a non-finite one gives the direction of red.
std::pair<double, double> oklabDirection(double hueDegrees);

// ---- tone curves -----------------------------------------------------------

// The monotone cubic (Fritsch-Carlson) sampler of one tone-curve channel.
// Built once from control points, then read from many threads; evaluation
// neither allocates nor writes. Points are sorted by x (stably) but neither
// deduplicated nor clipped; no points give the identity, one point a flat
// curve at its y. Outside the end points the curve is constant.
class CurveSampler {
public:
    CurveSampler(); // the identity
    explicit CurveSampler(std::vector<std::array<double, 2>> points);
    // Any list of points with x and y members (CurvePoint, among others).
    template <class Points>
        requires requires(const Points& p) {
            p.begin()->x;
            p.begin()->y;
        }
    explicit CurveSampler(const Points& points) : CurveSampler(collect(points)) {}

    double operator()(double x) const;

    const std::vector<double>& xs() const { return xs_; }
    const std::vector<double>& ys() const { return ys_; }
    const std::vector<double>& ms() const { return ms_; }
    bool isIdentity() const { return isIdentity_; }

private:
    template <class Points>
    static std::vector<std::array<double, 2>> collect(const Points& points) {
        std::vector<std::array<double, 2>> out;
        for (const auto& p : points) out.push_back({double(p.x), double(p.y)});
        return out;
    }

    std::vector<double> xs_, ys_, ms_;
    bool isIdentity_ = true;
};

// ---- white balance ---------------------------------------------------------

namespace WhiteBalance {

// One unit of the temperature slider is one mired (10^6 / Kelvin).
inline constexpr double miredPerUnit = 1.0;
// The temperature slider's reference white, 6504 K, in mired.
inline constexpr double referenceMired = 153.75153751537516;

// Moves a white point of `base` Kelvin by `slider` mired (positive raises the
// Kelvin value); the mired value never drops below 20, i.e. at most 50,000 K.
inline double kelvin(double base, double slider) {
    return 1e6 / std::fmax(1e6 / base - slider * miredPerUnit, 20.0);
}

// Linear sRGB of a black body at `kelvin` (clamped to 1667...25000) with
// luminance Y = 1.
RGB locusColor(double kelvin);

// Per-channel gains of the temperature and tint sliders, normalised so a
// neutral grey keeps its luminance. (0, 0) gives exactly (1, 1, 1).
RGB gains(double temperature, double tint);

} // namespace WhiteBalance

} // namespace kesto
