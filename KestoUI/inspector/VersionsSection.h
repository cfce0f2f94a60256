#pragma once

// "Versions & History": the current photo's named versions (save, restore,
// compare, delete) and the list of its undo steps, newest first, any of
// which can be gone back to.

#include "KestoUI/inspector/InspectorSection.h"

#include "KestoCore/recipe/EditRecipe.h"

#include <vector>

class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace kesto::ui {

class AppModel;
class GlassButton;
class InspectorState;
class PlainButton;

// A version's date as the list shows it: an abbreviated date and a short
// time in the user's locale.
QString versionDateText(double secondsSinceReferenceDate);

class VersionsSection : public InspectorSection {
    Q_OBJECT
public:
    VersionsSection(AppModel& model, InspectorState& state, QWidget* parent = nullptr);

    // Null until the section has been opened once.
    QLineEdit* nameField() const { return name_; }
    GlassButton* saveButton() const { return save_; }
    PlainButton* compareOriginalButton() const { return compareOriginal_; }
    // One row per version, one button per history entry, in display order.
    const std::vector<QWidget*>& versionRows() const { return versionRows_; }
    const std::vector<PlainButton*>& historyRows() const { return historyRows_; }

private:
    void build(QVBoxLayout& content);
    void rebuildVersions();
    void refreshHistory();

    AppModel& model_;
    QLineEdit* name_ = nullptr;
    GlassButton* save_ = nullptr;
    PlainButton* compareOriginal_ = nullptr;
    QVBoxLayout* versionsColumn_ = nullptr;
    QVBoxLayout* historyColumn_ = nullptr;
    std::vector<QWidget*> versionRows_;
    std::vector<PlainButton*> historyRows_;
    QTimer* historyTimer_ = nullptr;
};

} // namespace kesto::ui
