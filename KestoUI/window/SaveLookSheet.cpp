/*
 * Builds a form with a name field and one checkbox per recipe group, then hands the trimmed name
 * and the ticked groups to the model. The ticked set is held in groups_, which starts from the
 * current recipe and follows each checkbox as it toggles. Edits to the name or the ticks run the
 * same check, which decides whether Save is enabled. Saving passes the result to the model first
 * and then closes the sheet as accepted.
 */
#include "KestoUI/window/SaveLookSheet.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLineEdit>

namespace kesto::ui {

// Narrows the used groups in stages and returns the first stage that is not empty. A recipe using
// light, grading and masks gives {grading}; one using light alone gives {light}. A recipe with
// nothing but masks or spots ends in the same fallback as an unedited one.
RecipeGroupSet startingLookGroups(const EditRecipe& recipe) {
    RecipeGroupSet used = recipe.usedGroups();
    used.erase(RecipeGroup::masks);
    // Spots mend one photo's blemishes; a look takes them only when ticked.
    used.erase(RecipeGroup::retouch);
    RecipeGroupSet beyondBasics = used;
    beyondBasics.erase(RecipeGroup::light);
    beyondBasics.erase(RecipeGroup::whiteBalance);
    if (!beyondBasics.empty()) return beyondBasics;
    if (!used.empty()) return used;
    return {RecipeGroup::curve, RecipeGroup::colorMixer, RecipeGroup::grading, RecipeGroup::presence};
}

QString trimmedLookName(const QString& name) {
    // Line breaks belong to the control category, not to the space separators, which is why they
    // are kept.
    auto isBlank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = name.size();
    while (start < end && isBlank(name[start])) ++start;
    while (end > start && isBlank(name[end - 1])) --end;
    // The kept range is half open: two spaces, "Warm Film" and one space give start 2 and end 11,
    // so 9 characters remain. For an all-blank name start meets end and the result is empty.
    return name.mid(start, end - start);
}

SaveLookSheet::SaveLookSheet(AppModel& model, QWidget* parent)
    : Sheet(sheetWidth, 16, parent), model_(model), groups_(startingLookGroups(model.recipe())) {
    setWindowTitle(localized("Save a Look"));

    auto* heading = new TextBlock(localized("Save a Look"), KestoFonts::display(26, QFont::Light), Palette::ivory());
    heading->setWraps(false);
    column()->addWidget(heading);
    column()->addWidget(new Hairline);

    name_ = new QLineEdit;
    name_->setPlaceholderText(localized("Look name"));
    styleTextField(name_, 12);
    connect(name_, &QLineEdit::textChanged, this, &SaveLookSheet::refreshSave);
    column()->addWidget(name_);

    column()->addWidget(new CapsLabel("What this look changes", 9, Palette::muted(), 0.3));
    column()->addWidget(new TextBlock(localized("Unticked groups keep each photo's own settings (for example, keep "
                                                "exposure and only copy the color)."),
                                      KestoFonts::ui(10.5, QFont::Normal), Palette::muted()));

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(8);
    const auto& all = allRecipeGroups();
    // A checkbox has the same index in boxes_ as its group has in allRecipeGroups(), and groupBox
    // relies on that. boxes_ has 14 places, so the array must grow along with the group list.
    for (size_t i = 0; i < all.size(); ++i) {
        const RecipeGroup group = all[i];
        auto* box = new TintCheckBox(QString::fromStdString(title(group)));
        box->setChecked(groups_.count(group) > 0);
        // Connected after setChecked, so the initial tick does not run refreshSave while save_ is
        // still null.
        connect(box, &QAbstractButton::toggled, this, [this, group](bool on) {
            if (on) groups_.insert(group);
            else groups_.erase(group);
            refreshSave();
        });
        boxes_[i] = box;
        // Fills two columns row by row: index 5 goes to row 2, column 1.
        grid->addWidget(box, int(i / 2), int(i % 2), Qt::AlignLeft);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 10);
    grid->setColumnMinimumWidth(1, 10);
    column()->addLayout(grid);
    column()->addWidget(new Hairline);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    cancel_ = new GlassButton(localized("Cancel"), {false, 2.2});
    save_ = new MetallicButton(localized("Save Look"), {false});
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    column()->addLayout(buttons);
    setButtons(cancel_, save_);
    connect(save_, &QAbstractButton::clicked, this, &SaveLookSheet::save);
    // Both the field and the button exist by now. The name is still empty, so Save starts
    // disabled.
    refreshSave();
}

TintCheckBox* SaveLookSheet::groupBox(RecipeGroup group) const {
    const auto& all = allRecipeGroups();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == group) return boxes_[i];
    return nullptr;
}

void SaveLookSheet::refreshSave() { save_->setEnabled(!trimmedLookName(name_->text()).isEmpty() && !groups_.empty()); }

void SaveLookSheet::save() {
    const QString name = trimmedLookName(name_->text());
    // Repeats refreshSave's rule, so a nameless or empty look cannot reach the model whatever the
    // button's state.
    if (name.isEmpty() || groups_.empty()) return;
    model_.saveLook(name.toStdString(), groups_);
    accept();
}

} // namespace kesto::ui
