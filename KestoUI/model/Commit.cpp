// The single commit point of every edit, undo and redo, the delayed save, the
// resets, saving every recipe and pasting copied settings.

#include "KestoUI/model/AppModel.h"

namespace kesto::ui {

namespace {

// Appends to an undo stack and keeps it to the limit, oldest dropped first.
void pushBounded(std::vector<EditRecipe>& stack, EditRecipe recipe, size_t limit) {
    stack.push_back(std::move(recipe));
    if (stack.size() > limit) stack.erase(stack.begin(), stack.end() - std::ptrdiff_t(limit));
}

} // namespace

void AppModel::commit(const EditRecipe& old) {
    if (loadingPhoto_) return;
    const PhotoRef photo = current();
    if (!photo) return;
    if (recipe_ == old) return;

    const TimePoint now = clock_();
    const bool push = !lastUndoPush_ || std::chrono::duration<double>(now - *lastUndoPush_).count() > mergeWindowSeconds;
    if (push) {
        pushBounded(photo->undo, old, undoLimit);
        photo->redo.clear();
    }
    lastUndoPush_ = now;

    photo->setRecipe(recipe_);
    renderEdited();
    if (old.crop != recipe_.crop && !cropMode_) renderBefore();
    scheduleSave(photo);
}

void AppModel::assignWithoutCommit(EditRecipe recipe) {
    loadingPhoto_ = true;
    setRecipe(std::move(recipe));
    loadingPhoto_ = false;
}

void AppModel::scheduleSave(const PhotoRef& photo) {
    // One pending save in the whole model: a save for another photo is
    // replaced, which loses nothing because selecting away saves at once.
    saveTimer_.stop();
    saveWork_ = photo;
    saveTimer_.start();
    // Every change of the photo's recipe passes here; the thumbnail follows
    // once the changes pause (selecting away refreshes it at once).
    thumbnailWork_ = photo;
    thumbnailTimer_.start();
}

void AppModel::runScheduledSave() {
    if (!saveWork_) return;
    recipes_.save(saveWork_->recipe(), saveWork_->url);
    emit recipeSaved(saveWork_->id);
}

void AppModel::undoOrRedo(bool isUndo) {
    const PhotoRef photo = current();
    if (!photo) return;
    auto& from = isUndo ? photo->undo : photo->redo;
    auto& to = isUndo ? photo->redo : photo->undo;
    if (from.empty()) return;
    EditRecipe target = std::move(from.back());
    from.pop_back();
    pushBounded(to, recipe_, isUndo ? std::numeric_limits<size_t>::max() : undoLimit);
    assignWithoutCommit(target);
    photo->setRecipe(std::move(target));
    // The next edit must stand as a step of its own: merging it into the step
    // before the undo would lose the state the undo went back to.
    startOwnUndoStep();
    render();
    scheduleSave(photo);
    prefetchRetouchPixels();
}

void AppModel::undo() { undoOrRedo(true); }

void AppModel::redo() { undoOrRedo(false); }

void AppModel::resetAll() {
    if (!(recipe_ == EditRecipe::neutral())) setRecipe(EditRecipe());
    setNotes({});
}

void AppModel::reset(const RecipeGroupSet& groups) {
    EditRecipe reset = recipe_.merging(EditRecipe::neutral(), groups);
    if (!(reset == recipe_)) setRecipe(std::move(reset));
}

void AppModel::saveAllRecipes() {
    for (const PhotoRef& photo : photos_) recipes_.save(photo->recipe(), photo->url);
}

void AppModel::pasteSettings() {
    if (!clipboard) return;
    std::vector<PhotoRef> targets;
    for (const PhotoRef& photo : photos_)
        if (selection_.count(photo->id)) targets.push_back(photo);
    for (const PhotoRef& target : targets) {
        EditRecipe pasted = *clipboard;
        for (MaskLayer& layer : pasted.masks) layer.id = Uuid::random();
        // Heal and clone spots mend one photo's own blemishes: each photo
        // keeps its own.
        const bool isCurrent = currentID_ && target->id == *currentID_;
        pasted.spots = isCurrent ? recipe_.spots : target->recipe().spots;
        if (isCurrent) {
            if (!(pasted == recipe_)) setRecipe(std::move(pasted));
            continue;
        }
        pushBounded(target->undo, target->recipe(), undoLimit);
        target->setRecipe(std::move(pasted));
        recipes_.save(target->recipe(), target->url);
        refreshThumbnail(target);
    }
}

void AppModel::refreshThumbnail(const PhotoRef& photo) {
    if (!photo) return;
    renderThumbnail(photo, photo->recipe());
}

} // namespace kesto::ui
