#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>
#include <memory>

namespace kesto {

void textureStage(RenderState& s) {
    const double t = s.texture;
    if (t > 0) {
        const double sharpness = std::min(t, 150.0) / 100 * 0.9, radius = std::max(s.L / 2400 * 1.6, 1.0);
        if (s.working.extent() != s.E) {
            s.settle();
            s.working = s.toE(sharpenLuminance(s.working, sharpness, radius));
            return;
        }
        // The luminance is taken as the pass before finishes its rows, and
        // the detail is added a row at a time with the per-pixel steps that
        // follow (vignette, grain): no pass of its own over the photo. A
        // render larger than a preview keeps it in half floats, like the blur
        // made of it: the detail moves a pixel by a fraction of the difference
        // to its surround, so their roundings stay far below an 8-bit step,
        // and a full-size export holds half the plane while the photo is
        // whole. A preview keeps floats: the strip blur of half floats costs
        // it more time than the memory is worth there.
        const bool half = std::max(s.E.width, s.E.height) > Renderer::decodeCacheLimit;
        cv::Mat luminance(s.E.height, s.E.width, half ? CV_16F : CV_32F);
        s.defer([luminance, half](int r, cv::Vec4f* row, RowScratch& scratch) {
            const int w = luminance.cols;
            if (!half) {
                luminanceRow(row, reinterpret_cast<float*>(luminance.data + size_t(r) * luminance.step), w);
                return;
            }
            luminanceRow(row, scratch.mask.data(), w);
            cv::Mat target(1, w, CV_16F, luminance.data + size_t(r) * luminance.step);
            cv::Mat(1, w, CV_32F, scratch.mask.data()).convertTo(target, CV_16F);
        });
        s.settle();
        auto detail = std::make_shared<const LuminanceDetail>(luminance, sharpness, radius);
        const int w = s.E.width;
        s.defer([detail, w](int r, cv::Vec4f* row, RowScratch&) { detail->addTo(r, row, w); });
    } else if (t < 0) {
        s.settle();
        const Image soft = s.blur(s.working, std::max(s.L / 2400 * 1.4, 0.6));
        s.working = dissolve(s.working, soft, std::min(-t / 100, 1.0) * 0.7);
    }
}

} // namespace kesto
