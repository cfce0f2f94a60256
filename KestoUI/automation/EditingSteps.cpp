// Steps 9-21 of the scripted mode: reset, select all, one-tap enhancement,
// looks, masks, slider and mask settings, the overlay, the inspector's
// sections and the crop.

#include "KestoUI/automation/AutomationRunner.h"

#include "KestoUI/model/AppModel.h"

namespace kesto::ui {

Task LaunchAutomation::enhanceLooksAndMasks() {
    // 9
    if (has("--reset")) {
        model().resetAll();
        co_await pauseAndSettle(0.8);
    }

    // 10: the current photo stays as it is.
    if (has("--select-all")) {
        const auto ids = photoIDs(model().photos());
        model().setSelection(std::set<Uuid>(ids.begin(), ids.end()));
    }

    // 11: the enhancement lands before the next step builds on the recipe.
    if (has("--auto")) {
        model().autoEnhance();
        co_await pauseAndSettle(3);
    }

    // 12
    if (const auto name = first("--look")) {
        if (const auto look = findLook(*name, model().allLooks())) {
            model().applyLook(*look);
            co_await pauseAndSettle(1);
        }
    }

    // 13: previewed only; the recipe keeps its own look.
    if (const auto name = first("--hover-look")) {
        if (const auto look = findLook(*name, model().allLooks())) {
            model().setHoverLook(*look);
            co_await pauseAndSettle(1);
        }
    }

    // 14: one layer for every value that is a kind's case name.
    for (const QString& value : values("--mask")) {
        if (const auto kind = maskKind(value)) {
            model().addMask(*kind);
            co_await pauseAndSettle(1);
        }
    }
}

Task LaunchAutomation::settingsSectionsAndCrop() {
    const LinePrinter printer = [this](const QString& line) { print(line); };

    // 15
    if (const auto text = first("--set")) {
        editRecipe([&](EditRecipe& recipe) { applySliderSettings(*text, recipe, printer); });
        co_await pauseAndSettle(1);
    }

    // 16: the layer added last.
    if (const auto text = first("--mask-set")) {
        editRecipe([&](EditRecipe& recipe) { applyMaskSettingsToLastLayer(*text, recipe, printer); });
        co_await pauseAndSettle(1);
    }

    // 17
    if (has("--no-overlay")) {
        model().setOverlayMask(std::nullopt);
        model().render();
        co_await pauseAndSettle(0.8);
    }

    // 18: exactly the named sections, as written (nothing trimmed).
    if (const auto text = first("--expand")) {
        std::set<std::string> sections;
        for (const QString& name : splitText(*text, u',')) sections.insert(name.toStdString());
        if (env_.expandSections) env_.expandSections(sections);
    }

    // 19
    if (const auto name = first("--crop-aspect")) {
        if (const auto aspect = cropAspect(*name)) {
            model().setCropAspect(*aspect);
            co_await pauseAndSettle(0.5);
        }
    }

    // 20: degrees; the model rounds to a tenth.
    if (const auto text = first("--straighten")) {
        if (const auto degrees = parseFiniteDouble(*text)) {
            model().setStraightenAngle(*degrees);
            co_await pauseAndSettle(0.5);
        }
    }

    // 21: for the aspect and angle the two steps before left.
    if (has("--auto-frame")) {
        model().autoFrameFaces();
        co_await pauseAndSettle(0.5);
    }
}

} // namespace kesto::ui
