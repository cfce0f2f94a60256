/*
 * Turns a tool choice into a newly allocated widget, passing the shared model and the parent to
 * its constructor. The two mask tools also need a mask layer; without one the result is null.
 */
#include "KestoUI/canvas/ToolLayers.h"

#include "KestoUI/canvas/ToolLayerWidgets.h"

namespace kesto::ui {

QWidget* makeToolLayer(const ToolLayerChoice& choice, AppModel& model, QWidget* parent) {
    switch (choice.layer) {
    case ToolLayer::none: return nullptr;
    case ToolLayer::crop: return new CropOverlay(model, parent);
    case ToolLayer::retouch: return new RetouchCanvas(model, parent);
    case ToolLayer::maskHandles:
        return choice.maskLayer ? new MaskHandles(model, *choice.maskLayer, parent) : nullptr;
    case ToolLayer::brush: return choice.maskLayer ? new BrushCanvas(model, *choice.maskLayer, parent) : nullptr;
    }
    return nullptr;
}

} // namespace kesto::ui
