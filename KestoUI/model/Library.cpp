// The photo library: import, the library file, ratings and flags, removal,
// and the selection rules that decide which photo is current.

#include "KestoUI/model/AppModel.h"

#include "KestoCore/base/Parallel.h"
#include "KestoCore/recipe/Localized.h"
#include "KestoCore/render/PhotoFormats.h"

#include <unistd.h>

#include <map>
#include <unordered_set>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

bool hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// Every photo file below the folder, in enumeration order. Hidden names are
// skipped (and hidden folders not entered), folders we may not read are
// skipped, and links to folders are not followed, so a link loop cannot trap
// the walk.
void collectFolder(const fs::path& folder, std::vector<fs::path>& found) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::directory_entry& entry = *it;
        if (hidden(entry.path())) {
            if (entry.is_directory(ec) && !entry.is_symlink(ec)) it.disable_recursion_pending();
        } else if (PhotoFormats::isPhoto(entry.path())) {
            std::error_code kindError;
            // A folder named like a photo is not one.
            if (!entry.is_directory(kindError)) found.push_back(entry.path());
        }
        it.increment(ec);
        if (ec) {
            // An entry that vanished or cannot be read ends only its own
            // folder's listing; keep what was found so far.
            ec.clear();
            if (it == end) break;
        }
    }
}

} // namespace

void AppModel::openPanel() {
    PickRequest request;
    request.purpose = PickRequest::Purpose::photos;
    request.files = true;
    request.folders = true;
    request.multiple = true;
    request.message = L("Choose photos or a folder (RAW, HEIC, JPEG, PNG, TIFF)");
    const std::set<std::string>& extensions = PhotoFormats::extensions();
    request.extensions.assign(extensions.begin(), extensions.end());
    const auto chosen = filePicker_->pick(request);
    if (!chosen.empty()) open(chosen);
}

// The recipe files that exist for a set of photos, found by listing the
// folders they can be in once instead of trying to open two files for every
// photo: on a large import most photos have none.
class AppModel::RecipeFiles {
public:
    RecipeFiles(const RecipeStore& store, const std::vector<fs::path>& photos) {
        std::set<fs::path> folders{store.recipeFile(fs::path("/")).parent_path()};
        for (const fs::path& photo : photos) folders.insert(photo.parent_path());
        for (const fs::path& folder : folders) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().string();
                if (name.size() > 7 && name.compare(name.size() - 7, 7, ".vxedit") == 0) present_.insert(std::move(name));
            }
            // A folder that cannot be listed: every photo in it is looked at.
            if (ec) unlisted_.insert(folder.string());
        }
    }
    // False only when neither the support folder's recipe file nor the
    // sidecar of the photo exists.
    bool mayHave(const RecipeStore& store, const fs::path& photo) const {
        const fs::path own = store.recipeFile(photo);
        return unlisted_.count(own.parent_path().string()) || unlisted_.count(photo.parent_path().string()) ||
               present_.count(own.string()) || present_.count(RecipeStore::sidecar(photo).string());
    }

private:
    std::unordered_set<std::string> present_, unlisted_;
};

void AppModel::open(const std::vector<fs::path>& urls) {
    // The thumbnails asked for below start once the import is done: their
    // workers would take the cores it needs.
    const std::shared_ptr<void> pause = thumbnails_->hold();
    std::vector<fs::path> candidates;
    for (const fs::path& url : urls) {
        std::error_code ec;
        if (fs::is_directory(url, ec))
            collectFolder(url, candidates);
        else if (PhotoFormats::isPhoto(url))
            candidates.push_back(url);
    }
    sortByFileName(candidates);

    std::unordered_set<std::string> known;
    for (const PhotoRef& photo : photos_) known.insert(standardizedPhotoPath(photo->url));

    // The paths' standard forms and which photos have no recipe file are
    // worked out on every core; only what touches the model stays here.
    const RecipeFiles recipeFiles(recipes_, candidates);
    std::vector<std::string> keys(candidates.size());
    std::vector<char> unedited(candidates.size(), 0);
    parallelForRange(0, int(candidates.size()), [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            keys[size_t(i)] = standardizedPhotoPath(candidates[size_t(i)]);
            unedited[size_t(i)] = !recipeFiles.mayHave(recipes_, candidates[size_t(i)]);
        }
    }, 64);
    std::vector<PhotoRef> added;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const fs::path& url = candidates[i];
        const std::string& key = keys[i];
        // Also drops a file named twice in this one import.
        if (!known.insert(key).second) continue;
        // No bookmarks on this platform: photos are reached by path.
        auto photo = std::make_shared<Photo>(url, unedited[i] ? EditRecipe() : storedRecipe(url));
        // A library photo whose file was missing at restore is back: it
        // takes the rating, flag and bookmark of its kept entry, which goes.
        if (const auto kept = takeAbsent(key)) {
            photo->bookmark = kept->bookmark;
            photo->setRating(int(std::clamp<int64_t>(kept->rating, INT32_MIN, INT32_MAX)));
            photo->setFlag(int(std::clamp<int64_t>(kept->flag, INT32_MIN, INT32_MAX)));
        }
        added.push_back(std::move(photo));
    }

    if (!added.empty()) {
        std::vector<PhotoRef> all = photos_;
        all.insert(all.end(), added.begin(), added.end());
        setPhotos(std::move(all));
        for (const PhotoRef& photo : added) renderThumbnail(photo, photo->recipe());
        if (!currentID_) select(added.front()->id, false, false);
    }
    saveLibrary();
}

