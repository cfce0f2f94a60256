#include "KestoCore/analysis/AutoEnhance.h"

#include "KestoCore/image/ColorMath.h"
#include "KestoCore/recipe/Localized.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include "KestoCore/image/Transfer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kesto::AutoEnhance {

namespace {


Lab labOf(const uint8_t* px) {
    const float* lin = srgb8DecodeTable(); // pow() per pixel would dominate
    return oklabFromLinear({lin[px[0]], lin[px[1]], lin[px[2]]});
}

bool holdsPixels(const Bitmap8& bitmap) {
    return bitmap.width > 0 && bitmap.height > 0 &&
           bitmap.data.size() / 4 / size_t(bitmap.width) >= size_t(bitmap.height);
}

// The rendering the measurements look at: the photo's own tones and colours
// without local layers, LUT, look or crop.
EditRecipe measuringRecipe(const EditRecipe& recipe) {
    EditRecipe r = recipe;
    r.masks.clear();
    r.lutPath.reset();
    r.look.reset();
    return r;
}

} // namespace

std::string plainNumber(double value, int decimals, bool withSign) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0");
    if (withSign && !text.empty() && text[0] != '-') text.insert(text.begin(), '+');
    return text;
}

double percentile(const std::vector<double>& sorted, double p, size_t n) {
    const double position = std::trunc(double(n - 1) * p);
    return sorted[std::min(n - 1, size_t(position))];
}

Stats statsOfPixels(const Bitmap8& pixels, const std::vector<Rect>& faces) {
    Stats s;
    if (!holdsPixels(pixels)) return s;
    const int w = pixels.width, h = pixels.height;
    const size_t n = size_t(w) * size_t(h);

    // Face boxes from normalised, y-up coordinates into this top-down grid.
    std::vector<Rect> boxes;
    for (const Rect& f : faces)
        boxes.push_back({f.minX() * w, (1 - f.maxY()) * h, std::abs(f.width) * w, std::abs(f.height) * h});

    std::vector<double> lightness;
    lightness.reserve(n);
    double chromaSum = 0, neutralA = 0, neutralB = 0, midA = 0, midB = 0, faceSum = 0;
    size_t neutralCount = 0, midCount = 0, faceCount = 0;
    for (int row = 0; row < h; ++row) {
        const uint8_t* line = pixels.data.data() + size_t(row) * size_t(w) * 4;
        for (int col = 0; col < w; ++col) {
            const Lab c = labOf(line + size_t(col) * 4);
            const double chroma = std::sqrt(c.a * c.a + c.b * c.b);
            lightness.push_back(c.L);
            chromaSum += chroma;
            if (chroma < 0.03 && c.L > 0.3 && c.L < 0.92) {
                neutralA += c.a;
                neutralB += c.b;
                ++neutralCount;
            }
            if (c.L > 0.25 && c.L < 0.88) {
                midA += c.a;
                midB += c.b;
                ++midCount;
            }
            if (!boxes.empty()) {
                const Point p{double(col), double(row)};
                if (std::any_of(boxes.begin(), boxes.end(), [&](const Rect& b) { return b.contains(p); })) {
                    faceSum += c.L;
                    ++faceCount;
                }
            }
        }
    }

    double sum = 0;
    for (double L : lightness) sum += L;
    const double mean = sum / double(n);
    double squares = 0;
    size_t clipped = 0;
    for (double L : lightness) {
        squares += (L - mean) * (L - mean);
        if (L > 0.985) ++clipped;
    }
    std::sort(lightness.begin(), lightness.end());

    s.median = percentile(lightness, 0.5, n);
    s.p005 = percentile(lightness, 0.005, n);
    s.p05 = percentile(lightness, 0.05, n);
    s.p995 = percentile(lightness, 0.995, n);
    s.clip = double(clipped) / double(n);
    s.std = std::sqrt(squares / double(n));
    s.meanChroma = chromaSum / double(n);
    s.neutralCount = double(neutralCount) / double(n);
    if (neutralCount > 0) {
        s.neutralA = neutralA / double(neutralCount);
        s.neutralB = neutralB / double(neutralCount);
    }
    if (midCount > 0) {
        s.midA = midA / double(midCount);
        s.midB = midB / double(midCount);
    }
    if (faceCount > 20) s.faceL = faceSum / double(faceCount);
    return s;
}

std::shared_ptr<SourceImage> measuringSource(const std::shared_ptr<SourceImage>& source, double maxPixel) {
    if (!source || !(source->longEdge() > maxPixel)) return source;
    try {
        return std::make_shared<SourceImage>(source->url(), int(std::ceil(maxPixel)));
    } catch (const std::exception&) {
        return source; // gone or changed on disk: measure the working decode itself
    }
}

Stats statsOfSmallSource(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& small, Renderer& renderer,
                         const std::vector<Rect>& faces) {
    EditRecipe r = measuringRecipe(recipe);
    r.crop.reset();
    const Image image = renderer.process(r, small, nullptr, 17);
    return statsOfPixels(renderer.pixels(image, statsMaxPixel), faces);
}

