#pragma once

// The inspector sections of the canvas tools: "Crop & Straighten" (id
// "crop") and "Retouch" (id "retouch"). Their overlays on the canvas do the
// pointer work; these hold the modes, presets, sliders and counts.

#include <cstddef>
#include <string>

class QWidget;

namespace kesto::ui {

class AppModel;
class InspectorSection;
class InspectorState;

InspectorSection* makeCropSection(AppModel& model, InspectorState& state, QWidget* parent);
InspectorSection* makeRetouchSection(AppModel& model, InspectorState& state, QWidget* parent);

// The retouch section's count: "1 spot" for exactly one, else the plural
// form (also for none).
std::string spotCountText(size_t count);

} // namespace kesto::ui
