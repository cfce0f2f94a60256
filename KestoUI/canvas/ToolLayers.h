#pragma once

// The tool layers the canvas lays over the photo: the crop overlay, the
// retouch canvas, and the mask handles or brush canvas of the shown mask
// layer. Each is a widget of its own, stacked over the photo image and sized
// like it; the canvas creates a fresh one whenever the choice changes, so a
// layer's drag and hover state starts empty each time.

#include "KestoUI/canvas/CanvasRules.h"

class QWidget;

namespace kesto::ui {

class AppModel;

// The widget for the choice, or null for none.
QWidget* makeToolLayer(const ToolLayerChoice& choice, AppModel& model, QWidget* parent);

} // namespace kesto::ui
