#include "KestoCore/render/stages/RenderState.h"

namespace kesto {

void previewOutputsStage(RenderState& s, PreviewOutputs* outputs) {
    if (!outputs) return;
    outputs->filled = false;
    // The rows of the last pass are the result only when nothing follows it:
    // a shown mask is tinted over the finished image, and a result outside
    // the output frame is cropped to it afterwards.
    if (s.showMask || s.shownMask || s.working.extent() != s.E || s.E.isEmpty()) return;
    outputs->prepare(s.E.width, s.E.height);
    s.defer([outputs](int r, cv::Vec4f* row, RowScratch&) { outputs->row(r, row); });
    outputs->filled = true;
}

} // namespace kesto
