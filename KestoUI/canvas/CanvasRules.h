#pragma once

// The canvas's decisions as plain functions of the model's state: what the
// column shows, how large the photo is drawn, which tool layer lies over it,
// which hint stands under it and where the split divider goes. The widgets in
// CanvasView only apply them.

#include "KestoUI/model/ModelTypes.h"

#include "KestoCore/base/Identity.h"
#include "KestoCore/recipe/RecipeParts.h"

#include <QSizeF>

#include <optional>
#include <string>

namespace kesto::ui {

class AppModel;

// Room the photo leaves around itself in the column.
inline constexpr double canvasSideRoom = 48, canvasVerticalRoom = 70, sideBySideGap = 16;

// The preview (iw × ih pixels) fitted into the room, enlarged as needed;
// zero when either has no area.
QSizeF displayedSize(QSizeF image, QSizeF room);
// The room of one photo: the column less its margins, halved (less the gap)
// side by side.
QSizeF photoRoom(QSizeF column, bool sideBySide);

enum class CanvasContent { empty, progress, failed, sideBySide, single };
CanvasContent canvasContent(const AppModel& model);

// What the single view draws as its main image.
enum class MainImage { hdr, before, preview };
MainImage mainImage(const AppModel& model);
// The before image over the left part of the photo, with the split handle.
bool showsSplitOverlay(const AppModel& model);

enum class ToolLayer { none, crop, retouch, maskHandles, brush };
struct ToolLayerChoice {
    ToolLayer layer = ToolLayer::none;
    // The mask layer the handles or the brush edit.
    std::optional<Uuid> maskLayer;
    friend bool operator==(const ToolLayerChoice&, const ToolLayerChoice&) = default;
};
ToolLayerChoice chooseToolLayer(const AppModel& model);

// The mask layer whose overlay the preview shows: the one `overlayMask`
// names, while the recipe still has it (an undo may have taken it away).
const MaskLayer* shownMaskLayer(const AppModel& model);

// The hint under the photo (English, looked up when shown), or none.
std::optional<std::string> canvasHint(const AppModel& model);

// The split fraction while the divider is dragged `dx` points across a photo
// `width` points wide, from the fraction the drag started at (0.5 if none).
double splitAfterDrag(std::optional<double> start, double dx, double width);
// A press must travel this far before it moves the divider.
inline constexpr double splitDragThreshold = 10;

} // namespace kesto::ui
