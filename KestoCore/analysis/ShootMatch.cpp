#include "KestoCore/analysis/ShootMatch.h"

#include "KestoCore/analysis/LookStats.h"
#include "KestoCore/image/ColorMath.h"
#include "KestoCore/render/Renderer.h"

#include <algorithm>

#include <cmath>

namespace kesto::ShootMatch {

namespace {

// Below this mean chroma a rendering carries no colour: a black-and-white
// look leaves only the rounding of 8-bit pixels.
constexpr double colourlessChroma = 0.005;
// Below this change of mid-tone a or b per slider step the rendering does not
// answer the slider (a look that drops the colour hides the white balance).
constexpr double deadSlope = 1e-4;

} // namespace

Result match(const EditRecipe& reference, const AutoEnhance::Stats& R, const AutoEnhance::Measure& measureTarget,
             const std::string& referenceName, std::optional<WhiteBalance> own) {
    // Crop, masks and spots belong to the reference's framing and content;
    // everything that makes its look travels.
    EditRecipe W = reference;
    W.masks.clear();
    W.crop.reset();
    W.spots.clear();

    // Where the colour cannot be solved the photo keeps its own balance: a
    // slope of next to nothing turns noise into a step to the limit, a
    // strong cast that the look hides until it is removed.
    bool solveColour = true;
    const auto keepOwnColour = [&] {
        solveColour = false;
        if (own) {
            W.temperature = own->temperature;
            W.tint = own->tint;
        }
    };
    if (!(R.meanChroma >= colourlessChroma)) keepOwnColour();

    // Three passes of a 0.9-damped step: enough to settle the interplay of
    // exposure and white balance without overshooting on a noisy probe.
    for (int pass = 0; pass < 3; ++pass) {
        const AutoEnhance::Stats M = measureTarget(W);
        if (M.median > 0.02 && R.median > 0.02)
            W.exposure = clamp(W.exposure + std::log2(R.median / M.median) * 3 * 0.9, -5.0, 5.0);
        if (!solveColour) continue;

        EditRecipe probeT = W, probeU = W;
        probeT.temperature += 10;
        probeU.tint += 10;
        const AutoEnhance::Stats sT = measureTarget(probeT);
        const AutoEnhance::Stats sU = measureTarget(probeU);
        const double a = M.midA, b = M.midB;
        const double dadT = (sT.midA - a) / 10, dbdT = (sT.midB - b) / 10;
        const double dadU = (sU.midA - a) / 10, dbdU = (sU.midB - b) / 10;
        if (std::hypot(dadT, dbdT) < deadSlope || std::hypot(dadU, dbdU) < deadSlope) {
            keepOwnColour();
            continue;
        }
        const double D = dadT * dbdU - dadU * dbdT;
        if (std::abs(D) > 1e-10) {
            const double ra = a - R.midA, rb = b - R.midB;
            const double t = W.temperature + 0.9 * (dadU * rb - dbdU * ra) / D;
            const double u = W.tint + 0.9 * (dbdT * ra - dadT * rb) / D;
            if (!(std::abs(t) < 100 && std::abs(u) < 100)) {
                keepOwnColour();
                continue;
            }
            W.temperature = t;
            W.tint = u;
        }
    }
    W.exposure = std::round(W.exposure * 100) / 100;
    W.temperature = std::round(W.temperature);
    W.tint = std::round(W.tint);

    const double dE = W.exposure - reference.exposure;
    const double dT = W.temperature - reference.temperature;
    const double dU = W.tint - reference.tint;
    std::vector<std::string> parts;
    if (std::abs(dE) >= 0.05) parts.push_back("exposure " + AutoEnhance::plainNumber(dE, 2, true) + " EV");
    if (std::abs(dT) >= 2) parts.push_back("temperature " + AutoEnhance::plainNumber(dT, 0, true));
    if (std::abs(dU) >= 2) parts.push_back("tint " + AutoEnhance::plainNumber(dU, 0, true));

    // Not localised: the note names a file and quotes slider moves.
    std::string note = "Matched to " + referenceName;
    for (size_t i = 0; i < parts.size(); ++i) note += (i == 0 ? ": " : ", ") + parts[i];
    return {std::move(W), {std::move(note)}};
}

Result match(const EditRecipe& reference, const std::shared_ptr<SourceImage>& referenceSource,
             const std::shared_ptr<SourceImage>& target, Renderer& renderer, const std::string& referenceName,
             std::optional<WhiteBalance> own) {
    AutoEnhance::Stats R = AutoEnhance::stats(reference, referenceSource, renderer, {});
    // The measurements leave the look out; the colour the reference shows,
    // its look and LUT included, is what there is to match. A black-and-white
    // look leaves none.
    if (const auto shown = LookStats::fromBitmap(
            renderer.pixels(renderer.process(reference, referenceSource, nullptr, 17), AutoEnhance::statsMaxPixel)))
        R.meanChroma = std::min(R.meanChroma, shown->meanChroma);
    const auto small = AutoEnhance::measuringSource(target, AutoEnhance::statsMaxPixel);
    return match(
        reference, R, [&](const EditRecipe& r) { return AutoEnhance::statsOfSmallSource(r, small, renderer, {}); },
        referenceName, own);
}

} // namespace kesto::ShootMatch
