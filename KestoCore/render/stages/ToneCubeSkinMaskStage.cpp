#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

std::optional<Image> skinMask(const PhotoMasks* masks, const Image& clamped, const ColorCube& tone,
                              const RenderState& s) {
    if (!masks || !masks->person) return std::nullopt;
    // The skin likelihood of the tone-only colours, both cubes in one lookup.
    Image likelihood = applyCube(composeCubes({{tone, 1}, {LUTBuilder::skinLikelihood(), 1}}), clamped);
    Image person = s.place(*masks->person);
    if (person.empty()) return likelihood;
    return blend(BlendMode::multiply, likelihood, person);
}

void toneCubeSkinMaskStage(RenderState& s) {
    const bool person = s.masks && s.masks->person.has_value();
    s.guardOn = person && s.recipe.skinGuard > 0 && (s.recipe.hasCreativeColor() || s.lookColor);
    s.guardWeight = s.recipe.skinGuard / 100 * 0.85;
    const bool needed = s.guardOn || s.grain > 0 || (person && s.recipe.skinSmooth > 0);
    if (!needed) return;
    // The tone-only colours are never an image of their own: the skin mask
    // and the grain weight read them through cubes composed with it.
    const ColorCube tone = s.renderer.recipeCube(s.recipe, CubeMode::toneOnly, s.headroom, s.cubeSize);
    if (s.grain > 0) s.grainWeight = composeWeightCube({{tone, 1}, {LUTBuilder::grainWeight(), 1}});
    if (person) s.S = skinMask(s.masks, s.P, tone, s);
    if (s.grain > 0 && !s.S && !s.grainWeight.empty() && s.P.extent() == s.E &&
        s.working.mat().data == s.P.mat().data) {
        // The weight of every pixel is read off P as the colour pass goes by
        // its rows (usually in the global cube's own lookup); P need not
        // stay for the grain.
        s.grainWeights.create(s.E.height, s.E.width, CV_16U);
        s.deferWeights(s.grainWeight, s.grainWeights);
    }
}

} // namespace kesto
