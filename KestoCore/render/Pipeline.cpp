#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

Image RenderState::place(const Image& fullFrameMask) const {
    if (fullFrameMask.empty()) return {};
    if (geo) return toE((*geo)(MaskEngine::fit(fullFrameMask, D.rect())));
    return MaskEngine::fit(fullFrameMask, E.rect());
}

Image RenderState::blur(const Image& image, double sigma) const {
    return toE(gaussianBlur(image, sigma, EdgeMode::clamp));
}

Image RenderState::toE(const Image& image) const {
    if (image.extent() == E) return image;
    return croppedTo(image, E, EdgeMode::transparent);
}

Image applyCube(const ColorCube& cube, const Image& image) {
    if (cube.empty()) return image;
    return colorCube(image, cube.floats(), cube.size);
}

namespace {

// out = in + (cube(in) − in)·k, a row at a time; k is `a`, or with a mask row
// the mask times `a` clamped to 0...1. The same arithmetic as applyCube
// followed by dissolve or blendWithMask. `out` may be `image`.
void mixCube(const ColorCubeLookup& lookup, const Image& image, Image& out, float a, const MaskRows& maskRow) {
    const int w = image.width();
    parallelForRange(0, image.height(), [&](int from, int to) {
        std::vector<cv::Vec4f> looked(static_cast<size_t>(w));
        std::vector<float> m(maskRow ? static_cast<size_t>(w) : 0);
        for (int r = from; r < to; ++r) {
            const auto* in = reinterpret_cast<const cv::Vec4f*>(image.row(r));
            auto* o = reinterpret_cast<cv::Vec4f*>(out.row(r));
            if (maskRow) {
                maskRow(r, m.data());
                bool any = false;
                for (int c = 0; c < w && !any; ++c) any = m[c] * a > 0.0f;
                if (!any) { // nothing of the cube shows on this row
                    if (o != in) std::copy(in, in + w, o);
                    continue;
                }
            }
            lookup.row(in, looked.data(), w);
            for (int c = 0; c < w; ++c) {
                float k = a;
                if (maskRow) {
                    k = m[c] * a;
                    k = k > 0.0f ? (k < 1.0f ? k : 1.0f) : 0.0f;
                }
                cv::Vec4f v = in[c];
                if (k != 0.0f) v += (looked[c] - in[c]) * k;
                o[c] = v;
            }
        }
    });
}

float mixAmount(double amount, bool masked) {
    // Dissolve clamps the amount; the mask path scales the mask first and
    // clamps the product.
    return masked ? float(amount) : float(std::clamp(std::isfinite(amount) ? amount : 0.0, 0.0, 1.0));
}

} // namespace

Image applyCubeMixed(const ColorCube& cube, const Image& image, double amount, const Image* mask) {
    if (mask && mask->extent() != image.extent()) {
        Image m = colorMatrix(*mask, ColorMatrix::scaleRGB(float(amount)));
        return blendWithMask(applyCube(cube, image), image, m);
    }
    if (cube.empty() || image.empty()) return image.clone();
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    MaskRows rows;
    if (mask)
        rows = [mask](int r, float* m) {
            const auto* p = reinterpret_cast<const cv::Vec4f*>(mask->row(r));
            for (int c = 0; c < mask->width(); ++c) m[c] = p[c][0];
        };
    mixCube(ColorCubeLookup(cube.floats(), cube.size), image, out, mixAmount(amount, mask != nullptr), rows);
    return out;
}

void applyCubeMixedInPlace(const ColorCube& cube, Image& image, double amount, const MaskRows& maskRows) {
    if (cube.empty() || image.empty()) return;
    if (!image.isUnique()) image = image.clone();
    mixCube(ColorCubeLookup(cube.floats(), cube.size), image, image, mixAmount(amount, bool(maskRows)), maskRows);
}

Image Renderer::process(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source,
                        const PhotoMasks* masks, int cubeSize, std::optional<Uuid> showMask) {
    if (!source) return {};
    RenderState s{*this, recipe, *source, masks, cubeSize, showMask};

    s.working = decode(source, recipe);
    s.D = s.working.extent();
    if (s.D.isEmpty()) return s.working;
    const Size full = source->fullSize();
    s.pixelScale = full.width > 0 ? s.D.width / full.width : 1;

    retouchSpotsStage(s);
    cropGeometryStage(s);
    s.E = s.working.extent();
    s.L = std::max(s.E.width, s.E.height);
    noiseReductionStage(s);
    whiteBalanceStage(s);
    exposureStage(s);
    highlightsShadowsStage(s);
    headroomClampStage(s);
    lookContributionsStage(s);
    globalCubeStage(s);
    toneCubeSkinMaskStage(s);
    skinGuardStage(s);
    skinSmoothingStage(s);
    eyeBrighteningStage(s);
    teethWhiteningStage(s);
    maskLayersStage(s);
    // Nothing after the mask layers reads the clamped image: a full-size
    // export gives its hundreds of megabytes back here.
    s.P = Image();
    if (!(s.grain > 0)) s.T.reset();
    lookLayersStage(s);
    lutFileStage(s);
    backgroundBlurStage(s);
    depthBlurStage(s);
    clarityStage(s);
    textureStage(s);
    vignetteStage(s);
    grainStage(s);
    maskOverlayStage(s);
    return s.toE(s.working);
}

} // namespace kesto
