// The Light and White Balance sections.

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/model/AppModel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kesto::ui {

// The rows take their parent from the layout, so the layout must already be set on a widget when
// this is called.
void buildLightSection(QVBoxLayout& content, AppModel& model) {
    for (const RecipeSliderRow& row : lightSliders())
        content.addWidget(recipeSlider(row, model, content.parentWidget()));
}

QWidget* makeWhiteBalanceAccessory(AppModel& model, QWidget* parent) {
    auto* accessory = new QWidget(parent);
    auto* row = new QHBoxLayout(accessory);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* dropper = new IconButton(QStringLiteral("eyedropper"), "Click something that should be gray or white",
                                   model.eyedropper(), accessory);
    dropper->setObjectName(QStringLiteral("eyedropper"));
    // The click changes only the model. The button's lit state comes back through
    // eyedropperChanged, so it is also right when something else switches the eyedropper.
    QObject::connect(dropper, &QAbstractButton::clicked, &model, [&model] { model.setEyedropper(!model.eyedropper()); });
    QObject::connect(&model, &AppModel::eyedropperChanged, dropper,
                     [dropper, &model] { dropper->setActive(model.eyedropper()); });
    auto* finder = new IconButton(QStringLiteral("circle.lefthalf.filled"), "Neutral finder: shows color casts in grays",
                                  model.neutralFinder(), accessory);
    finder->setObjectName(QStringLiteral("neutralFinder"));
    QObject::connect(finder, &QAbstractButton::clicked, &model, [&model] {
        // The flag is set before the render, so the new picture is made with it. The eyedropper
        // above asks for no render when it is switched.
        model.setNeutralFinder(!model.neutralFinder());
        model.render();
    });
    QObject::connect(&model, &AppModel::neutralFinderChanged, finder,
                     [finder, &model] { finder->setActive(model.neutralFinder()); });
    row->addWidget(dropper);
    row->addWidget(finder);
    return accessory;
}

void buildWhiteBalanceSection(QVBoxLayout& content, AppModel& model) {
    QWidget* parent = content.parentWidget();
    for (const RecipeSliderRow& row : whiteBalanceSliders()) content.addWidget(recipeSlider(row, model, parent));
    QLabel* rawNote = explanation(localized("RAW: white balance is applied in the RAW decoder for full quality."), parent);
    content.addWidget(rawNote);
    // The note is hidden for a photo that isn't RAW and also when no photo is open. The note
    // itself is the connection's context, so the captured pointer is not used after the note is
    // destroyed.
    auto refresh = [rawNote, &model] {
        const PhotoRef photo = model.current();
        rawNote->setVisible(photo && photo->isRAW);
    };
    QObject::connect(&model, &AppModel::currentIDChanged, rawNote, refresh);
    // Sets the note for the photo already open, since currentIDChanged tells only of later
    // switches.
    refresh();
}

} // namespace kesto::ui
