// Batch shoot matching: the current photo's recipe onto the other selected
// photos, brightness and white balance matched one by one.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"
#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/analysis/ShootMatch.h"
#include "KestoCore/recipe/Localized.h"

namespace kesto::ui {

namespace {

// Reference and targets are decoded with this same value, so each match compares two images
// prepared alike.
constexpr int matchDecodeSide = 768;

// What the background loop needs of one photo, copied before the job starts so that the loop never
// reads the live photo. The weak pointer does not keep the photo alive; the path lets its file be
// decoded even if the photo has gone by then.
struct MatchTarget {
    std::weak_ptr<Photo> photo;
    std::filesystem::path url;
    // Kept where the reference gives no colour to match.
    ShootMatch::WhiteBalance own;
};

} // namespace

// Takes the reference and the selected targets on the calling side, decodes and matches them in
// one background job, and hands each result back through runOn, where the model is changed. The
// reference itself is left out of the targets even when it is selected.
void AppModel::matchSelectionToCurrent() {
    const PhotoRef reference = current();
    if (!reference) return;
    std::vector<MatchTarget> targets;
    for (const PhotoRef& photo : photos_)
        if (selection_.count(photo->id) && photo->id != reference->id)
            targets.push_back({photo, photo->url, {photo->recipe().temperature, photo->recipe().tint}});
    if (targets.empty()) {
        setNotes({"Select the other photos from the shoot (Ctrl-click in the library), click your best photo, then "
                  "choose Match."});
        return;
    }
    const int total = int(targets.size());
    setMatchProgress(Progress{0, total});

    Renderer& renderer = service_->renderer();
    // The recipe is captured by value, so editing the reference while the batch runs does not give
    // later photos a different look from earlier ones.
    runInBackground([this, &renderer, recipe = recipe_, url = reference->url,
                     name = reference->url.filename().string(), targets = std::move(targets), total] {
        std::shared_ptr<SourceImage> referenceSource;
        try {
            referenceSource = std::make_shared<SourceImage>(url, matchDecodeSide);
        } catch (...) {
            // The reason is worked out inside the handler because current_exception gives the
            // exception only while it is being handled; the posted lambda gets plain text.
            const std::string reason = openFailureReason(url, std::current_exception());
            runOn(this, [this, name, reason] {
                setMatchProgress(std::nullopt);
                setNotes({LF("Couldn't match to %@: %@.", name, L(reason))});
            });
            return;
        }
        int matched = 0;
        // Each with its reason: "NAME (the file is damaged)".
        std::vector<std::string> unread;
        for (const MatchTarget& t : targets) {
            const std::weak_ptr<Photo>& weak = t.photo;
            std::shared_ptr<SourceImage> target;
            try {
                target = std::make_shared<SourceImage>(t.url, matchDecodeSide);
            } catch (...) {
                // An unreadable target is noted and skipped without raising the count. With five
                // targets and one unreadable, progress ends at 4 of 5 and is then cleared by the
                // closing step.
                unread.push_back(t.url.filename().string() + " (" +
                                 L(openFailureReason(t.url, std::current_exception())) + ")");
                continue;
            }
            ShootMatch::Result result = ShootMatch::match(recipe, referenceSource, target, renderer, name, t.own);
            ++matched;
            // The count is captured by value, so each landing reports the number reached when it
            // was posted, not a later one.
            runOn(this, [this, weak, result = std::move(result.recipe), matched, total]() mutable {
                // If the photo has gone, its result is dropped, yet progress still advances.
                const PhotoRef photo = weak.lock();
                if (photo) {
                    EditRecipe matchedRecipe = std::move(result);
                    // Read on landing rather than at the start, so a crop, mask or spot changed
                    // during the batch is kept.
                    const EditRecipe& own = photo->recipe();
                    matchedRecipe.crop = own.crop;
                    matchedRecipe.masks = own.masks;
                    matchedRecipe.spots = own.spots;
                    if (currentID_ == photo->id) {
                        // The user made this photo current meanwhile: the edit
                        // goes through the commit so the editor and the
                        // photo's copy agree.
                        startOwnUndoStep();
                        store(std::move(matchedRecipe));
                    } else {
                        // The old recipe must be pushed before setRecipe replaces it.
                        photo->undo.push_back(own);
                        // Drops the oldest steps and keeps the newest undoLimit: with a limit of
                        // 50, a 51st entry removes the first.
                        if (photo->undo.size() > undoLimit)
                            photo->undo.erase(photo->undo.begin(),
                                              photo->undo.end() - std::ptrdiff_t(undoLimit));
                        photo->redo.clear();
                        photo->setRecipe(std::move(matchedRecipe));
                        recipes_.save(photo->recipe(), photo->url);
                        refreshThumbnail(photo);
                    }
                }
                setMatchProgress(Progress{matched, total});
            });
        }
        // Posted after all the per-photo results. Any unreadable photo selects the first wording,
        // even when nothing was matched.
        runOn(this, [this, matched, total, name, unread] {
            setMatchProgress(std::nullopt);
            if (!unread.empty()) {
                std::string names;
                for (const std::string& one : unread) names += (names.empty() ? "" : ", ") + one;
                setNotes({LF("Matched %ld of %ld photos to %@. Couldn't read: %@.", int64_t(matched), int64_t(total),
                             name, names)});
            } else if (matched == 1)
                setNotes({LF("Matched 1 photo to %@: same look, brightness and color balance matched one by one. "
                             "Each keeps its own crop, masks and retouching.",
                             name)});
            else
                setNotes({LF("Matched %ld photos to %@: same look, brightness and color balance matched one by one. "
                             "Each keeps its own crop, masks and retouching.",
                             int64_t(matched), name)});
        });
    });
}

} // namespace kesto::ui
