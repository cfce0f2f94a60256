// The photo library: import, the library file, ratings and flags, removal,
// and the selection rules that decide which photo is current.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"

#include <QTimer>

#include "KestoCore/base/Parallel.h"
#include "KestoCore/recipe/Localized.h"
#include "KestoCore/render/PhotoFormats.h"

#include <unistd.h>

#include <map>
#include <unordered_set>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view recipeSuffix = ".vxedit";

bool isRecipeName(const std::string& name) {
    return name.size() > recipeSuffix.size() &&
           name.compare(name.size() - recipeSuffix.size(), recipeSuffix.size(), recipeSuffix) == 0;
}

// The folder part of a standardised path (which has no trailing or doubled
// slash), in the same standard form.
std::string folderOfStandardized(const std::string& key) {
    const size_t slash = key.rfind('/');
    if (slash == std::string::npos) return {};
    return key.substr(0, std::max<size_t>(slash, 1));
}

// One photo file an import may add.
struct Candidate {
    fs::path url;
    // Whether a folder walk read the file's folder completely, so that the
    // walk's recipe files tell whether a sidecar exists.
    bool folderListed = false;
};

// Every photo file below the folder, in enumeration order; the sidecar
// recipe files met on the way go to `sidecars` (as standardised paths), so
// that the folders need not be read a second time to look for them. Hidden
// names are skipped (and hidden folders not entered), folders we may not
// read are skipped, and links to folders are not followed, so a link loop
// cannot trap the walk. The walk stops where it is once `going` is false
// (the program is closing). What kept the folder itself from being read, if
// anything.
std::optional<std::string> collectFolder(const fs::path& folder, std::vector<Candidate>& found,
                                         std::unordered_set<std::string>& sidecars, const std::atomic<bool>& going) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return ec.message();
    const size_t first = found.size();
    bool complete = true;
    for (const fs::recursive_directory_iterator end; it != end;) {
        if (!going.load(std::memory_order_relaxed)) return std::nullopt;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.front() == '.') {
            if (entry.is_directory(ec) && !entry.is_symlink(ec)) it.disable_recursion_pending();
        } else if (PhotoFormats::isPhoto(entry.path())) {
            std::error_code kindError;
            // A folder named like a photo is not one.
            if (!entry.is_directory(kindError)) found.push_back({entry.path(), true});
        } else if (isRecipeName(name)) {
            sidecars.insert(standardizedPhotoPath(entry.path()));
        }
        it.increment(ec);
        if (ec) {
            // An entry that vanished or cannot be read ends only its own
            // folder's listing; keep what was found so far, but without
            // knowing which folder was cut short no absent sidecar is
            // trusted.
            ec.clear();
            complete = false;
            if (it == end) break;
        }
    }
    // A folder skipped for want of permission holds no photo found here, so
    // it cannot hide a sidecar of one.
    if (!complete)
        for (size_t i = first; i < found.size(); ++i) found[i].folderListed = false;
    return std::nullopt;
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
    if (!chosen.empty()) openInBackground(chosen);
}

