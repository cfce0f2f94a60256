/*
 * Builds the concrete views behind the window's factory functions and returns them as plain Qt
 * types, so callers need not know the view classes. Each call makes a new object with the given
 * parent and keeps no reference to it.
 */
#include "KestoUI/window/WindowParts.h"

#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorView.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/window/ExportSheet.h"
#include "KestoUI/window/SaveLookSheet.h"
#include "KestoUI/window/TourView.h"

namespace kesto::ui {

QWidget* makeInspectorPanel(AppModel& model, InspectorState& inspector, QWidget* parent) {
    return new InspectorView(model, inspector, parent);
}

QDialog* makeExportSheet(AppModel& model, QWidget* parent) { return new ExportSheet(model, parent); }

QDialog* makeSaveLookSheet(AppModel& model, QWidget* parent) { return new SaveLookSheet(model, parent); }

QWidget* makeTourView(AppModel& model, QWidget* parent) { return new TourView(model, parent); }

} // namespace kesto::ui
