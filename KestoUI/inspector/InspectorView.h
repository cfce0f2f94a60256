#pragma once

// The inspector: the right-hand column of the main window. From the top:
// the scopes, a header with the edit state ("Original" or "Edited"), undo,
// redo and "Reset all edits", and a scrolling column of fifteen collapsible
// sections, one per area of the recipe. The window sets its width (318
// points); the panel sets none of its own.
//
// Which sections are open lives in the shared InspectorState; when a change
// of that set opens a section, the column scrolls it to the top. Without a
// current photo the sections stay as they are but are dimmed and take no
// input; the scopes and the header never are.

#include "KestoUI/inspector/CurveEditor.h"

#include "KestoCore/recipe/RecipeGroups.h"

#include <QWidget>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

class QScrollArea;
class QPropertyAnimation;

namespace kesto::ui {

class AppModel;
class CapsLabel;
class IconButton;
class InspectorSection;
class InspectorState;

// The section identifiers in display order, shared with the main window,
// the menus and the scripted mode.
const std::array<const char*, 15>& inspectorSectionIds();

// The group a section's reset button resets; none for the sections without
// one (and for those that reset themselves: crop, retouch, versions,
// portrait and detail bring their own).
std::optional<RecipeGroup> sectionResetGroup(const std::string& id);

class InspectorView : public QWidget {
    Q_OBJECT
public:
    InspectorView(AppModel& model, InspectorState& state, QWidget* parent = nullptr);

    AppModel& model() const { return model_; }
    InspectorState& state() const { return state_; }

    // The section tagged with an identifier, or null.
    InspectorSection* section(const std::string& id) const;
    QScrollArea* scrollArea() const { return scroll_; }
    // Whether the sections take input now (there is a current photo).
    bool sectionsEnabled() const;
    // Laid over the sections while they are dimmed.
    QWidget* veil() const { return veil_; }

    CapsLabel* editStateLabel() const { return editState_; }
    IconButton* undoButton() const { return undo_; }
    IconButton* redoButton() const { return redo_; }
    IconButton* resetAllButton() const { return resetAll_; }

    // View state of the tone curve and the colour mixer; kept while their
    // sections close and open again.
    CurveChannel channel() const { return channel_; }
    void setChannel(CurveChannel channel);
    int hslTab() const { return hslTab_; }
    void setHslTab(int tab);

    // The section the last scroll went to (or is going to).
    const std::string& scrollTarget() const { return scrollTarget_; }
    // The scroll position that puts a section at the top of the scroll area.
    int scrollPositionOf(const std::string& id) const;

    static constexpr double dimmedOpacity = 0.45;
    static constexpr int scrollDelayMillis = 50;
    static constexpr int scrollAnimationMillis = 250;

signals:
    void channelChanged();
    void hslTabChanged();

private:
    void addSection(const std::string& id, InspectorSection* section);
    InspectorSection* makeOwnSection(const std::string& id);
    void refreshHeader();
    void refreshEnabled();
    void openChanged(const std::set<std::string>& before, const std::set<std::string>& after);
    void scrollTo(const std::string& id);

    AppModel& model_;
    InspectorState& state_;
    QScrollArea* scroll_;
    QWidget* column_;
    CapsLabel* editState_;
    IconButton* undo_;
    IconButton* redo_;
    IconButton* resetAll_;
    std::map<std::string, InspectorSection*> sections_;
    CurveChannel channel_ = CurveChannel::master;
    int hslTab_ = 1;
    std::string scrollTarget_;
    std::optional<bool> shownNeutral_;
    QPropertyAnimation* scrollAnimation_;
    QWidget* veil_ = nullptr;
};

} // namespace kesto::ui
