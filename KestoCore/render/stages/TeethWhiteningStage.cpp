#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/RetouchMasks.h"
#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>

namespace kesto {

void teethWhiteningStage(RenderState& s) {
    if (!(s.recipe.teethWhiten > 0) || !s.masks || s.masks->mouths.empty()) return;
    auto poly = Retouch::polygonMask(s.masks->mouths, Size{double(s.D.width), double(s.D.height)}, 0);
    if (!poly || poly->empty()) return;
    s.settle();
    const Image mouth = s.blur(s.place(*poly), std::max(s.L * 0.0008, 0.8));
    // Only tooth-coloured pixels inside the mouth are whitened.
    const Image likely = applyCube(LUTBuilder::teethLikelihood(), s.working);
    const Image teeth = blend(BlendMode::multiply, mouth, likely);
    const Image white = applyCube(s.renderer.teethCube(s.recipe.teethWhiten), s.working);
    s.working = blendWithMask(white, s.working, teeth);
}

} // namespace kesto
