#include "KestoCore/analysis/ShootMatch.h"

#include "KestoCore/image/ColorMath.h"

#include <cmath>

namespace kesto::ShootMatch {

Result match(const EditRecipe& reference, const AutoEnhance::Stats& R, const AutoEnhance::Measure& measureTarget,
             const std::string& referenceName) {
    // Crop, masks and spots belong to the reference's framing and content;
    // everything that makes its look travels.
    EditRecipe W = reference;
    W.masks.clear();
    W.crop.reset();
    W.spots.clear();

    // Three passes of a 0.9-damped step: enough to settle the interplay of
    // exposure and white balance without overshooting on a noisy probe.
    for (int pass = 0; pass < 3; ++pass) {
        const AutoEnhance::Stats M = measureTarget(W);
        if (M.median > 0.02 && R.median > 0.02)
            W.exposure = clamp(W.exposure + std::log2(R.median / M.median) * 3 * 0.9, -5.0, 5.0);

        EditRecipe probeT = W, probeU = W;
        probeT.temperature += 10;
        probeU.tint += 10;
        const AutoEnhance::Stats sT = measureTarget(probeT);
        const AutoEnhance::Stats sU = measureTarget(probeU);
        const double a = M.midA, b = M.midB;
        const double dadT = (sT.midA - a) / 10, dbdT = (sT.midB - b) / 10;
        const double dadU = (sU.midA - a) / 10, dbdU = (sU.midB - b) / 10;
        const double D = dadT * dbdU - dadU * dbdT;
        if (std::abs(D) > 1e-10) {
            const double ra = a - R.midA, rb = b - R.midB;
            W.temperature = clamp(W.temperature + 0.9 * (dadU * rb - dbdU * ra) / D, -100.0, 100.0);
            W.tint = clamp(W.tint + 0.9 * (dbdT * ra - dadT * rb) / D, -100.0, 100.0);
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
             const std::shared_ptr<SourceImage>& target, Renderer& renderer, const std::string& referenceName) {
    const AutoEnhance::Stats R = AutoEnhance::stats(reference, referenceSource, renderer, {});
    const auto small = AutoEnhance::measuringSource(target, AutoEnhance::statsMaxPixel);
    return match(
        reference, R, [&](const EditRecipe& r) { return AutoEnhance::statsOfSmallSource(r, small, renderer, {}); },
        referenceName);
}

} // namespace kesto::ShootMatch
