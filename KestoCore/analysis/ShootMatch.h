#pragma once

// Shoot matching: a target photo takes over the reference photo's recipe,
// with exposure, temperature and tint re-solved on the target so that its
// brightness and mid-tone colour come out like the reference's. Stateless;
// blocks while it renders (ten measurements) and never throws.

#include "KestoCore/analysis/AutoEnhance.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesto {

class Renderer;
class SourceImage;

namespace ShootMatch {

struct Result {
    EditRecipe recipe;
    std::vector<std::string> notes; // exactly one
};

// A photo's own temperature and tint, kept where the colour cannot be solved.
struct WhiteBalance {
    double temperature = 0;
    double tint = 0;
};

// The white balance is solved only where there is colour to solve for: a
// reference rendered without colour (a black-and-white look), a target whose
// rendering hardly answers temperature or tint, or a solve that runs to the
// sliders' limit keeps the target's own white balance (`own`; without it the
// reference's values stay). Exposure is matched either way.

// The solve over any measuring function: `reference` is the reference
// recipe's measurement on its own photo, `measureTarget` measures a recipe on
// the target photo.
Result match(const EditRecipe& reference, const AutoEnhance::Stats& referenceStats,
             const AutoEnhance::Measure& measureTarget, const std::string& referenceName,
             std::optional<WhiteBalance> own = std::nullopt);

Result match(const EditRecipe& reference, const std::shared_ptr<SourceImage>& referenceSource,
             const std::shared_ptr<SourceImage>& target, Renderer& renderer, const std::string& referenceName,
             std::optional<WhiteBalance> own = std::nullopt);

} // namespace ShootMatch

} // namespace kesto
