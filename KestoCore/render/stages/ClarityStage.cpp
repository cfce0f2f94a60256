#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>
#include <memory>

namespace kesto {

void clarityStage(RenderState& s) {
    const double c = s.clarity;
    if (c > 0) {
        const double radius = clarityRadius(s.L), intensity = std::min(c, 150.0) / 100 * 0.7;
        WideNeighbourhoods* wide = s.band ? s.band->wide : nullptr;
        if (wide && wide->wideClarity && s.working.extent() == s.E) {
            // The blur reaches far past the band's margin: the band's own
            // rows go into the whole frame's blur, and the last run of the
            // bands sharpens against it.
            const int top = s.frameTop();
            if (!wide->clarity) wide->clarity.emplace(s.frame().width, s.frame().height, radius, intensity);
            auto unsharp = std::make_shared<UnsharpRows>(*wide->clarity);
            if (wide->run == WideNeighbourhoods::Run::clarityBase) {
                const int from = s.band->ownTop - top, to = s.band->ownBottom - top;
                s.alignRows(unsharp->rowAlignment());
                s.defer([unsharp, from, to, top](int r, cv::Vec4f* row, RowScratch& scratch) {
                    if (r >= from && r < to) unsharp->gather(top + r, row, scratch.kept(unsharp->scratchSize()));
                });
                s.settle();
                s.gathered = true;
                return;
            }
            s.defer([unsharp, top](int r, cv::Vec4f* row, RowScratch& scratch) {
                unsharp->sharpen(top + r, row, row, scratch.kept(unsharp->scratchSize()));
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
