#pragma once

#include "KestoCore/image/ColorMath.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

namespace kesto {

// What a recipe cube carries: the whole transform, or tone only (everything up
// to and including the tone curves, no colour step).
enum class CubeMode { full, toneOnly };

// The per-colour function of a recipe: every adjustment that does not depend
// on where a pixel lies. Prepared once from a recipe, then sampled into a
// colour cube; never evaluated per pixel. Immutable after construction, so
// one value is read by all cube-filling threads at once.
struct GlobalTransform {
    EditRecipe r;
    CubeMode mode = CubeMode::full;
    // The linear factor the renderer divided the image by before the cube
    // (1 or 2); the transform multiplies it back under a soft shoulder.
    double headroom = 1;
    CurveSampler master, red, green, blue;
    double contrastK = 1;
    double lo = 0, hi = 1;
    std::array<std::pair<double, double>, 3> gradeDirs{};
    bool doColor = true;
    // Exposure and white balance as per-channel linear gains (look cubes only).
    std::optional<RGB> preGain;

    GlobalTransform(const EditRecipe& recipe, CubeMode mode, double headroom,
                    bool includeExposureAndWB);

    // One sRGB-encoded grid colour in 0...1 to its sRGB-encoded result in 0...1.
    RGB map(double r, double g, double b) const;
    // The same from already decoded (linear) components; the cube builder
    // decodes each grid coordinate once per cube instead of once per entry.
    RGB mapLinear(double r, double g, double b) const;

    // The recipe fields map() depends on (exposure, temperature and tint only
    // when includeExposureAndWB), for callers that key cubes more tightly than
    // by the whole recipe. Equal fields guarantee an identical transform.
    static bool sameCubeFields(const EditRecipe& a, const EditRecipe& b, bool includeExposureAndWB);
    static size_t hashCubeFields(const EditRecipe& recipe, bool includeExposureAndWB);

private:
    bool anyCurve_ = false;
    bool anyBand_ = false;
    bool anyColorStep_ = false; // mixer, saturation, vibrance or richness
    bool anyWheel_ = false;
};

} // namespace kesto