Stats stats(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source, Renderer& renderer,
            const std::vector<Rect>& faces) {
    return statsOfSmallSource(recipe, measuringSource(source, statsMaxPixel), renderer, faces);
}

double whiteBalanceSlider(double solved) {
    const double v = std::round(solved);
    return std::abs(v) < 3 ? 0.0 : v;
}

double exposureSlider(double ev) {
    const double clamped = clamp(ev, -1.0, 1.2);
    if (std::abs(clamped) < 0.08) return 0;
    return std::round(clamped * 100) / 100;
}

Result run(const Measure& measure, const EditRecipe& from, size_t faceCount) {
    EditRecipe w = from;
    w.exposure = w.contrast = w.highlights = w.shadows = w.whites = w.blacks = 0;
    w.temperature = w.tint = w.vibrance = w.saturation = w.richness = w.clarity = w.texture = 0;
    std::vector<std::string> notes;
    Stats S = measure(w);

    // White balance: two damped Newton steps on the grey pixels' (a, b),
    // aiming slightly warm (b = +0.008) because a dead-neutral grey reads cold.
    if (S.neutralCount > 0.05) {
        double t = 0, u = 0, a = S.neutralA, b = S.neutralB;
        const auto probe = [&](double tt, double uu) {
            EditRecipe r = w;
            r.temperature = tt;
            r.tint = uu;
            return measure(r);
        };
        for (int pass = 0; pass < 2; ++pass) {
            const Stats sT = probe(t + 10, u);
            const Stats sU = probe(t, u + 10);
            const double dadT = (sT.neutralA - a) / 10, dbdT = (sT.neutralB - b) / 10;
            const double dadU = (sU.neutralA - a) / 10, dbdU = (sU.neutralB - b) / 10;
            const double D = dadT * dbdU - dadU * dbdT;
            if (!(std::abs(D) > 1e-10)) break;
            const double ra = a, rb = b - 0.008;
            const double dt = (dadU * rb - dbdU * ra) / D;
            const double du = (dbdT * ra - dadT * rb) / D;
            t = clamp(t + 0.6 * dt, -25.0, 25.0);
            u = clamp(u + 0.6 * du, -15.0, 15.0);
            const Stats m = probe(t, u);
            a = m.neutralA;
            b = m.neutralB;
        }
        const double T = whiteBalanceSlider(t), U = whiteBalanceSlider(u);
        if (T > 0) notes.push_back(LF("White balance warmed %ld: the grays had a blue cast.", int64_t(std::abs(T))));
        if (T < 0)
            notes.push_back(LF("White balance cooled %ld: the grays had a yellow cast.", int64_t(std::abs(T))));
        if (U > 0) notes.push_back(LF("Tint +%ld: removed a green cast.", int64_t(U)));
        if (U < 0) notes.push_back(LF("Tint %ld: removed a magenta cast.", int64_t(U)));
        w.temperature = T;
        w.tint = U;
        S = measure(w);
    }

    // Exposure: aim the median at L 0.56, softened for scenes whose mood is
    // their darkness or brightness, and led by the face when there is one.
    if (S.median > 0.02) {
        double ev = std::log2(0.56 / S.median) * 3 * 0.8;
        std::string reason = ev > 0 ? L("the photo was dark") : L("the photo was bright");
        if (ev > 0 && S.median < 0.42 && S.p995 > 0.88) {
            ev = std::min(0.4, 0.3 * ev);
            reason = L("a dark, moody scene, so only a small lift");
        }
        if (S.median > 0.66 && ev < 0 && S.p005 < 0.2) {
            ev = std::max(-0.35, 0.3 * ev);
            reason = L("a bright, airy scene, so only a small trim");
        }
        if (S.faceL) {
            if (*S.faceL < S.median - 0.12) {
                ev = std::max(ev, 0.0) + std::min(0.5, std::log2(S.median / *S.faceL) * 3 * 0.35);
                reason = L("the face was darker than its surroundings");
            } else if (ev < 0) {
                ev = std::max(ev, -0.2);
                reason = L("bright surroundings; the face is kept as it was");
            }
        }
        const double exposure = exposureSlider(ev);
        if (exposure != 0) {
            notes.push_back(LF("Exposure %@ EV: %@.", plainNumber(exposure, 2, true), reason));
            w.exposure = exposure;
        }
    }
    S = measure(w);

    double highlights = 0, shadows = 0, whites = 0, blacks = 0, contrast = 0;
    if (S.clip > 0.004 || S.p995 > 0.975) {
        highlights = -std::min(60.0, std::round(S.clip * 1200 + 15));
        notes.push_back(LF("Highlights %ld: %@%% of the photo was close to clipping.", int64_t(highlights),
                           plainNumber(S.clip * 100, 1, false)));
    }
    if (S.p05 < 0.22) {
        shadows = std::min(55.0, std::round((0.3 - S.p05) * 220));
        if (shadows >= 5)
            notes.push_back(LF("Shadows +%ld: opened up the darkest areas.", int64_t(shadows)));
        else
            shadows = 0;
    }
    if (S.p995 < 0.93) {
        whites = std::min(40.0, std::round((0.96 - S.p995) * 400));
        notes.push_back(LF("Whites +%ld: the brightest tones were dull.", int64_t(whites)));
    }
    if (S.p005 > 0.1) {
        blacks = -std::min(35.0, std::round((S.p005 - 0.06) * 300));
        notes.push_back(LF("Blacks %ld: the photo looked washed out.", int64_t(blacks)));
    }
    if (S.std < 0.16) {
        contrast = std::min(25.0, std::round((0.2 - S.std) * 300));
        if (contrast >= 4)
            notes.push_back(LF("Contrast +%ld: the photo was flat.", int64_t(contrast)));
        else
            contrast = 0;
    } else if (S.std > 0.3) {
        contrast = -10;
        notes.push_back(L("Contrast -10: the photo was already very contrasty."));
    }

    double vibrance;
    if (S.meanChroma < 0.04) {
        vibrance = 25;
        notes.push_back(LF("Vibrance +%ld: colors were muted, skin is protected.", int64_t(25)));
    } else {
        vibrance = S.meanChroma < 0.08 ? 15 : 6;
        notes.push_back(LF("Vibrance +%ld: a gentle color lift, skin is protected.", int64_t(vibrance)));
    }
    double richness = 0;
    if (S.meanChroma > 0.03) {
        richness = 10;
        notes.push_back(L("Richness +10: deeper color without brightening it."));
    }
    notes.push_back(L("Texture +8: a little crispness."));
    if (faceCount == 1)
        notes.push_back(L("Found 1 face: skin is protected from color moves."));
    else if (faceCount >= 2)
        notes.push_back(LF("Found %ld faces: skin is protected from color moves.", int64_t(faceCount)));

    w.highlights = highlights;
    w.shadows = shadows;
    w.whites = whites;
    w.blacks = blacks;
    w.contrast = contrast;
    w.vibrance = vibrance;
    w.richness = richness;
    w.texture = 8;
    return {std::move(w), std::move(notes)};
}

