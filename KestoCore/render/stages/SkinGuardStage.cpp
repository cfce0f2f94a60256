#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>

namespace kesto {

EditRecipe skinSafeRecipe(const EditRecipe& recipe) {
    // Removes every push of colour and keeps every reduction.
    EditRecipe safe = recipe;
    for (auto& band : safe.hsl) {
        band.hue = 0;
        band.saturation = std::min(band.saturation, 0.0);
    }
    safe.gradeShadows.amount = 0;
    safe.gradeMidtones.amount = 0;
    safe.gradeHighlights.amount = 0;
    safe.vibrance = std::min(safe.vibrance, 0.0);
    safe.saturation = std::min(safe.saturation, 0.0);
    safe.richness = std::min(safe.richness, 0.0);
    return safe;
}

void skinGuardStage(RenderState& s) {
    if (!s.guardOn || !s.S) return;
    const EditRecipe safe = skinSafeRecipe(s.recipe);
    if (Renderer::cubeRecipe(safe) == Renderer::cubeRecipe(s.recipe)) return;
    s.settle();
    Image protectedColours = applyCube(s.renderer.recipeCube(safe, CubeMode::full, s.headroom, s.cubeSize), s.P);
    Image mask = colorMatrix(*s.S, ColorMatrix::scaleRGB(float(s.guardWeight)));
    s.working = blendWithMask(protectedColours, s.working, mask);
}

} // namespace kesto
