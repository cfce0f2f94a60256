#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

void lutFileStage(RenderState& s) {
    if (!s.recipe.lutPath || s.recipe.lutPath->empty()) return;
    const std::optional<ColorCube> cube = s.renderer.lutCube(*s.recipe.lutPath);
    if (!cube || !(s.recipe.lutAmount > 0)) return;
    applyCubeMixedInPlace(*cube, s.working, s.recipe.lutAmount / 100);
    s.working = s.toE(s.working);
}

} // namespace kesto
