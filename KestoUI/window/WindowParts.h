#pragma once

// The parts of the main window that other views fill in: the inspector
// column, the export and save-a-look sheets and the first-run tour. The main
// window asks these functions for them, so a part can be swapped for another
// view without touching the window's layout. The inspector column holds the
// scopes until the inspector itself takes it over.

class QDialog;
class QWidget;

namespace kesto::ui {

class AppModel;
class InspectorState;

// The right-hand column: the inspector (the window makes it 318 points wide).
QWidget* makeInspectorPanel(AppModel& model, InspectorState& inspector, QWidget* parent);

// The sheets, built afresh each time they open. The window presents them
// window-modal and clears the model's flag when they close.
QDialog* makeExportSheet(AppModel& model, QWidget* parent);
QDialog* makeSaveLookSheet(AppModel& model, QWidget* parent);

// The tour, laid over the whole window while the model's showTour is on.
QWidget* makeTourView(AppModel& model, QWidget* parent);

} // namespace kesto::ui