std::optional<LibraryEntry> AppModel::takeAbsent(const std::string& standardizedPath) {
    std::optional<LibraryEntry> taken;
    for (auto it = absent_.begin(); it != absent_.end();) {
        if (standardizedPhotoPath(fs::path(it->entry.path)) != standardizedPath) {
            ++it;
            continue;
        }
        if (!taken) taken = std::move(it->entry);
        it = absent_.erase(it);
    }
    return taken;
}

void AppModel::saveLibrary() {
    if (ephemeralLibrary) return;
    // The entries kept for missing photos go back where they were: after the
    // photo they followed, or first. One whose photo has left the library
    // some other way than removeSelected() goes last.
    std::set<Uuid> present;
    for (const PhotoRef& photo : photos_) present.insert(photo->id);
    std::vector<LibraryEntry> entries, last;
    std::map<Uuid, std::vector<const LibraryEntry*>> following;
    entries.reserve(photos_.size() + absent_.size());
    for (const AbsentEntry& kept : absent_) {
        if (!kept.after)
            entries.push_back(kept.entry);
        else if (present.count(*kept.after))
            following[*kept.after].push_back(&kept.entry);
        else
            last.push_back(kept.entry);
    }
    for (const PhotoRef& photo : photos_) {
        entries.push_back({photo->url.string(), photo->bookmark, photo->rating(), photo->flag()});
        if (const auto it = following.find(photo->id); it != following.end())
            for (const LibraryEntry* kept : it->second) entries.push_back(*kept);
    }
    entries.insert(entries.end(), last.begin(), last.end());
    library_.write(entries);
}

void AppModel::restoreLibrary() {
    LibraryStore::Contents contents = library_.read();
    if (contents.damaged)
        reportDamaged(L("The library file"), library_.damagedName());

    std::unordered_set<std::string> known, keptBefore;
    for (const PhotoRef& photo : photos_) known.insert(standardizedPhotoPath(photo->url));
    for (const AbsentEntry& kept : absent_) keptBefore.insert(standardizedPhotoPath(fs::path(kept.entry.path)));

    std::vector<PhotoRef> restored;
    // The photo the next missing entry follows: restored photos go after
    // those already in the library.
    std::optional<Uuid> after = photos_.empty() ? std::nullopt : std::optional<Uuid>(photos_.back()->id);
    for (const LibraryEntry& entry : contents.entries) {
        if (entry.path.empty()) continue; // names no file at all
        // Bookmarks cannot be resolved here; the stored path is used when
        // the file can be read.
        const fs::path url(entry.path);
        const std::string key = standardizedPhotoPath(url);
        if (::access(url.c_str(), R_OK) != 0) {
            // Missing, most often on a drive that is not mounted: not listed,
            // but kept as it is for the library file, so that its rating and
            // flag are there when the file is back. Kept once.
            if (!known.count(key) && !keptBefore.count(key)) absent_.push_back({entry, after});
            continue;
        }
        if (known.count(key)) continue;
        // Missing at an earlier restore of this run and back now.
        if (keptBefore.count(key)) takeAbsent(key);
        auto photo = std::make_shared<Photo>(url, storedRecipe(url));
        after = photo->id;
        photo->bookmark = entry.bookmark;
        photo->setRating(int(std::clamp<int64_t>(entry.rating, INT32_MIN, INT32_MAX)));
        photo->setFlag(int(std::clamp<int64_t>(entry.flag, INT32_MIN, INT32_MAX)));
        restored.push_back(std::move(photo));
    }
    if (!restored.empty()) {
        std::vector<PhotoRef> all = photos_;
        all.insert(all.end(), restored.begin(), restored.end());
        setPhotos(std::move(all));
        for (const PhotoRef& photo : restored) renderThumbnail(photo, photo->recipe());
    }
    if (!currentID_ && !photos_.empty()) select(photos_.front()->id, false, false);
}