Result run(const std::shared_ptr<SourceImage>& source, const PhotoMasks* masks, Renderer& renderer,
           const EditRecipe& from) {
    const std::vector<Rect> faces = masks ? masks->faces : std::vector<Rect>{};
    const auto small = measuringSource(source, statsMaxPixel);
    return run([&](const EditRecipe& r) { return statsOfSmallSource(r, small, renderer, faces); }, from,
               faces.size());
}

std::pair<double, double> sampleWindow(const Bitmap8& pixels, Point at) {
    if (!holdsPixels(pixels)) return {0, 0};
    const int w = pixels.width, h = pixels.height;
    const int px = int(clamp01(at.x) * w), py = int(clamp01(at.y) * h);
    double a = 0, b = 0;
    int count = 0;
    for (int row = std::max(0, py - 2); row <= std::min(h - 1, py + 2); ++row)
        for (int col = std::max(0, px - 2); col <= std::min(w - 1, px + 2); ++col) {
            const Lab c = labOf(pixels.data.data() + (size_t(row) * size_t(w) + size_t(col)) * 4);
            a += c.a;
            b += c.b;
            ++count;
        }
    if (count == 0) return {0, 0};
    return {a / count, b / count};
}

EditRecipe neutralize(Point at, const std::shared_ptr<SourceImage>& source, Renderer& renderer,
                      const PhotoMasks* /*masks: the samples render without them*/, const EditRecipe& from) {
    // The sample keeps the crop: the point is on the picture the user sees.
    // The decode is large enough for the cropped picture to keep about
    // sampleMaxPixel on its long side.
    const EditRecipe base = measuringRecipe(from);
    const double kept = from.crop ? clamp(std::min(from.crop->w, from.crop->h), 0.05, 1.0) : 1.0;
    const auto small = measuringSource(source, std::ceil(sampleMaxPixel / kept));
    const auto sample = [&](double t, double u) {
        EditRecipe r = base;
        r.temperature = t;
        r.tint = u;
        return sampleWindow(renderer.pixels(renderer.process(r, small, nullptr, 17), sampleMaxPixel), at);
    };
    double t = from.temperature, u = from.tint;
    for (int pass = 0; pass < 3; ++pass) {
        const auto [a, b] = sample(t, u);
        const auto [aT, bT] = sample(t + 10, u);
        const auto [aU, bU] = sample(t, u + 10);
        const double dadT = (aT - a) / 10, dbdT = (bT - b) / 10;
        const double dadU = (aU - a) / 10, dbdU = (bU - b) / 10;
        const double D = dadT * dbdU - dadU * dbdT;
        if (!(std::abs(D) > 1e-10)) break;
        t = clamp(t + (dadU * b - dbdU * a) / D, -100.0, 100.0);
        u = clamp(u + (dbdT * a - dadT * b) / D, -100.0, 100.0);
    }
    EditRecipe result = from;
    result.temperature = std::round(t);
    result.tint = std::round(u);
    return result;
}

} // namespace kesto::AutoEnhance
