#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

bool usesHeadroom(bool isRAW, double exposure) {
    // Halving keeps values up to 2 alive through the clamp; the cube, built
    // for headroom 2, multiplies them back and rolls them off softly.
    return isRAW || exposure > 0.01;
}

void headroomClampStage(RenderState& s) {
    const bool halve = usesHeadroom(s.source.isRAW(), s.recipe.exposure);
    s.headroom = halve ? 2 : 1;
    if (s.working.extent() == s.E) {
        // A row step, so the highlights and shadows rows pending before it are
        // finished and clamped in one pass; the same arithmetic as the matrix
        // and clamp filters.
        const ColorMatrix half = ColorMatrix::scaleRGB(0.5f);
        s.defer([half, halve](int, cv::Vec4f* pixels, RowScratch& scratch) {
            const int w = int(scratch.looked.size());
            if (halve)
                for (int c = 0; c < w; ++c) pixels[c] = half(pixels[c]);
            auto* f = reinterpret_cast<float*>(pixels);
            for (int i = 0; i < 4 * w; ++i) f[i] = std::min(std::max(f[i], 0.0f), 1.0f);
        });
        s.settle();
    } else if (s.working.isUnique()) {
        if (halve) colorMatrixInPlace(s.working, ColorMatrix::scaleRGB(0.5f));
        colorClampInPlace(s.working);
    } else {
        Image out = halve ? colorMatrix(s.working, ColorMatrix::scaleRGB(0.5f)) : s.working.clone();
        colorClampInPlace(out);
        s.working = out;
    }
    s.P = s.working;
}

} // namespace kesto
