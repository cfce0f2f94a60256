#include "KestoCore/render/RetouchMasks.h"
#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>

namespace kesto {

void eyeBrighteningStage(RenderState& s) {
    if (!(s.recipe.eyeBrighten > 0) || !s.masks || s.masks->eyes.empty()) return;
    auto poly = Retouch::polygonMask(s.masks->eyes, Size{double(s.D.width), double(s.D.height)}, 0.003);
    if (!poly || poly->empty()) return;
    s.settle();
    const Image mask = s.blur(s.place(*poly), std::max(s.L * 0.0015, 1.0));
    const double e = s.recipe.eyeBrighten / 100;
    // Only the colour sliders matter: the local cube key ignores the rest, so
    // every render with the same amount reuses one cube.
    MaskLayer layer(MaskKind::brush);
    layer.feather = 20;
    layer.amount = 100;
    layer.exposure = 0.55 * e;
    layer.contrast = 18 * e;
    layer.temperature = 0;
    layer.saturation = 10 * e;
    layer.richness = 0;
    const Image lifted = applyCube(s.renderer.localCube(layer), s.working);
    Image sharp = s.toE(sharpenLuminance(lifted, 0.6 * e, std::max(s.L / 2400 * 1.4, 1.0)));
    if (sharp.empty()) sharp = s.working;
    s.working = blendWithMask(sharp, s.working, mask);
}

} // namespace kesto
