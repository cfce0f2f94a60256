#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

Image lookLayers(Renderer& renderer, const LookLayer& layer, const Image& image, const std::optional<Image>& skin,
                 int size, int depth, double guardWeight) {
    // Three levels at most, the same ones whose effects the contributions
    // stage counted.
    if (depth > 2 || !(layer.amount > 0)) return image;
    const EditRecipe& lr = layer.recipe();
    // The common case, one plain look at part strength: mixed in one pass.
    if (!skin && !lr.look && layer.amount < 100)
        return applyCubeMixed(renderer.lookCube(lr, CubeMode::full, size), image, layer.amount / 100);
    const Image J = applyCube(renderer.lookCube(lr, CubeMode::full, size), image);
    Image r = J;
    if (skin) {
        const EditRecipe safe = skinSafeRecipe(lr);
        if (!(safe == lr)) {
            const Image safeImage = applyCube(renderer.lookCube(safe, CubeMode::full, size), image);
            r = blendWithMask(safeImage, J, colorMatrix(*skin, ColorMatrix::scaleRGB(float(guardWeight))));
        }
    }
    if (lr.look) r = lookLayers(renderer, *lr.look, r, skin, size, depth + 1, guardWeight);
    if (layer.amount >= 100) return r;
    return dissolve(image, r, layer.amount / 100);
}

void lookLayersStage(RenderState& s) {
    if (!s.recipe.look) return;
    const std::optional<Image> skin = s.guardOn ? s.S : std::nullopt;
    const LookLayer& layer = *s.recipe.look;
    if (!skin && !layer.recipe().look && layer.amount > 0 && layer.amount < 100 && s.working.extent() == s.E) {
        // The common case, one plain look at part strength: one more colour step.
        s.deferCubeMixed(s.renderer.lookCube(layer.recipe(), CubeMode::full, s.cubeSize), layer.amount / 100);
        return;
    }
    s.settle();
    s.working = s.toE(lookLayers(s.renderer, *s.recipe.look, s.working, skin, s.cubeSize, 0, s.guardWeight));
}

} // namespace kesto
