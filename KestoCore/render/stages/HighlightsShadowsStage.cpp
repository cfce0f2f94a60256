#include "KestoCore/render/stages/RenderState.h"

#include "KestoCore/base/Parallel.h"

#include <algorithm>

#include <memory>
#include <utility>

namespace kesto {

std::optional<std::pair<double, double>> highlightShadowAmounts(const EditRecipe& recipe) {
    const double highlights = recipe.highlights, shadows = recipe.shadows;
    if (!(highlights < 0) && shadows == 0) return std::nullopt;
    // Positive highlights and a second share of both sliders live in the
    // global cube; this local operator only darkens highlights and moves shadows.
    return std::pair{std::min(highlights, 0.0) / 100 * 0.75 + 1, shadows / 100 * 0.7};
}

void highlightsShadowsStage(RenderState& s) {
    const cv::Mat base = std::exchange(s.toneBase, cv::Mat());
    const auto amounts = highlightShadowAmounts(s.recipe);
    if (!amounts) return;
    const auto [highlightAmount, shadowAmount] = *amounts;
    s.settle();
    const double radius = highlightShadowRadius(s.L);
    WideNeighbourhoods* wide = s.band ? s.band->wide : nullptr;
    if (wide && wide->wideTone && s.working.extent() == s.E) {
        const int top = s.frameTop();
        if (!wide->tone) wide->tone.emplace(s.frame().width, s.frame().height, radius);
        SmoothedBaseRows& surround = *wide->tone;
        if (wide->run == WideNeighbourhoods::Run::toneBase) {
            // The band's own rows go into the whole frame's surround; the
            // band's rows start on a whole block of it.
            const int f = surround.rowAlignment(), from = s.band->ownTop - top, to = s.band->ownBottom - top;
            parallelForRange(0, (to - from + f - 1) / f, [&](int first, int last) {
                std::vector<float> scratch(surround.scratchSize());
                for (int r = from + first * f; r < std::min(to, from + last * f); ++r)
                    surround.gather(top + r, reinterpret_cast<const cv::Vec4f*>(s.working.row(r)), scratch.data());
            });
            s.gathered = true;
            return;
        }
        // Each pixel's own base from the band, the surround from the frame.
        cv::Mat own = base;
        if (own.rows != s.E.height || own.cols != s.E.width) {
            own.create(s.E.height, s.E.width, CV_32F);
            parallelForRange(0, s.E.height, [&](int from, int to) {
                for (int r = from; r < to; ++r)
                    HighlightShadowRows::baseRow(reinterpret_cast<const cv::Vec4f*>(s.working.row(r)),
                                                 own.ptr<float>(r), s.E.width);
            });
        }
        auto rows = std::make_shared<const HighlightShadowRows>(own, surround.rows(top, s.E.height),
                                                                highlightAmount, shadowAmount);
        if (rows->leavesUnchanged()) return;
        s.deferMap([rows](int r, const cv::Vec4f* in, cv::Vec4f* out, RowScratch&) { rows->finish(r, in, out); });
        return;
    }
    if (s.working.extent() != s.E) {
        // The pixels may be the decode cache's development (or P): written in
        // place only when this render owns them.
        if (s.working.isUnique())
            highlightShadowAdjustInPlace(s.working, highlightAmount, shadowAmount, radius);
        else
            s.working = highlightShadowAdjust(s.working, highlightAmount, shadowAmount, radius);
        s.working = s.toE(s.working);
        return;
    }
    // The smoothed base now; the rows are finished in the pass that also
    // clamps them for the cubes.
    // (Its base may have come with the rows of the stage before.)
    auto rows = base.rows == s.E.height && base.cols == s.E.width
                    ? std::make_shared<const HighlightShadowRows>(base, highlightAmount, shadowAmount, radius)
                    : std::make_shared<const HighlightShadowRows>(s.working, highlightAmount, shadowAmount, radius);
    if (rows->leavesUnchanged()) return;
    s.deferMap([rows](int r, const cv::Vec4f* in, cv::Vec4f* out, RowScratch&) { rows->finish(r, in, out); });
}

} // namespace kesto
