// make-cube: writes the "teal lows, orange highs" colour cube that the tests
// and the benchmarks' heavy recipe use. Shadows lean towards teal, highlights
// towards orange, with a gentle S-curve on every channel; black and white stay
// where they are. The values are worked out in the file's own encoding (sRGB
// codes in, sRGB codes out) and printed with six decimals, so the file is the
// same on every machine.
//
//   make-cube OUT.cube [SIZE]     (default 33)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

struct Rgb {
    double r, g, b;
};

Rgb grade(Rgb c) {
    const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    // Both weights vanish at black and white: lows peak at a third, highs at
    // two thirds of the luma range.
    const double lows = 6.75 * luma * (1 - luma) * (1 - luma);
    const double highs = 6.75 * luma * luma * (1 - luma);
    const auto curve = [](double v) { return v + 0.6 * v * (1 - v) * (v - 0.5); };
    Rgb out{curve(c.r), curve(c.g), curve(c.b)};
    out.r += -0.060 * lows + 0.050 * highs;
    out.g += 0.015 * lows + 0.005 * highs;
    out.b += 0.080 * lows - 0.100 * highs;
    out.r = std::clamp(out.r, 0.0, 1.0);
    out.g = std::clamp(out.g, 0.0, 1.0);
    out.b = std::clamp(out.b, 0.0, 1.0);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make-cube OUT.cube [SIZE]\n");
        return 2;
    }
    const int size = argc == 3 ? std::atoi(argv[2]) : 33;
    if (size < 2 || size > 129) {
        std::fprintf(stderr, "make-cube: size must be 2 to 129\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "make-cube: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "# Written by bench/tools/make-cube: shadows towards teal, highlights towards orange.\n");
    std::fprintf(out, "TITLE \"Teal lows, orange highs\"\nLUT_3D_SIZE %d\n", size);
    std::fprintf(out, "DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n");
    // Red changes fastest.
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                const double step = 1.0 / (size - 1);
                const Rgb c = grade({r * step, g * step, b * step});
                std::fprintf(out, "%.6f %.6f %.6f\n", c.r, c.g, c.b);
            }
    return std::fclose(out) == 0 ? 0 : 1;
}
