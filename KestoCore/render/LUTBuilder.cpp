#include "KestoCore/render/LUTBuilder.h"

#include "KestoCore/recipe/RecipeParts.h"
#include "KestoCore/render/GlobalTransform.h"

#include <cmath>
#include <numbers>

namespace kesto::LUTBuilder {

namespace {

constexpr double degrees = 180.0 / std::numbers::pi;

// max(x, floor), a NaN giving the floor.
inline double atLeast(double x, double floor) { return x > floor ? x : floor; }

inline double shoulder(double x, double knee, double width) {
    return x > knee ? knee + width * (1.0 - std::exp(-(x - knee) / width)) : x;
}

inline double circularDistance(double h, double centre) {
    double d = std::fabs(h - centre);
    if (d >= 360) d = std::fmod(d, 360.0); // rare: hues stay near 0...360
    return d > 180 ? 360 - d : d;
}

inline double bell(double h, double centre, double width) {
    const double d = circularDistance(h, centre) / width;
    return std::exp(-d * d);
}

inline RGB encoded(const RGB& linear) {
    return {linearToSrgb(linear.r), linearToSrgb(linear.g), linearToSrgb(linear.b)};
}

inline RGB grey(double p) { return {p, p, p}; }

// The start of every fixed cube: a grid colour as OKLab lightness, a, b,
// chroma and hue in degrees in [0, 360).
struct Polar {
    double L, a, b, C, h;
};

inline Polar polar(double r, double g, double b) {
    const Lab lab = oklabFromLinear({srgbToLinear(r), srgbToLinear(g), srgbToLinear(b)});
    double h = std::atan2(lab.b, lab.a) * degrees;
    if (h < 0) h += 360;
    return {lab.L, lab.a, lab.b, std::hypot(lab.a, lab.b), h};
}

} // namespace

ColorCube global(const EditRecipe& recipe, CubeMode mode, double headroom, int size,
                 bool includeExposureAndWB) {
    const GlobalTransform transform(recipe, mode, headroom, includeExposureAndWB);
    if (size < 2 || size > ColorCube::maxSize) return {};
    // Grid coordinates take only `size` values per axis: decode each once.
    const double step = size - 1;
    std::vector<double> decoded(size_t(size), 0.0);
    for (int i = 0; i < size; ++i) decoded[size_t(i)] = srgbToLinear(i / step);
    const auto linear = [&](double v) { return decoded[size_t(std::lround(v * step))]; };
    return fillCube(size, [&](double r, double g, double b) {
        return transform.mapLinear(linear(r), linear(g), linear(b));
    });
}

ColorCube local(const MaskLayer& layer, int size) {
    const RGB gains = WhiteBalance::gains(layer.temperature, 0);
    const double e = std::exp2(layer.exposure);
    const double k = std::exp(layer.contrast / 100 * 0.75);
    const double contrast = layer.contrast, saturation = layer.saturation, richness = layer.richness;
    return fillCube(size, [&](double r, double g, double b) {
        const RGB lin{shoulder(srgbToLinear(r) * gains.r * e, 0.85, 0.15),
                      shoulder(srgbToLinear(g) * gains.g * e, 0.85, 0.15),
                      shoulder(srgbToLinear(b) * gains.b * e, 0.85, 0.15)};
        const Lab lab = oklabFromLinear(lin);
        double L = lab.L;
        if (contrast != 0) {
            constexpr double pivot = 0.565;
            L = clamp01(L);
            L = L < pivot ? pivot * std::pow(L / pivot, k) : 1 - (1 - pivot) * std::pow((1 - L) / (1 - pivot), k);
        }
        const double theta = std::atan2(lab.b, lab.a);
        double C = std::hypot(lab.a, lab.b) * atLeast(1 + saturation / 100, 0.0);
        if (richness != 0) {
            const double C2 = atLeast(1 + richness / 100 * 0.55 * (1 - smoothstep(0.12, 0.32, C)), 0.0) * C;
            L -= (C2 - C) * (richness > 0 ? 1.1 : 0.6);
            C = C2;
        }
        return encoded(gamutMappedLinear({L, C * std::cos(theta), C * std::sin(theta)}));
    });
}

ColorCube teethWhitening(double amount) {
    const double t = clamp01(amount / 100);
    return fillCube(25, [t](double r, double g, double b) {
        const Polar p = polar(r, g, b);
        const double f = atLeast(1 - 0.75 * t * bell(p.h, 72, 48), 0.0);
        const double u = smoothstep(0.3, 0.55, p.L);
        const double gain = p.C < 0.15 ? 1.0 : 0.3;
        const double L = p.L + u * (1 - p.L) * 0.06 * t * gain;
        return encoded(gamutMappedLinear({L, p.a * f, p.b * f}));
    });
}

// Function-local statics: built on first use under the language's thread-safe
// one-time initialisation, then shared read-only.

const ColorCube& skinLikelihood() {
    static const ColorCube cube = fillCube(33, [](double r, double g, double b) {
        const Polar p = polar(r, g, b);
        return grey(bell(p.h, 58, 24) * smoothstep(0.18, 0.32, p.L) * (1 - smoothstep(0.93, 0.99, p.L)) *
                    smoothstep(0.015, 0.045, p.C) * (1 - smoothstep(0.17, 0.24, p.C)));
    });
    return cube;
}

const ColorCube& skyLikelihood() {
    static const ColorCube cube = fillCube(33, [](double r, double g, double b) {
        const Polar p = polar(r, g, b);
        const double blue = bell(p.h, 245, 40) * smoothstep(0.015, 0.05, p.C) * smoothstep(0.35, 0.6, p.L);
        const double pale = 0.85 * smoothstep(0.72, 0.88, p.L) * (1 - smoothstep(0.02, 0.06, p.C));
        return grey(atLeast(blue, pale));
    });
    return cube;
}

const ColorCube& teethLikelihood() {
    static const ColorCube cube = fillCube(25, [](double r, double g, double b) {
        const Polar p = polar(r, g, b);
        const double limit = 0.07 + 0.08 * bell(p.h, 80, 35);
        const double red = bell(p.h, 15, 30);
        return grey(smoothstep(0.38, 0.55, p.L) * (1 - smoothstep(limit, limit + 0.06, p.C)) *
                    (1 - red * smoothstep(0.03, 0.07, p.C)));
    });
    return cube;
}

const ColorCube& grainWeight() {
    static const ColorCube cube = fillCube(17, [](double r, double g, double b) {
        const Polar p = polar(r, g, b);
        return grey(clamp01(0.55 + 0.45 * (1 - smoothstep(0.15, 0.55, p.L)) + 0.25 * smoothstep(0.7, 0.95, p.L) -
                            0.25 * (1 - smoothstep(0, 0.05, p.L))));
    });
    return cube;
}

const ColorCube& neutralFinder() {
    static const ColorCube cube = fillCube(33, [](double r, double g, double b) {
        const Polar p = polar(r, g, b);
        const double n = 1 - smoothstep(0.035, 0.07, p.C);
        const double m = 0.55 * p.L + 0.1;
        return encoded(gamutMappedLinear({(p.L - m) * n + m, 7 * p.a * n, 7 * p.b * n}));
    });
    return cube;
}

} // namespace kesto::LUTBuilder