// The recipe files that exist for a set of photos, found by listing the
// folders they can be in once (or taken from the walk that found the
// photos) instead of trying to open two files for every photo: on a large
// import most photos have none. Photos are named by their standardised
// paths throughout, so a path spelt another way cannot miss its file.
class AppModel::RecipeFiles {
public:
    RecipeFiles(const RecipeStore& store, const std::vector<Candidate>& photos, const std::vector<std::string>& keys,
                std::unordered_set<std::string> walkedSidecars)
        : sidecars_(std::move(walkedSidecars)) {
        std::error_code ec;
        for (fs::directory_iterator it(store.directory(), ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (isRecipeName(name)) storeNames_.insert(std::move(name));
        }
        // A folder that cannot be listed: every photo is looked at.
        storeUnlisted_ = bool(ec);

        std::set<std::string> folders;
        for (size_t i = 0; i < photos.size(); ++i)
            if (!photos[i].folderListed) folders.insert(folderOfStandardized(keys[i]));
        for (const std::string& folder : folders) {
            std::error_code listError;
            for (fs::directory_iterator it(folder, listError), end; !listError && it != end; it.increment(listError))
                if (isRecipeName(it->path().filename().string())) sidecars_.insert(standardizedPhotoPath(it->path()));
            if (listError) unlisted_.insert(folder);
        }
    }
    // False only when neither the support folder's recipe file nor the
    // sidecar of the photo exists. Any thread.
    bool mayHave(const RecipeStore& store, const std::string& key) const {
        return storeUnlisted_ || (!unlisted_.empty() && unlisted_.count(folderOfStandardized(key))) ||
               sidecars_.count(key + std::string(recipeSuffix)) ||
               storeNames_.count(store.recipeFileOfStandardized(key).filename().string());
    }

private:
    std::unordered_set<std::string> storeNames_, sidecars_, unlisted_;
    bool storeUnlisted_ = false;
};

// What an import adds, worked out from the disk away from the window: a
// folder of 100,000 photos takes the walk, the sort, every path's standard
// form and the recipe files' look-ups, which held the window for about half
// a second.
struct AppModel::PreparedImport {
    // The library the new photos were checked against.
    std::shared_ptr<const std::vector<PhotoRef>> library;
    // The photos to add, in order, none of them in that library or named
    // twice, each with its standard path and its stored recipe.
    std::vector<PhotoRef> photos;
    std::vector<std::string> keys;
    // Photos with a recipe file that did not load: the main thread sets it
    // aside and says so.
    std::vector<char> recipeUnread;
    // What could not be imported and why, for the user.
    std::vector<std::pair<std::string, std::string>> problems;
};

AppModel::PreparedImport AppModel::prepareImport(const std::vector<fs::path>& urls,
                                                 std::shared_ptr<const std::vector<PhotoRef>> library,
                                                 QThread* home, const std::atomic<bool>& going) {
    PreparedImport prepared;
    std::vector<Candidate> candidates;
    std::unordered_set<std::string> walkedSidecars;
    for (const fs::path& url : urls) {
        if (!going.load()) return prepared;
        std::error_code ec;
        const fs::file_status status = fs::status(url, ec);
        if (fs::is_directory(status)) {
            if (auto problem = collectFolder(url, candidates, walkedSidecars, going))
                prepared.problems.emplace_back(url.filename().string(), std::move(*problem));
        } else if (PhotoFormats::isPhoto(url)) {
            // Taken even when missing: the photo then shows why it cannot
            // be read.
            candidates.push_back({url, false});
        } else if (!fs::exists(status)) {
            // A folder gone between the choice and now (a drive taken out):
            // worth a word, unlike a file of another kind.
            prepared.problems.emplace_back(url.filename().string(),
                                           ec && ec != std::errc::no_such_file_or_directory ? ec.message()
                                                                                           : L("it is not there"));
        }
    }
    if (!going.load()) return prepared;
    {
        // File-name order, each name taken out once rather than in every
        // comparison.
        std::vector<std::pair<std::string, size_t>> order(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i) order[i] = {candidates[i].url.filename().string(), i};
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Candidate> sorted;
        sorted.reserve(candidates.size());
        for (const auto& [name, i] : order) sorted.push_back(std::move(candidates[i]));
        candidates = std::move(sorted);
    }

    // The paths' standard forms, of the new files and of the photos already
    // in the library, and which new photos have no recipe file are worked
    // out on every core.
    const std::vector<PhotoRef>& inLibrary = *library;
    std::vector<std::string> keys(candidates.size() + inLibrary.size());
    parallelForRange(0, int(keys.size()), [&](int from, int to) {
        for (size_t i = size_t(from); i < size_t(to); ++i)
            keys[i] = standardizedPhotoPath(i < candidates.size() ? candidates[i].url
                                                                  : inLibrary[i - candidates.size()]->url);
    }, 64);
    std::unordered_set<std::string> known;
    known.reserve(keys.size());
    for (size_t i = candidates.size(); i < keys.size(); ++i) known.insert(std::move(keys[i]));
    keys.resize(candidates.size());
    if (!going.load()) return prepared;
    const RecipeFiles recipeFiles(recipes_, candidates, keys, std::move(walkedSidecars));

    // Also drops a file named twice in this one import.
    std::vector<size_t> kept;
    kept.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        if (known.insert(keys[i]).second) kept.push_back(i);

    prepared.library = std::move(library);
    prepared.photos.assign(kept.size(), nullptr);
    prepared.recipeUnread.assign(kept.size(), 0);
    const std::vector<Uuid> ids = Uuid::random(kept.size());
    parallelForRange(0, int(kept.size()), [&](int from, int to) {
        for (size_t j = size_t(from); j < size_t(to); ++j) {
            const size_t i = kept[j];
            const bool mayHave = recipeFiles.mayHave(recipes_, keys[i]);
            std::optional<EditRecipe> recipe = mayHave ? recipes_.load(candidates[i].url) : std::nullopt;
            prepared.recipeUnread[j] = mayHave && !recipe;
            // No bookmarks on this platform: photos are reached by path.
            auto photo = std::make_shared<Photo>(ids[j], std::move(candidates[i].url),
                                                 recipe ? std::move(*recipe) : EditRecipe());
            if (home) photo->moveToThread(home);
            prepared.photos[j] = std::move(photo);
        }
    }, 64);
    prepared.keys.reserve(kept.size());
    for (const size_t i : kept) prepared.keys.push_back(std::move(keys[i]));
    return prepared;
}

void AppModel::addImported(PreparedImport& prepared) {
    // The library changed while the import was prepared (another import
    // landed, photos were removed): the new photos are checked against it
    // as it is now.
    std::unordered_set<std::string> known;
    const bool changed = &*prepared.library != &photos_ && *prepared.library != photos_;
    if (changed) {
        std::vector<std::string> keys(photos_.size());
        parallelForRange(0, int(photos_.size()), [&](int from, int to) {
            for (size_t i = size_t(from); i < size_t(to); ++i) keys[i] = standardizedPhotoPath(photos_[i]->url);
        }, 64);
        known.insert(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    }
    std::unordered_set<std::string> absentKeys;
    for (const AbsentEntry& kept : absent_) absentKeys.insert(standardizedPhotoPath(fs::path(kept.entry.path)));

    std::vector<PhotoRef> added;
    added.reserve(prepared.photos.size());
    for (size_t i = 0; i < prepared.photos.size(); ++i) {
        const std::string& key = prepared.keys[i];
        if (changed && known.count(key)) continue;
        PhotoRef& photo = prepared.photos[i];
        if (prepared.recipeUnread[i]) photo->setRecipe(storedRecipe(photo->url));
        // A library photo whose file was missing at restore is back: it
        // takes the rating, flag and bookmark of its kept entry, which goes.
        if (!absentKeys.empty() && absentKeys.count(key))
            if (const auto kept = takeAbsent(key)) {
                photo->bookmark = kept->bookmark;
                photo->setRating(int(std::clamp<int64_t>(kept->rating, INT32_MIN, INT32_MAX)));
                photo->setFlag(int(std::clamp<int64_t>(kept->flag, INT32_MIN, INT32_MAX)));
            }
        added.push_back(std::move(photo));
    }

    if (!added.empty()) {
        std::vector<PhotoRef> all;
        all.reserve(photos_.size() + added.size());
        all = photos_;
        all.insert(all.end(), added.begin(), added.end());
        setPhotos(std::move(all));
        // Handed over in steps on timers (not here, nor in a posted call:
        // posted calls run before the window's own input and painting get a
        // turn, and the two together held the window for well over 50 ms).
        thumbnails_->requestAll(added);
        if (!currentID_) select(added.front()->id, false, false);
    }
    saveLibrary();
}

void AppModel::reportImportProblems(const PreparedImport& prepared) {
    if (prepared.problems.empty()) return;
    const auto& [name, reason] = prepared.problems.front();
    const std::string first = LF("Couldn't import %@: %@.", name, L(reason));
    qWarning("Orvane: %s", first.c_str());
    if (prepared.problems.size() == 1)
        setExportMessage(first);
    else
        setExportMessage(first + " " + LF("%ld more could not be imported either.", int64_t(prepared.problems.size() - 1)));
}

void AppModel::open(const std::vector<fs::path>& urls) {
    // The thumbnails asked for below start once the import is done: their
    // workers would take the cores it needs.
    const std::shared_ptr<void> pause = thumbnails_->pauseInOrder();
    // Checked against the library itself (not a copy): nothing changes it
    // meanwhile.
    PreparedImport prepared = prepareImport(
        urls, std::shared_ptr<const std::vector<PhotoRef>>(std::shared_ptr<void>(), &photos_), nullptr, *open_);
    addImported(prepared);
    reportImportProblems(prepared);
}

void AppModel::openInBackground(std::vector<fs::path> urls, std::function<void()> then) {
    // Counted as pending while it waits.
    queuedImports_.push_back({std::move(urls), std::move(then), workToken()});
    if (!importing_) startNextImport();
}

void AppModel::startNextImport() {
    if (queuedImports_.empty()) {
        importing_ = false;
        return;
    }
    importing_ = true;
    QueuedImport next = std::move(queuedImports_.front());
    queuedImports_.pop_front();
    // Taken when this import starts, so that one queued behind another is
    // checked against the library the first has landed in.
    auto library = std::make_shared<const std::vector<PhotoRef>>(photos_);
    // The thumbnails in order wait while the import is prepared (their
    // workers would take the cores it needs); those on screen go on. Kept
    // by the model rather than the job, so that a model closed while an
    // import is prepared lets it go with the model.
    importPause_ = thumbnails_->pauseInOrder();
    // On a queue of its own: an import never waits behind a batch export
    // or another long job on the background queue.
    importQueue_->async([this, home = thread(), urls = std::move(next.urls), library = std::move(library),
                         then = std::move(next.then), token = std::move(next.token), going = open_]() mutable {
        auto prepared = std::make_shared<PreparedImport>();
        try {
            *prepared = prepareImport(urls, std::move(library), home, *going);
        } catch (const std::exception& e) {
            // Lands empty, so that the imports behind it still run.
            *prepared = PreparedImport();
            prepared->problems.emplace_back(urls.size() == 1 ? urls.front().filename().string() : L("the photos"),
                                            e.what());
        } catch (...) {
            *prepared = PreparedImport();
            prepared->problems.emplace_back(urls.size() == 1 ? urls.front().filename().string() : L("the photos"),
                                            L("an unexpected error"));
        }
        // Closing: the call is dropped with the model, on its thread, where
        // the photos made belong.
        runOn(this, [this, prepared, then = std::move(then), token = std::move(token)]() mutable {
            if (prepared->library) addImported(*prepared);
            reportImportProblems(*prepared);
            importPause_.reset();
            // The photos not taken belong to this thread and go here; the
            // paths are freed on the import queue.
            prepared->photos.clear();
            prepared->library.reset();
            importQueue_->async([prepared = std::move(prepared)]() mutable { prepared.reset(); });
            if (then) then();
            startNextImport();
        });
    });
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
    // Only what changes on this thread is copied here (each photo's rating
    // and flag); the list itself is made and encoded on the writer's
    // thread, so a rating key on a library of 100,000 photos costs the
    // window next to nothing. The newest list wins.
    struct Snapshot {
        std::shared_ptr<const std::vector<PhotoRef>> photos;
        std::vector<std::pair<int, int>> marks;
        std::vector<AbsentEntry> absent;
    };
    // The list of photos itself is shared until the library changes.
    if (!savedPhotos_ || savedPhotos_->size() != photos_.size())
        savedPhotos_ = std::make_shared<const std::vector<PhotoRef>>(photos_);
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->photos = savedPhotos_;
    snapshot->marks.reserve(photos_.size());
    for (const PhotoRef& photo : photos_) snapshot->marks.emplace_back(photo->rating(), photo->flag());
    snapshot->absent = absent_;
    libraryWriter_->write(
        [this, snapshot]() mutable {
            std::vector<LibraryEntry> entries = libraryEntries(*snapshot->photos, snapshot->marks, snapshot->absent);
            // The photos are let go on the thread they belong to.
            runOn(this, [snapshot = std::move(snapshot)] {});
            return entries;
        },
        workToken());
}

std::vector<LibraryEntry> AppModel::libraryEntries(const std::vector<PhotoRef>& photos,
                                                   const std::vector<std::pair<int, int>>& marks,
                                                   const std::vector<AbsentEntry>& absent) {
    // The entries kept for missing photos go back where they were: after the
    // photo they followed, or first. One whose photo has left the library
    // some other way than removeSelected() goes last.
    std::vector<LibraryEntry> entries, last;
    std::map<Uuid, std::vector<const LibraryEntry*>> following;
    entries.reserve(photos.size() + absent.size());
    if (!absent.empty()) {
        std::set<Uuid> present;
        for (const PhotoRef& photo : photos) present.insert(photo->id);
        for (const AbsentEntry& kept : absent) {
            if (!kept.after)
                entries.push_back(kept.entry);
            else if (present.count(*kept.after))
                following[*kept.after].push_back(&kept.entry);
            else
                last.push_back(kept.entry);
        }
    }
    for (size_t i = 0; i < photos.size(); ++i) {
        const Photo& photo = *photos[i];
        entries.push_back({photo.url.string(), photo.bookmark, marks[i].first, marks[i].second});
        if (!following.empty())
            if (const auto it = following.find(photo.id); it != following.end())
                for (const LibraryEntry* kept : it->second) entries.push_back(*kept);
    }
    entries.insert(entries.end(), last.begin(), last.end());
    return entries;
}


// What a restore learns from the disk, worked out away from the window: a
// large library would otherwise keep it waiting for the file's parse and
// thousands of look-ups and photos made one after another.
struct AppModel::RestoredLibrary {
    LibraryStore::Contents contents;
    // For each entry: its standard path, and its photo when the file can be
    // read (with the entry's rating, flag and bookmark, and its recipe).
    std::vector<std::string> keys;
    std::vector<PhotoRef> photos;
    // Entries with a recipe file that did not load: the main thread sets it
    // aside and says so.
    std::vector<char> recipeUnread;
};

AppModel::RestoredLibrary AppModel::readLibrary(QThread* home) {
    RestoredLibrary found;
    found.contents = libraryWriter_->read();
    const std::vector<LibraryEntry>& stored = found.contents.entries;
    std::vector<char> readable(stored.size(), 0), mayHaveRecipe(stored.size(), 0);
    found.keys.assign(stored.size(), {});
    std::vector<std::string>& keys = found.keys;
    parallelForRange(0, int(stored.size()), [&](int from, int to) {
        for (size_t i = size_t(from); i < size_t(to); ++i) {
            if (stored[i].path.empty()) continue;
            const fs::path url(stored[i].path);
            keys[i] = standardizedPhotoPath(url);
            readable[i] = ::access(url.c_str(), R_OK) == 0;
        }
    }, 64);
    {
        std::vector<Candidate> candidates;
        std::vector<std::string> candidateKeys;
        std::vector<size_t> at;
        for (size_t i = 0; i < stored.size(); ++i)
            if (readable[i]) {
                candidates.push_back({fs::path(stored[i].path), false});
                candidateKeys.push_back(keys[i]);
                at.push_back(i);
            }
        const RecipeFiles recipeFiles(recipes_, candidates, candidateKeys, {});
        parallelForRange(0, int(candidates.size()), [&](int from, int to) {
            for (size_t j = size_t(from); j < size_t(to); ++j)
                mayHaveRecipe[at[j]] = recipeFiles.mayHave(recipes_, candidateKeys[j]);
        }, 64);
    }

    // The photos are made here too, and handed to the window's thread.
    found.photos.assign(stored.size(), nullptr);
    found.recipeUnread.assign(stored.size(), 0);
    const std::vector<Uuid> ids = Uuid::random(stored.size());
    parallelForRange(0, int(stored.size()), [&](int from, int to) {
        for (size_t i = size_t(from); i < size_t(to); ++i) {
            if (!readable[i]) continue;
            const LibraryEntry& entry = stored[i];
            std::optional<EditRecipe> recipe = mayHaveRecipe[i] ? recipes_.load(fs::path(entry.path)) : std::nullopt;
            found.recipeUnread[i] = mayHaveRecipe[i] && !recipe;
            // Bookmarks cannot be resolved here; the stored path is used
            // when the file can be read.
            auto photo = std::make_shared<Photo>(ids[i], fs::path(entry.path), recipe ? std::move(*recipe) : EditRecipe());
            photo->bookmark = entry.bookmark;
            photo->setMarks(int(std::clamp<int64_t>(entry.rating, INT32_MIN, INT32_MAX)),
                            int(std::clamp<int64_t>(entry.flag, INT32_MIN, INT32_MAX)));
            if (home) photo->moveToThread(home);
            found.photos[i] = std::move(photo);
        }
    }, 256);
    return found;
}

void AppModel::restoreLibrary() {
    RestoredLibrary found = readLibrary(thread());
    addRestored(found);
}

void AppModel::restoreLibraryInBackground(std::function<void()> then) {
    // The window is up meanwhile; the library fills in when this lands.
    runInBackground([this, home = thread(), then = std::move(then), token = workToken()]() mutable {
        auto found = std::make_shared<RestoredLibrary>(readLibrary(home));
        runOn(this, [this, found, then = std::move(then), token]() mutable {
            addRestored(*found);
            // What is left of it (a path and a key for every entry) is freed
            // on a worker: a few milliseconds the window need not wait for.
            // The photos not taken belong to this thread and go here.
            found->photos.clear();
            runInBackground([found = std::move(found)]() mutable { found.reset(); });
            if (then) then();
        });
    });
}

void AppModel::addRestored(RestoredLibrary& found) {
    if (found.contents.damaged)
        reportDamaged(L("The library file"), library_.damagedName());

    // Most often the library is still empty and nothing is set aside: no
    // path of the 100,000 restored is then looked up at all.
    std::unordered_set<std::string> known, keptBefore;
    for (const PhotoRef& photo : photos_) known.insert(standardizedPhotoPath(photo->url));
    for (const AbsentEntry& kept : absent_) keptBefore.insert(standardizedPhotoPath(fs::path(kept.entry.path)));

    const std::vector<LibraryEntry>& stored = found.contents.entries;
    // The new list is made in the same pass: each photo is reached once
    // (a pass over 100,000 photos costs the window milliseconds in cache
    // misses alone).
    std::vector<PhotoRef> restored, all;
    restored.reserve(stored.size());
    all.reserve(photos_.size() + stored.size());
    all = photos_;
    // The photo the next missing entry follows: restored photos go after
    // those already in the library. Its id is read only when needed.
    const Photo* last = photos_.empty() ? nullptr : photos_.back().get();
    const auto after = [&] { return last ? std::optional<Uuid>(last->id) : std::nullopt; };
    for (size_t i = 0; i < stored.size(); ++i) {
        const LibraryEntry& entry = stored[i];
        if (entry.path.empty()) continue; // names no file at all
        const std::string& key = found.keys[i];
        PhotoRef& photo = found.photos[i];
        if (!photo) {
            // Missing, most often on a drive that is not mounted: not listed,
            // but kept as it is for the library file, so that its rating and
            // flag are there when the file is back. Kept once.
            if ((known.empty() || !known.count(key)) && (keptBefore.empty() || !keptBefore.count(key)))
                absent_.push_back({entry, after()});
            continue;
        }
        if (!known.empty() && known.count(key)) continue;
        // Missing at an earlier restore of this run and back now.
        if (!keptBefore.empty() && keptBefore.count(key)) takeAbsent(key);
        if (found.recipeUnread[i]) photo->setRecipe(storedRecipe(photo->url));
        last = photo.get();
        all.push_back(photo);
        restored.push_back(std::move(photo));
    }
    if (!restored.empty()) {
        setPhotos(std::move(all));
        thumbnails_->requestAll(std::move(restored));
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
    if (const PhotoRef leaving = current()) {
        finishCurrent(leaving);
        // What the strip said was about the photo left or an operation on
        // it. (Not when the first photo becomes current: a damaged recipe
        // found while opening it is said then.)
        setExportMessage(std::nullopt);
    }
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
        // Nothing of the photo removed stays on show: without a current
        // photo the inspector edits the default recipe.
        assignWithoutCommit(EditRecipe());
        setPreview(nullptr);
        setPreviewHDR(nullptr);
        setBefore(nullptr);
        setLookThumbs({});
        setScopes(ScopeSet());
        source_.reset();
        thumbSource_.reset();
        retouchPixels.reset();
        setVersions({});
        setCompareVersion(std::nullopt);
        setOverlayMask(std::nullopt);
        setHoverLook(std::nullopt);
        setNotes({});
        if (cropMode_) setCropMode(false);
        if (retouchMode_) setRetouchMode(false);
        if (loadFailure_) setLoadFailure(std::nullopt);
        if (!photos_.empty()) select(photos_.front()->id, false, false);
    }
    saveLibrary();
}

} // namespace kesto::ui
