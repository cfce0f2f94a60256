#include "KestoUI/inspector/ToolSections.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/InspectorWidgets.h"

#include <QVBoxLayout>

namespace kesto::ui {

namespace {

InspectorSection* standIn(const char* title, const char* id, const char* note, InspectorState& state,
                          QWidget* parent) {
    auto* section = new InspectorSection(title, false, false, parent);
    bindExpansion(section, state, id);
    section->setContentBuilder(
        [note](QVBoxLayout& content) { content.addWidget(explanation(localized(note), content.parentWidget())); });
    return section;
}

} // namespace

InspectorSection* makeCropSection(AppModel&, InspectorState& state, QWidget* parent) {
    return standIn("Crop", "crop", "Crop and straighten arrive with the canvas tools.", state, parent);
}

InspectorSection* makeRetouchSection(AppModel&, InspectorState& state, QWidget* parent) {
    return standIn("Retouch", "retouch", "Heal and clone arrive with the canvas tools.", state, parent);
}

} // namespace kesto::ui
