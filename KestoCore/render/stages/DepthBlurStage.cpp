#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>

namespace kesto {

Image depthBlur(const Image& image, const Image& depth, double focus, double amount, double longSide,
                const PixelRect& extent) {
    // min(1, 2.4·|z − focus|): sharp at the focus depth, blurring away from it
    // on either side.
    Image mask = blend(BlendMode::linearDodge, Renderer::rampMask(depth, -1, focus),
                       Renderer::rampMask(depth, 1, focus));
    mask = croppedTo(gaussianBlur(mask, longSide * 0.004, EdgeMode::clamp), extent);
    Image out = maskedVariableBlur(image, mask, amount / 100 * longSide * 0.02);
    if (out.empty()) return image;
    return croppedTo(out, extent);
}

void depthBlurStage(RenderState& s) {
    if (!(s.recipe.depthBlur > 0) || !s.masks || !s.masks->depth) return;
    const double focus = std::clamp(s.recipe.depthFocus / 100 * 0.5 + s.masks->depthFocus, 0.0, 1.0);
    const Image Z = s.place(*s.masks->depth);
    if (Z.empty()) return;
    s.settle();
    s.working = depthBlur(s.working, Z, focus, s.recipe.depthBlur, s.L, s.E);
}

} // namespace kesto
