#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

void globalCubeStage(RenderState& s) {
    const ColorCube cube = s.renderer.recipeCube(s.recipe, CubeMode::full, s.headroom, s.cubeSize);
    // P stays untouched: the tone image, the skin guard and the mask layers
    // start from it again.
    s.working = s.P;
    s.deferCube(cube);
}

} // namespace kesto