void AppModel::finishCurrent(const PhotoRef& leaving) {
    recipes_.save(leaving->recipe(), leaving->url);
    refreshThumbnail(leaving);
    learnStyle(leaving);
}

void AppModel::select(const Uuid& id, bool toggle, bool extend) {
    if (extend) {
        const PhotoRef currentPhoto = current();
        const auto position = [&](const Uuid& wanted) {
            for (size_t i = 0; i < photos_.size(); ++i)
                if (photos_[i]->id == wanted) return std::optional<size_t>(i);
            return std::optional<size_t>();
        };
        const auto from = currentPhoto ? position(currentPhoto->id) : std::nullopt;
        const auto to = position(id);
        if (from && to) {
            std::set<Uuid> range;
            for (size_t i = std::min(*from, *to); i <= std::max(*from, *to); ++i) range.insert(photos_[i]->id);
            setSelection(std::move(range));
            return;
        }
    }
    if (toggle) {
        std::set<Uuid> selection = selection_;
        if (selection.count(id) && selection.size() >= 2)
            selection.erase(id);
        else
            selection.insert(id);
        setSelection(std::move(selection));
        return;
    }

    setSelection({id});
    if (currentID_ == id) return;
    if (const PhotoRef leaving = current()) finishCurrent(leaving);
    setCurrentID(id);
    setOverlayMask(std::nullopt);
    setNotes({});
    setHoverLook(std::nullopt);
    loadCurrent();
}

void AppModel::selectNeighbour(int n) {
    const PhotoRef photo = current();
    if (!photo) return;
    for (size_t i = 0; i < photos_.size(); ++i) {
        if (photos_[i]->id != photo->id) continue;
        const int64_t target = int64_t(i) + n;
        if (target >= 0 && target < int64_t(photos_.size())) select(photos_[size_t(target)]->id, false, false);
        return;
    }
}

void AppModel::setRating(int rating) {
    for (const PhotoRef& photo : selectedPhotos()) photo->setRating(rating);
    saveLibrary();
    emit modelChanged();
}

void AppModel::setFlag(int flag) {
    for (const PhotoRef& photo : selectedPhotos()) photo->setFlag(flag);
    saveLibrary();
    emit modelChanged();
}

void AppModel::removeSelected() {
    std::set<Uuid> removed;
    for (const PhotoRef& photo : selectedPhotos()) removed.insert(photo->id);
    if (const PhotoRef currentPhoto = current(); currentPhoto && removed.count(currentPhoto->id))
        recipes_.save(currentPhoto->recipe(), currentPhoto->url);

    std::vector<PhotoRef> kept;
    // Entries kept for missing photos that followed a removed photo now
    // follow the nearest photo before it that stays (or go first).
    std::map<Uuid, std::optional<Uuid>> anchorOf;
    std::optional<Uuid> lastKept;
    for (const PhotoRef& photo : photos_) {
        if (removed.count(photo->id)) {
            anchorOf[photo->id] = lastKept;
        } else {
            kept.push_back(photo);
            lastKept = photo->id;
        }
    }
    for (AbsentEntry& entry : absent_)
        if (entry.after)
            if (const auto it = anchorOf.find(*entry.after); it != anchorOf.end()) entry.after = it->second;
    setPhotos(std::move(kept));
    setSelection({});
    if (currentID_ && removed.count(*currentID_)) {
        setCurrentID(std::nullopt);
        releaseLoadingHold();
        setPreview(nullptr);
        setBefore(nullptr);
        if (loadFailure_) setLoadFailure(std::nullopt);
        if (!photos_.empty()) select(photos_.front()->id, false, false);
    }
    saveLibrary();
}

} // namespace kesto::ui
