#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

Image backgroundBlur(const Image& image, const Image& subject, double amount, double longSide,
                     const PixelRect& extent) {
    auto blurE = [&](const Image& x, double sigma) {
        return croppedTo(gaussianBlur(x, sigma, EdgeMode::clamp), extent);
    };
    const Image inv = colorInvert(subject); // 1 on the background
    const double s = 0.03 * longSide;
    // Fill the subject's area with the average colour of the background
    // around it, so the blur below does not bleed the subject into its
    // surroundings.
    const Image num = blurE(blend(BlendMode::multiply, image, inv), s);
    const Image den = blurE(inv, s);
    const Image fill = croppedTo(blend(BlendMode::divide, den, num), extent);
    const Image q = blendWithMask(image, fill, inv);
    const Image blurred = blurE(q, amount / 100 * longSide * 0.012);
    const Image soft = blurE(inv, longSide * 0.002);
    return blendWithMask(blurred, image, soft);
}

void backgroundBlurStage(RenderState& s) {
    if (!(s.recipe.backgroundBlur > 0) || !s.masks) return;
    const std::optional<Image>& source = s.masks->subject ? s.masks->subject : s.masks->person;
    if (!source) return;
    const Image M = s.place(*source);
    if (M.empty()) return;
    s.settle();
    s.working = backgroundBlur(s.working, M, s.recipe.backgroundBlur, s.L, s.E);
}

} // namespace kesto
