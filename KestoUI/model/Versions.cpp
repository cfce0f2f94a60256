// Named versions and the history list of the current photo.

#include "KestoUI/model/AppModel.h"

#include "KestoCore/recipe/Localized.h"

namespace kesto::ui {

namespace {

// Counts the closing entry for the oldest state too: 29 undo states give 29 changes plus that
// entry, while 30 or more fill the list with changes alone.
constexpr size_t historyLimit = 30;

std::string trimmed(const std::string& text) {
    const char* blank = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

} // namespace

void AppModel::saveVersion(const std::string& name) {
    const PhotoRef photo = current();
    if (!photo) return;
    std::string chosen = trimmed(name);
    // The number is the list's size plus one, so a blank name with two versions kept becomes
    // "Version 3". Names may repeat, since deletion matches ids.
    if (chosen.empty()) chosen = LF("Version %ld", int64_t(versions_.size()) + 1);
    std::vector<NamedVersion> list = versions_;
    list.emplace_back(std::move(chosen), recipe_);
    setVersions(std::move(list));
    recipes_.saveVersions(versions_, photo->url);
}

void AppModel::restoreVersion(const NamedVersion& chosen) {
    const NamedVersion version = chosen; // may be an element of a list a commit changes
    startOwnUndoStep();
    store(version.recipe);
    setNotes({LF("Restored “%@”.", version.name)});
}

void AppModel::deleteVersion(const NamedVersion& version) {
    const PhotoRef photo = current();
    if (!photo) return;
    // Callers pass an element of versions() itself: keep the id before the
    // list is replaced.
    const Uuid id = version.id;
    std::vector<NamedVersion> list = versions_;
    std::erase_if(list, [&](const NamedVersion& v) { return v.id == id; });
    setVersions(std::move(list));
    // The version being compared is held apart from the list, so it has to be cleared separately
    // or the comparison would go on with a deleted version.
    if (compareVersion_ && compareVersion_->id == id) setCompareVersion(std::nullopt);
    recipes_.saveVersions(versions_, photo->url);
}

void AppModel::compareWithVersion(const std::optional<NamedVersion>& version) {
    setCompareVersion(version);
    if (version) setCompare(CompareMode::split);
}

// Newest first. An entry's index is its state's place in the undo list, with the present recipe
// one past the end, and goBack() takes the same index. With two undo states the entries are 2, 1
// and 0.
std::vector<AppModel::HistoryEntry> AppModel::history() const {
    const PhotoRef photo = current();
    if (!photo) return {};
    std::vector<const EditRecipe*> states;
    for (const EditRecipe& r : photo->undo) states.push_back(&r);
    states.push_back(&recipe_);
    std::vector<HistoryEntry> entries;
    // The present recipe is always in the list, so the unsigned size minus one cannot wrap. State
    // 0 has no predecessor to compare with and is left to the line after the loop.
    for (size_t i = states.size() - 1; i >= 1 && entries.size() < historyLimit; --i)
        entries.push_back({int(i), states[i]->changeSummary(*states[i - 1])});
    if (entries.size() < historyLimit) entries.push_back({0, photo->undo.empty() ? "Opened" : "Start"});
    return entries;
}

void AppModel::goBack(int index) {
    const PhotoRef photo = current();
    if (!photo) return;
    const int count = int(photo->undo.size()) + 1;
    // The last index is the present recipe, so going there changes nothing. With two undo states
    // count is 3, and only 0 and 1 pass.
    if (index < 0 || index >= count || index == count - 1) return;
    startOwnUndoStep();
    store(photo->undo[size_t(index)]);
}

} // namespace kesto::ui
