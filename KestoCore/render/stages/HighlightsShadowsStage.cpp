#include "KestoCore/render/stages/RenderState.h"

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
    if (s.gatherWide && s.working.extent() == s.E)
        s.gatherWide->toneSmooth = HighlightShadowRows::smoothedBase(s.working, s.L * 0.008);
    if (s.band && s.band->wide && !s.band->wide->toneSmooth.empty() && s.working.extent() == s.E) {
        // The surround reaches far past the band's margin: it comes from the
        // whole frame, each pixel's own base from the band.
        const PixelRect f = s.frame();
        cv::Mat own = base;
        if (own.rows != s.E.height || own.cols != s.E.width) {
            own.create(s.E.height, s.E.width, CV_32F);
            for (int r = 0; r < s.E.height; ++r)
                HighlightShadowRows::baseRow(reinterpret_cast<const cv::Vec4f*>(s.working.row(r)), own.ptr<float>(r),
                                             s.E.width);
        }
        auto rows = std::make_shared<const HighlightShadowRows>(
            own, sampledRows(s.band->wide->toneSmooth, f.width, f.height, s.frameTop(), s.E.height), highlightAmount,
            shadowAmount);
        if (rows->leavesUnchanged()) return;
        s.deferMap([rows](int r, const cv::Vec4f* in, cv::Vec4f* out, RowScratch&) { rows->finish(r, in, out); });
        return;
    }
    if (s.working.extent() != s.E) {
        // The pixels may be the decode cache's development (or P): written in
        // place only when this render owns them.
        if (s.working.isUnique())
            highlightShadowAdjustInPlace(s.working, highlightAmount, shadowAmount, s.L * 0.008);
        else
            s.working = highlightShadowAdjust(s.working, highlightAmount, shadowAmount, s.L * 0.008);
        s.working = s.toE(s.working);
        return;
    }
    // The smoothed base now; the rows are finished in the pass that also
    // clamps them for the cubes.
    // (Its base may have come with the rows of the stage before.)
    auto rows = base.rows == s.E.height && base.cols == s.E.width
                    ? std::make_shared<const HighlightShadowRows>(base, highlightAmount, shadowAmount, s.L * 0.008)
                    : std::make_shared<const HighlightShadowRows>(s.working, highlightAmount, shadowAmount, s.L * 0.008);
    if (rows->leavesUnchanged()) return;
    s.deferMap([rows](int r, const cv::Vec4f* in, cv::Vec4f* out, RowScratch&) { rows->finish(r, in, out); });
}

} // namespace kesto
