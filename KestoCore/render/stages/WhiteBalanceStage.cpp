#include "KestoCore/image/ColorMath.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

void whiteBalanceStage(RenderState& s) {
    // RAW photos get their white balance in the development.
    if (s.source.isRAW()) return;
    if (s.recipe.temperature == 0 && s.recipe.tint == 0) return;
    const RGB g = WhiteBalance::gains(s.recipe.temperature, s.recipe.tint);
    ColorMatrix m;
    m.r = {float(g.r), 0, 0, 0};
    m.g = {0, float(g.g), 0, 0};
    m.b = {0, 0, float(g.b), 0};
    s.working = colorMatrix(s.working, m);
}

} // namespace kesto
