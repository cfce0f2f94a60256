// The Presence and Effects sections.

#include "KestoUI/design/DesignText.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/model/AppModel.h"

#include <QVBoxLayout>

namespace kesto::ui {

// Every link is tested in turn, so no photo, no analysis yet and no person found all give the
// second text.
QString skinGuardNote(const AppModel& model) {
    const PhotoRef photo = model.current();
    if (photo && photo->masks && photo->masks->person)
        return localized("Protects skin from color moves on the people found in this photo.");
    return localized("Skin Guard turns on automatically when people are found.");
}

void buildPresenceSection(QVBoxLayout& content, AppModel& model) {
    QWidget* parent = content.parentWidget();
    const auto& rows = presenceSliders();
    // Vibrance, Saturation, Richness; the Richness note; Skin Guard.
    for (size_t i = 0; i + 1 < rows.size(); ++i) content.addWidget(recipeSlider(rows[i], model, parent));
    content.addWidget(explanation(localized("Richness deepens color instead of brightening it."), parent));
    content.addWidget(recipeSlider(rows.back(), model, parent));

    QLabel* note = explanation(skinGuardNote(model), parent);
    // Works out the text anew each time and captures the model by reference, so the model has to
    // outlive the note.
    auto refresh = [note, &model] { note->setText(skinGuardNote(model)); };
    // The analysis lands with analyzing going off.
    QObject::connect(&model, &AppModel::currentIDChanged, note, refresh);
    QObject::connect(&model, &AppModel::analyzingChanged, note, refresh);
    content.addWidget(note);
}

// Nothing here depends on the photo's analysis, so there is no refresh to connect; each slider is
// tied to the model by recipeSlider.
void buildEffectsSection(QVBoxLayout& content, AppModel& model) {
    for (const RecipeSliderRow& row : effectsSliders())
        content.addWidget(recipeSlider(row, model, content.parentWidget()));
}

} // namespace kesto::ui
