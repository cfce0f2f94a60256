// The canvas tools' inspector sections, "Crop & Straighten" and "Retouch".
// Both show the model's state and call its operations; the crop, the spots
// and the tool modes live in the model alone.

#include "KestoUI/inspector/ToolSections.h"

#include "KestoUI/canvas/ToolGeometry.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/TestAnchors.h"

#include "KestoCore/recipe/Localized.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kesto::ui {

// The cast gives the format a 64-bit argument whatever the width of size_t on the platform.
std::string spotCountText(size_t count) { return count == 1 ? L("1 spot") : LF("%ld spots", int64_t(count)); }

namespace {

GlassButton* wideButton(const char* text, const char* symbol, double tracking, QWidget* parent) {
    auto* button =
        new GlassButton(localized(text), GlassButtonStyle{false, tracking}, QString::fromLatin1(symbol), parent);
    // Expanding sideways but fixed in height, so the button fills the column's width without
    // growing taller.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// A tool's mode button: "Done" with a check mark while the mode is on, else
// the tool's own label and symbol; gold while on.
GlassButton* modeButton(AppModel& model, void (AppModel::*changed)(), std::function<bool()> on, const char* offText,
                        const char* offSymbol, QWidget* parent) {
    GlassButton* button = wideButton(offText, offSymbol, 2.2, parent);
    // The closure keeps the two char pointers, not copies of the text, so callers must pass
    // strings that outlive the button; the calls here pass literals. The state is asked anew
    // through `on` at each refresh.
    auto refresh = [button, on, offText, offSymbol] {
        const bool active = on();
        button->setText(localized(active ? "Done" : offText));
        button->setSymbol(QString::fromLatin1(active ? "checkmark" : offSymbol));
        button->setActive(active);
    };
    // The button is the connection's context, so the link ends with it and refresh cannot run on a
    // destroyed button. The direct call that follows sets the first state, since the signal
    // reports later changes only.
    QObject::connect(&model, changed, button, refresh);
    refresh();
    return button;
}

// A value of the recipe's crop; 0 while there is none.
double cropValue(const AppModel& model, double CropSpec::*field) {
    // The member pointer picks the field, so one reader serves the angle and both perspective
    // values.
    return model.recipe().crop ? (*model.recipe().crop).*field : 0;
}

CropAspect currentAspect(const AppModel& model) {
    // With no crop in the recipe, this makes the grid mark the original aspect as the active one.
    return model.recipe().crop ? model.recipe().crop->aspect : CropAspect::original;
}

VxSlider* cropSlider(const char* title, double lower, double upper, double step, ValueFormat format,
                     AppModel& model, double CropSpec::*field, std::function<void(double)> write, QWidget* parent) {
    auto* slider = new VxSlider({title, lower, upper, 0, step, std::move(format), {}}, parent);
    // Reading goes through cropValue, so the slider has 0 to show once the crop is gone. Writing
    // is a separate function because the values have different model operations:
    // setStraightenAngle for the angle, setPerspective for the other two. The model is captured by
    // reference and must outlive the slider.
    bindSlider(slider, model, [&model, field] { return cropValue(model, field); }, std::move(write));
    return slider;
}

QWidget* aspectGrid(AppModel& model, QWidget* parent) {
    auto* grid = new QWidget(parent);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(5);
    layout->setVerticalSpacing(5);
    int index = 0;
    for (CropAspect aspect : allCropAspects()) {
        auto* button = new GlassButton(QString::fromStdString(title(aspect)), GlassButtonStyle{false, 0.8}, {}, grid);
        // The raw value's length is passed with its data, so no terminating zero is needed.
        // Building the object name from the raw value keeps it independent of the displayed title.
        button->setObjectName(QStringLiteral("crop.aspect.") + QString::fromLatin1(rawValue(aspect).data(),
                                                                                     qsizetype(rawValue(aspect).size())));
        // Flexible columns at least 10 points wide: the cells share the width
        // whatever the labels ask for.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setMinimumWidth(10);
        // Each button compares its own aspect with the model's on every recipeChanged, so a new
        // choice updates the old and the new button without the click handler touching either.
        auto refresh = [button, aspect, &model] { button->setActive(currentAspect(model) == aspect); };
        QObject::connect(&model, &AppModel::recipeChanged, button, refresh);
        refresh();
        QObject::connect(button, &QAbstractButton::clicked, &model, [&model, aspect] { model.setCropAspect(aspect); });
        // Four cells to a row: index 5 lands in row 1, column 1.
        layout->addWidget(button, index / 4, index % 4);
        ++index;
    }
    // Equal stretch, together with the ignored width hints, gives the four columns the same share
    // of the width.
    for (int column = 0; column < 4; ++column) layout->setColumnStretch(column, 1);
    return grid;
}

void buildCropSection(QVBoxLayout& content, AppModel& model) {
    // The layout must already sit in a widget here, otherwise parentWidget() returns null and the
    // controls are created without a parent.
    QWidget* parent = content.parentWidget();

    GlassButton* mode = modeButton(
        model, &AppModel::cropModeChanged, [&model] { return model.cropMode(); }, "Crop", "crop", parent);
    mode->setObjectName(QStringLiteral("crop.mode"));
    // The mode is read at the time of the click, so the handler stays right when the mode was
    // changed elsewhere. It leaves the label alone: modeButton updates that on cropModeChanged.
    QObject::connect(mode, &QAbstractButton::clicked, &model, [&model] {
        if (model.cropMode())
            model.exitCropMode();
        else
            model.enterCropMode();
    });
    content.addWidget(mode);

    content.addWidget(aspectGrid(model, parent));

    auto* straightenRow = new QHBoxLayout;
    straightenRow->setContentsMargins(0, 0, 0, 0);
    straightenRow->setSpacing(8);
    // Stretch 1 against the Auto button's 0 gives the slider the spare width of the row, and
    // bottom alignment lines the two up despite different heights.
    straightenRow->addWidget(cropSlider("Straighten", -45, 45, 0.1, straightenText, model, &CropSpec::angle,
                                        [&model](double v) { model.setStraightenAngle(v); }, parent),
                             1, Qt::AlignBottom);
    auto* level = new GlassButton(localized("Auto"), GlassButtonStyle{false, 1}, {}, parent);
    level->setObjectName(QStringLiteral("crop.autostraighten"));
    level->setToolTip(localized("Level the horizon automatically"));
    TestAnchorModifier::attach(level, QStringLiteral("btn.autostraighten"));
    QObject::connect(level, &QAbstractButton::clicked, &model, [&model] { model.levelHorizon(); });
    straightenRow->addWidget(level, 0, Qt::AlignBottom);
    content.addLayout(straightenRow);

    // setPerspective takes both axes as optionals. Each slider fills in its own and passes nullopt
    // for the other, so it never sends a reading of the axis it does not edit.
    content.addWidget(cropSlider("Vertical", -100, 100, 1, {}, model, &CropSpec::vertical,
                                 [&model](double v) { model.setPerspective(v, std::nullopt); }, parent));
    content.addWidget(cropSlider("Horizontal", -100, 100, 1, {}, model, &CropSpec::horizontal,
                                 [&model](double v) { model.setPerspective(std::nullopt, v); }, parent));

    GlassButton* frame = wideButton("Auto-frame on faces", "person.crop.rectangle", 2.2, parent);
    frame->setObjectName(QStringLiteral("crop.autoframe"));
    frame->setToolTip(localized("Picks the best crop for this shape, with faces on the upper third"));
    QObject::connect(frame, &QAbstractButton::clicked, &model, [&model] { model.autoFrameFaces(); });
    content.addWidget(frame);

    content.addWidget(explanation(localized("Press C to crop, Return when done. Drag the corners or the middle; the "
                                            "crop always stays inside the photo. Vertical fixes leaning buildings; "
                                            "Horizontal fixes walls shot at an angle."),
                                  parent));
}

void buildRetouchSection(QVBoxLayout& content, AppModel& model) {
    QWidget* parent = content.parentWidget();

    GlassButton* mode = modeButton(
        model, &AppModel::retouchModeChanged, [&model] { return model.retouchMode(); }, "Heal & Clone", "bandage",
        parent);
    mode->setObjectName(QStringLiteral("retouch.mode"));
    TestAnchorModifier::attach(mode, QStringLiteral("btn.retouch"));
    QObject::connect(mode, &QAbstractButton::clicked, &model, [&model] { model.toggleRetouchMode(); });
    content.addWidget(mode);

    auto* kind = new SegmentedChoice({QStringLiteral("Heal"), QStringLiteral("Clone")}, parent);
    kind->setObjectName(QStringLiteral("retouch.kind"));
    // Position 0 is Heal and 1 is Clone, following the order of the labels above. This refresh and
    // the chosen handler both rely on that order and must change together with it.
    auto refreshKind = [kind, &model] { kind->setCurrent(model.retouchHeal() ? 0 : 1); };
    QObject::connect(&model, &AppModel::retouchHealChanged, kind, refreshKind);
    refreshKind();
    QObject::connect(kind, &SegmentedChoice::chosen, &model, [&model](int i) { model.setRetouchHeal(i == 0); });
    content.addWidget(kind);

    // Shown in percent of the photo's long side; the model keeps the fraction.
    auto* size = new VxSlider({"Size", 0.4, 12, 2, 0.1, percentOneDecimal, {}}, parent);
    // A radius of 0.035 shows as 3.5, and an edit to 3.5 goes back as 0.035. The two factors must
    // stay inverse, or the refresh after an edit would move the slider away from the chosen value.
    auto refreshSize = [size, &model] { size->setValue(model.retouchRadius() * 100); };
    QObject::connect(&model, &AppModel::retouchRadiusChanged, size, refreshSize);
    refreshSize();
    QObject::connect(size, &VxSlider::valueEdited, &model, [&model](double v) { model.setRetouchRadius(v / 100); });
    content.addWidget(size);

    auto* countRow = new QHBoxLayout;
    countRow->setContentsMargins(0, 0, 0, 0);
    auto* count = new CapsLabel({}, 8.5, Palette::muted(), 0.3, parent);
    count->setObjectName(QStringLiteral("retouch.count"));
    auto* clear = new GlassButton(localized("Clear all"), GlassButtonStyle{false, 1.0}, {}, parent);
    clear->setObjectName(QStringLiteral("retouch.clear"));
    // One refresh sets both widgets from the same spot list, so the button is disabled exactly
    // when the count is zero. It runs on any recipe change, which also covers spots added or
    // removed on the canvas.
    auto refreshCount = [count, clear, &model] {
        count->setText(spotCountText(model.recipe().spots.size()));
        clear->setEnabled(!model.recipe().spots.empty());
    };
    QObject::connect(&model, &AppModel::recipeChanged, count, refreshCount);
    refreshCount();
    QObject::connect(clear, &QAbstractButton::clicked, &model, [&model] { model.clearRetouchSpots(); });
    countRow->addWidget(count, 0, Qt::AlignVCenter);
    countRow->addStretch(1);
    countRow->addWidget(clear, 0, Qt::AlignVCenter);
    content.addLayout(countRow);

    // Alt-click is often the window manager's move gesture here, so the
    // help names the spot's context menu beside it.
    content.addWidget(explanation(
        localized("Press H, then click a blemish. Heal blends it into the skin around it; Clone copies exactly. Drag "
                  "the dashed circle to pick a different source. Alt-click a spot (or right-click it) to remove it. "
                  "[ and ] change the size."),
        parent));
}

} // namespace

InspectorSection* makeCropSection(AppModel& model, InspectorState& state, QWidget* parent) {
    auto* section = new InspectorSection("Crop & Straighten", false, true, parent);
    bindExpansion(section, state, "crop");
    QObject::connect(section, &InspectorSection::resetRequested, &model, [&model] { model.resetCrop(); });
    // The builder can run long after this function has returned. It captures the model by
    // reference, so the model must outlive the section.
    section->setContentBuilder([&model](QVBoxLayout& content) { buildCropSection(content, model); });
    return section;
}

InspectorSection* makeRetouchSection(AppModel& model, InspectorState& state, QWidget* parent) {
    auto* section = new InspectorSection("Retouch", false, true, parent);
    bindExpansion(section, state, "retouch");
    // The section's reset and the Clear all button call the same model operation, so both have the
    // same effect.
    QObject::connect(section, &InspectorSection::resetRequested, &model, [&model] { model.clearRetouchSpots(); });
    section->setContentBuilder([&model](QVBoxLayout& content) { buildRetouchSection(content, model); });
    return section;
}

} // namespace kesto::ui
