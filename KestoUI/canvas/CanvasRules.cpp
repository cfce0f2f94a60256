/*
 * Derives what the canvas shows from the model's state without changing anything, so equal state
 * gives equal answers. The choices are chains of early returns in which the first match wins, and
 * their order is the priority between modes that can be on together.
 */
#include "KestoUI/canvas/CanvasRules.h"

#include "KestoUI/model/AppModel.h"

#include <algorithm>

namespace kesto::ui {

QSizeF displayedSize(QSizeF image, QSizeF room) {
    if (image.width() < 1 || image.height() < 1 || room.width() <= 0 || room.height() <= 0) return {0, 0};
    const double s = std::min(room.height() / image.height(), room.width() / image.width());
    return {image.width() * s, image.height() * s};
}

QSizeF photoRoom(QSizeF column, bool sideBySide) {
    // A column 1000 wide leaves 952 for a single photo, or (952 - 16) / 2 = 468 for each of two.
    const double w = column.width() - canvasSideRoom;
    return {sideBySide ? (w - sideBySideGap) / 2 : w, column.height() - canvasVerticalRoom};
}

CanvasContent canvasContent(const AppModel& model) {
    if (!model.current()) return CanvasContent::empty;
    // Tested before the preview, so that a photo that failed to load shows its message instead of
    // a spinner. Past the next test a preview exists, which the layout code relies on.
    if (model.loadFailure()) return CanvasContent::failed;
    if (!model.preview()) return CanvasContent::progress;
    if (model.compare() == CompareMode::sideBySide) return CanvasContent::sideBySide;
    return CanvasContent::single;
}

MainImage mainImage(const AppModel& model) {
    if (!model.holdBefore() && model.compare() == CompareMode::off && model.previewHDR()) return MainImage::hdr;
    if (model.holdBefore()) return MainImage::before;
    return MainImage::preview;
}

bool showsSplitOverlay(const AppModel& model) {
    return model.compare() == CompareMode::split && model.before() && !model.holdBefore();
}

const MaskLayer* shownMaskLayer(const AppModel& model) {
    if (!model.overlayMask()) return nullptr;
    for (const MaskLayer& layer : model.recipe().masks)
        if (layer.id == *model.overlayMask()) return &layer;
    return nullptr;
}

ToolLayerChoice chooseToolLayer(const AppModel& model) {
    // Crop wins even during a comparison; the other tools need the plain, uncompared photo.
    if (model.cropMode()) return {ToolLayer::crop, std::nullopt};
    const bool plain = model.compare() == CompareMode::off && !model.holdBefore();
    if (model.retouchMode() && plain) return {ToolLayer::retouch, std::nullopt};
    if (!plain) return {};
    if (const MaskLayer* layer = shownMaskLayer(model)) {
        if (isGeometric(layer->kind)) return {ToolLayer::maskHandles, layer->id};
        if (layer->kind == MaskKind::brush) return {ToolLayer::brush, layer->id};
    }
    return {};
}

std::optional<std::string> canvasHint(const AppModel& model) {
    if (model.cropMode()) return "Drag corners or middle \u00B7 Return = done";
    if (model.holdBefore()) return "Showing original";
    if (model.neutralFinder()) return "Neutral finder: drag Temp/Tint until the grays stop showing color";
    if (shownMaskLayer(model)) return "Gold shows the mask";
    return std::nullopt;
}

double splitAfterDrag(std::optional<double> start, double dx, double width) {
    if (width <= 0) return start.value_or(0.5);
    // From 0.5 on a photo 400 wide, 100 to the right gives 0.75 and 300 stops at 1.
    return std::clamp(start.value_or(0.5) + dx / width, 0.0, 1.0);
}

} // namespace kesto::ui
