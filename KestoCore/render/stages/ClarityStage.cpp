#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>
#include <memory>

namespace kesto {

void clarityStage(RenderState& s) {
    const double c = s.clarity;
    if (c > 0) {
        const double radius = s.L * 0.012, intensity = std::min(c, 150.0) / 100 * 0.7;
        if (s.gatherWide && s.working.extent() == s.E) {
            s.settle();
            s.gatherWide->clarityBlur = gaussianBlur(s.working, radius, EdgeMode::clamp).mat();
        }
        if (s.band && s.band->wide && !s.band->wide->clarityBlur.empty() && s.working.extent() == s.E) {
            // The blur reaches far past the band's margin: it comes from the
            // whole frame.
            const PixelRect f = s.frame();
            const cv::Mat blurred = sampledRows(s.band->wide->clarityBlur, f.width, f.height, s.frameTop(), s.E.height);
            s.defer([blurred, intensity](int r, cv::Vec4f* row, RowScratch& scratch) {
                sharpenAgainst(row, blurred.ptr<float>(r), row, int(scratch.looked.size()), intensity);
            });
            return;
        }
        if (UnsharpRows::wide(radius) && s.working.extent() == s.E) {
            // What the wide blur needs of the photo is gathered as the pass
            // before makes its rows, and the sharpening waits for the next
            // pass: no pass of its own over the photo.
            auto unsharp = std::make_shared<UnsharpRows>(s.E.width, s.E.height, radius, intensity);
            s.alignRows(unsharp->rowAlignment());
            s.defer([unsharp](int r, cv::Vec4f* row, RowScratch& scratch) {
                unsharp->gather(r, row, scratch.kept(unsharp->scratchSize()));
            });
            s.settle();
            if (unsharp->finish()) {
                s.defer([unsharp](int r, cv::Vec4f* row, RowScratch& scratch) {
                    unsharp->sharpen(r, row, row, scratch.kept(unsharp->scratchSize()));
                });
                return;
            }
        }
        s.settle();
        s.working = s.toE(unsharpMask(s.working, radius, intensity));
    } else if (c < 0) {
        s.settle();
        const Image soft = s.blur(s.working, s.L * 0.004);
        s.working = dissolve(s.working, soft, std::min(-c / 100, 1.0) * 0.55);
    }
}

} // namespace kesto
