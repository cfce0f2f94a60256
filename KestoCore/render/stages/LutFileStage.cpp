#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

void lutFileStage(RenderState& s) {
    if (!s.recipe.lutPath || s.recipe.lutPath->empty()) return;
    const std::optional<ColorCube> cube = s.renderer.lutCube(*s.recipe.lutPath);
    if (!cube || !(s.recipe.lutAmount > 0)) return;
    if (s.working.extent() == s.E) {
        s.deferCubeMixed(*cube, s.recipe.lutAmount / 100);
        return;
    }
    s.settle();
    s.working = s.toE(applyCubeMixed(*cube, s.working, s.recipe.lutAmount / 100));
}

} // namespace kesto
