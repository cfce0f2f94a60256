#include "KestoCore/image/ImageBlur.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

double noiseStrength(bool isRAW, double noiseReduction) {
    // The RAW development already covers the slider's first half (its own
    // luminance noise reduction is full at 50), so RAW photos only get the
    // edge-aware smoother for the rest.
    return isRAW ? (noiseReduction - 50) * 2 : noiseReduction;
}

void noiseReductionStage(RenderState& s) {
    const double strength = noiseStrength(s.source.isRAW(), s.recipe.noiseReduction);
    if (!(strength > 0)) return;
    // The blurs leave out taps weighing under a ten-thousandth of their
    // centre's: at preview sizes, where the sigmas fall below half a pixel,
    // that is two of every five, and the pixels stay within a few hundredths
    // of an 8-bit step of the full filter's.
    EdgeAwareSmoothing filter = Renderer::denoiseFilter(strength, s.pixelScale);
    filter.negligible = 1e-4;
    // When highlights and shadows come next with nothing between (a RAW
    // photo has its white balance and exposure in the development), their
    // luminance base is taken from the rows as they are made, not in a pass
    // of its own.
    const bool unchangedUntilTone = s.source.isRAW() || (s.recipe.temperature == 0 && s.recipe.tint == 0 &&
                                                         s.recipe.exposure == 0);
    cv::Mat base;
    if (unchangedUntilTone && highlightShadowAmounts(s.recipe) && s.working.extent() == s.E &&
        edgeAwareSmoothStreams(filter))
        base.create(s.E.height, s.E.width, CV_32F);
    const int w = s.E.width;
    edgeAwareSmoothInPlace(s.working, filter, base.empty() ? std::function<void(int, const cv::Vec4f*)>() :
        [&base, w](int r, const cv::Vec4f* row) { HighlightShadowRows::baseRow(row, base.ptr<float>(r), w); });
    s.toneBase = base;
}

} // namespace kesto
