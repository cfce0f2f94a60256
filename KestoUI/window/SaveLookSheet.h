#pragma once

// The Save-a-Look sheet: names the current photo's edit as a user look and
// picks the groups of recipe fields the look carries to other photos.

#include "KestoUI/window/SheetParts.h"

#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/recipe/RecipeGroups.h"

#include <array>

class QLineEdit;

namespace kesto::ui {

class AppModel;
class GlassButton;
class MetallicButton;

// The groups ticked when the sheet opens: what the recipe changes, without
// masks; exposure and white balance only when nothing else is changed; an
// unedited recipe offers the colour groups.
RecipeGroupSet startingLookGroups(const EditRecipe& recipe);

// The name with space characters (every Unicode space separator) and tabs
// removed at both ends; line breaks stay.
QString trimmedLookName(const QString& name);

class SaveLookSheet : public Sheet {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;

    explicit SaveLookSheet(AppModel& model, QWidget* parent = nullptr);

    const RecipeGroupSet& groups() const { return groups_; }
    QLineEdit* nameField() const { return name_; }
    TintCheckBox* groupBox(RecipeGroup group) const;
    GlassButton* cancelButton() const { return cancel_; }
    MetallicButton* saveButton() const { return save_; }

private:
    void refreshSave();
    void save();

    AppModel& model_;
    RecipeGroupSet groups_;
    QLineEdit* name_ = nullptr;
    std::array<TintCheckBox*, 14> boxes_{};
    GlassButton* cancel_ = nullptr;
    MetallicButton* save_ = nullptr;
};

} // namespace kesto::ui
