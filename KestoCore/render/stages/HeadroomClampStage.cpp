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
#if defined(__SSE2__)
            // The matrix's four dot products at once (each output channel
            // sums its terms in the scalar order), then max(0, x) and
            // min(1, x), which keep NaN and -0 as std::max and std::min do.
            const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
            const __m128 c0 = _mm_setr_ps(half.r[0], half.g[0], half.b[0], half.a[0]);
            const __m128 c1 = _mm_setr_ps(half.r[1], half.g[1], half.b[1], half.a[1]);
            const __m128 c2 = _mm_setr_ps(half.r[2], half.g[2], half.b[2], half.a[2]);
            const __m128 c3 = _mm_setr_ps(half.r[3], half.g[3], half.b[3], half.a[3]);
            const __m128 bias = _mm_loadu_ps(&half.bias[0]);
            for (int c = 0; c < w; ++c) {
                __m128 p = _mm_loadu_ps(&pixels[c][0]);
                if (halve) {
                    __m128 sum = _mm_add_ps(zero, _mm_mul_ps(c0, _mm_shuffle_ps(p, p, 0x00)));
                    sum = _mm_add_ps(sum, _mm_mul_ps(c1, _mm_shuffle_ps(p, p, 0x55)));
                    sum = _mm_add_ps(sum, _mm_mul_ps(c2, _mm_shuffle_ps(p, p, 0xAA)));
                    sum = _mm_add_ps(sum, _mm_mul_ps(c3, _mm_shuffle_ps(p, p, 0xFF)));
                    p = _mm_add_ps(sum, bias);
                }
                _mm_storeu_ps(&pixels[c][0], _mm_min_ps(one, _mm_max_ps(zero, p)));
            }
#else
            if (halve)
                for (int c = 0; c < w; ++c) pixels[c] = half(pixels[c]);
            auto* f = reinterpret_cast<float*>(pixels);
            for (int i = 0; i < 4 * w; ++i) f[i] = std::min(std::max(f[i], 0.0f), 1.0f);
#endif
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
