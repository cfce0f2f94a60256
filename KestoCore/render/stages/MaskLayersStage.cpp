#include "KestoCore/render/MaskImage.h"
#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

void maskLayersStage(RenderState& s) {
    const MaskFrame frame{s.masks, &s.P, s.E, s.D, &s.geo};
    // Layers stack: each works on the result of the ones before it.
    for (const MaskLayer& layer : s.recipe.masks) {
        const bool shown = s.showMask && layer.id == *s.showMask;
        if (!layer.enabled || !(layer.amount > 0 || shown)) continue;
        const double amount = layer.amount < 100 ? layer.amount / 100 : 1.0;
        if (!shown && (layer.kind == MaskKind::radial || layer.kind == MaskKind::linear) &&
            s.working.extent() == s.E) {
            // Gradients are drawn as the cube is mixed in: no mask image.
            auto shape = std::make_shared<const GradientMaskShape>(layer, s.frame());
            const bool invert = layer.invert;
            const PixelRect e = s.E;
            s.deferCubeMixed(s.renderer.localCube(layer), amount, [shape, invert, e](int r, float* m) {
                shape->row(e.y + e.height - 1 - r, m);
                if (invert)
                    for (int c = 0; c < e.width; ++c) m[c] = 1 - m[c];
            });
            continue;
        }
        s.settle();
        std::optional<Image> mask = maskImage(s.renderer, layer, frame);
        if (!mask || mask->empty()) continue;
        Image m = *mask;
        if (layer.invert) m = colorInvert(m);
        // Gradient masks carry their own softness (their sigma is 0).
        if (const double sigma = maskFeatherSigma(layer, s.L); sigma > 0) m = s.blur(m, sigma);
        if (shown) s.shownMask = m;
        s.working = applyCubeMixed(s.renderer.localCube(layer), s.working, amount, &m);
    }
}

} // namespace kesto
