#pragma once

// The inspector's places for the canvas tools' own sections, "crop" and
// "retouch". The tools build them (with their overlays on the canvas); until
// then each place holds a plain section with its title that opens and closes
// with the shared state.

class QWidget;

namespace kesto::ui {

class AppModel;
class InspectorSection;
class InspectorState;

InspectorSection* makeCropSection(AppModel& model, InspectorState& state, QWidget* parent);
InspectorSection* makeRetouchSection(AppModel& model, InspectorState& state, QWidget* parent);

} // namespace kesto::ui
