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

class AppModel::AbsentIndex {
public:
    // Nothing else may change `absent` while the index is in use.
    explicit AbsentIndex(std::vector<AbsentEntry>& absent);
    // The entries taken leave `absent` here.
    ~AbsentIndex();
    AbsentIndex(const AbsentIndex&) = delete;
    AbsentIndex& operator=(const AbsentIndex&) = delete;

    bool contains(const std::string& key) const;
    // Marks every kept entry of the path taken and returns the first of
    // them (a hand-edited file may name a photo twice); none when no entry
    // of the path is kept.
    std::optional<LibraryEntry> take(const std::string& key);

private:
    static constexpr size_t none = SIZE_MAX;
    std::vector<AbsentEntry>& absent_;
    // The first entry of each path not taken yet; the keys are the
    // entries' own.
    std::unordered_map<std::string_view, size_t> first_;
    std::vector<size_t> next_; // the next entry of the same path, or none
    std::vector<char> taken_;  // made on the first take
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
            photo->moveToThread(home);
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
    std::vector<PhotoRef> added;
    added.reserve(prepared.photos.size());
    // Built once for the whole import, whatever its size: looking each
    // returning photo up among every kept entry would cost minutes for a
    // card of 20,000.
    {
        AbsentIndex absent(absent_);
        for (size_t i = 0; i < prepared.photos.size(); ++i) {
            const std::string& key = prepared.keys[i];
            if (changed && known.count(key)) continue;
            PhotoRef& photo = prepared.photos[i];
            if (prepared.recipeUnread[i]) photo->setRecipe(storedRecipe(photo->url));
            // A library photo whose file was missing at restore is back: it
            // takes the rating, flag and bookmark of its kept entry, which goes.
            // No one has seen the photo yet, so its marks are set unannounced.
            if (const auto kept = absent.take(key)) {
                photo->bookmark = kept->bookmark;
                photo->setMarks(int(std::clamp<int64_t>(kept->rating, INT32_MIN, INT32_MAX)),
                                int(std::clamp<int64_t>(kept->flag, INT32_MIN, INT32_MAX)));
            }
            added.push_back(std::move(photo));
        }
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
        urls, std::shared_ptr<const std::vector<PhotoRef>>(std::shared_ptr<void>(), &photos_), thread(), *open_);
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

AppModel::AbsentIndex::AbsentIndex(std::vector<AbsentEntry>& absent) : absent_(absent), next_(absent.size(), none) {
    first_.reserve(absent.size());
    // Backwards, so that each path's chain runs in list order.
    for (size_t i = absent.size(); i-- > 0;) {
        const auto [at, added] = first_.try_emplace(std::string_view(absent[i].key), i);
        if (!added) {
            next_[i] = at->second;
            at->second = i;
        }
    }
}

AppModel::AbsentIndex::~AbsentIndex() {
    if (taken_.empty()) return;
    // The entries taken leave in one pass, the rest keeping their order.
    size_t kept = 0;
    for (size_t i = 0; i < absent_.size(); ++i)
        if (!taken_[i]) {
            if (kept != i) absent_[kept] = std::move(absent_[i]);
            ++kept;
        }
    absent_.resize(kept);
}

bool AppModel::AbsentIndex::contains(const std::string& key) const {
    return !first_.empty() && first_.count(std::string_view(key));
}

std::optional<LibraryEntry> AppModel::AbsentIndex::take(const std::string& key) {
    if (first_.empty()) return std::nullopt;
    const auto at = first_.find(std::string_view(key));
    if (at == first_.end()) return std::nullopt;
    if (taken_.empty()) taken_.assign(absent_.size(), 0);
    const size_t first = at->second;
    first_.erase(at);
    for (size_t i = first; i != none; i = next_[i]) taken_[i] = 1;
    return absent_[first].entry;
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
    // The list of photos itself is shared until the library changes, and
    // each rating and flag is read from the very list it is written with.
    if (!savedPhotos_ || savedGeneration_ != photosGeneration_) {
        savedPhotos_ = std::make_shared<const std::vector<PhotoRef>>(photos_);
        savedGeneration_ = photosGeneration_;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->photos = savedPhotos_;
    snapshot->marks.reserve(savedPhotos_->size());
    for (const PhotoRef& photo : *savedPhotos_) snapshot->marks.emplace_back(photo->rating(), photo->flag());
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
    // Reading it threw: nothing of it is listed.
    bool failed = false;
    // For each entry: its standard path, and its photo when the file can be
    // read (with the entry's rating, flag and bookmark, and its recipe).
    std::vector<std::string> keys;
    // Entries naming a file an earlier entry names: dropped.
    std::vector<char> repeated;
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
            keys[i] = standardizedPhotoPath(fs::path(stored[i].path));
        }
    }, 64);
    // One photo, one entry: of the entries naming the same file (a file
    // edited by hand, or written by an older version), the first in the
    // file is the one kept. It is the one that stood in that place in the
    // library, and taking the first needs no judgement of which is right.
    found.repeated.assign(stored.size(), 0);
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(stored.size());
        for (size_t i = 0; i < stored.size(); ++i)
            if (!keys[i].empty() && !seen.insert(keys[i]).second) found.repeated[i] = 1;
    }
    parallelForRange(0, int(stored.size()), [&](int from, int to) {
        for (size_t i = size_t(from); i < size_t(to); ++i)
            if (!keys[i].empty() && !found.repeated[i]) readable[i] = ::access(stored[i].path.c_str(), R_OK) == 0;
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
            photo->moveToThread(home);
            found.photos[i] = std::move(photo);
        }
    }, 256);
    return found;
}

AppModel::RestoredLibrary AppModel::readLibraryKeptOnFailure(QThread* home) {
    try {
        return readLibrary(home);
    } catch (const std::exception& e) {
        qWarning("Orvane: the library could not be restored: %s", e.what());
    } catch (...) {
        qWarning("Orvane: the library could not be restored");
    }
    // Nothing of it is listed, so the next save would replace it with the
    // photos added since: it goes aside first.
    RestoredLibrary failed;
    failed.failed = true;
    failed.contents.setAside = libraryWriter_->keepAside();
    return failed;
}

void AppModel::restoreLibrary() {
    RestoredLibrary found = readLibraryKeptOnFailure(thread());
    addRestored(found);
}

void AppModel::restoreLibraryInBackground(std::function<void()> then) {
    // The window is up meanwhile; the library fills in when this lands.
    restoring_ = true;
    emit restoringChanged();
    runInBackground([this, home = thread(), then = std::move(then), token = workToken()]() mutable {
        auto found = std::make_shared<RestoredLibrary>(readLibraryKeptOnFailure(home));
        runOn(this, [this, found, then = std::move(then), token]() mutable {
            addRestored(*found);
            restoring_ = false;
            emit restoringChanged();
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
    if (found.failed) {
        std::string message = L("The library file could not be read; the library starts empty.");
        if (found.contents.setAside)
            message += " " + LF("The old file is kept as %@.", found.contents.setAside->filename().string());
        qWarning("Orvane: %s", message.c_str());
        setExportMessage(message);
    } else if (found.contents.damaged) {
        reportDamaged(L("The library file"), found.contents.setAside);
    }

    // Most often the library is still empty and nothing is set aside: no
    // path of the 100,000 restored is then looked up at all.
    std::unordered_set<std::string> known;
    for (const PhotoRef& photo : photos_) known.insert(standardizedPhotoPath(photo->url));

    const std::vector<LibraryEntry>& stored = found.contents.entries;
    // The new list is made in the same pass: each photo is reached once
    // (a pass over 100,000 photos costs the window milliseconds in cache
    // misses alone).
    std::vector<PhotoRef> restored, all;
    restored.reserve(stored.size());
    all.reserve(photos_.size() + stored.size());
    all = photos_;
    // Entries of missing photos found now join the kept ones after the
    // index of those is done with.
    std::vector<AbsentEntry> missing;
    // The photo the next missing entry follows: restored photos go after
    // those already in the library. Its id is read only when needed.
    const Photo* last = photos_.empty() ? nullptr : photos_.back().get();
    const auto after = [&] { return last ? std::optional<Uuid>(last->id) : std::nullopt; };
    {
        AbsentIndex keptBefore(absent_);
        for (size_t i = 0; i < stored.size(); ++i) {
            const LibraryEntry& entry = stored[i];
            // Names no file at all, or a photo named earlier in the file.
            if (entry.path.empty() || found.repeated[i]) continue;
            std::string& key = found.keys[i];
            PhotoRef& photo = found.photos[i];
            if (!photo) {
                // Missing, most often on a drive that is not mounted: not
                // listed, but kept as it is for the library file, so that
                // its rating and flag are there when the file is back. Kept
                // once.
                if ((known.empty() || !known.count(key)) && !keptBefore.contains(key))
                    missing.push_back({entry, after(), std::move(key)});
                continue;
            }
            if (!known.empty() && known.count(key)) continue;
            // Missing at an earlier restore of this run and back now.
            keptBefore.take(key);
            if (found.recipeUnread[i]) photo->setRecipe(storedRecipe(photo->url));
            last = photo.get();
            all.push_back(photo);
            restored.push_back(std::move(photo));
        }
    }
    absent_.insert(absent_.end(), std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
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
            // The photos shown between the two: a range over photos the
            // filter hides would let a key act on photos no one can see.
            // The two ends stay in it whatever the filter says.
            std::set<Uuid> range;
            const size_t low = std::min(*from, *to), high = std::max(*from, *to);
            for (size_t i = low; i <= high; ++i)
                if (i == low || i == high || passes(filter_, *photos_[i])) range.insert(photos_[i]->id);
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
    // Crop mode stays on from photo to photo, and belongs to each in turn:
    // the photo left keeps a crop only when it was changed, and the next one
    // gets the full frame to work on, as entering would give it. Left on with
    // the recipe of a photo that has no crop, the crop operations would find
    // nothing to change.
    const bool cropping = cropMode_;
    if (cropping) {
        setCropMode(false);
        dropUntouchedCrop();
    }
    if (const PhotoRef leaving = current()) {
        finishCurrent(leaving);
        // What the strip said was about the photo left or an operation on
        // it. (Not when the first photo becomes current: a damaged recipe
        // found while opening it is said then.) A library that cannot be
        // saved is still said.
        setExportMessage(libraryProblem_);
    }
    setCurrentID(id);
    setOverlayMask(std::nullopt);
    setNotes({});
    setHoverLook(std::nullopt);
    loadCurrent();
    if (cropping) enterCropMode();
}

void AppModel::selectNeighbour(int n) {
    const PhotoRef photo = current();
    if (!photo || n == 0) return;
    for (size_t i = 0; i < photos_.size(); ++i) {
        if (photos_[i]->id != photo->id) continue;
        // n photos on among those the filter shows: the arrow keys step
        // over what it hides. Nothing at the ends.
        const int64_t step = n > 0 ? 1 : -1;
        int64_t left = n > 0 ? n : -int64_t(n);
        for (int64_t at = int64_t(i) + step; at >= 0 && at < int64_t(photos_.size()); at += step)
            if (passes(filter_, *photos_[size_t(at)]) && --left == 0) {
                select(photos_[size_t(at)]->id, false, false);
                return;
            }
        return;
    }
}

void AppModel::setFilter(LibraryFilter filter) {
    filter_ = filter;
    emit filterChanged();
    fitSelectionToFilter();
}

void AppModel::fitSelectionToFilter() {
    // One pass: the selected photos still shown, where the current photo
    // is, and whether any photo is shown at all.
    std::set<Uuid> shownSelected;
    std::optional<size_t> currentAt, firstShown;
    std::vector<char> shown(photos_.size(), 0);
    for (size_t i = 0; i < photos_.size(); ++i) {
        const Photo& photo = *photos_[i];
        shown[i] = passes(filter_, photo);
        if (shown[i] && !firstShown) firstShown = i;
        if (shown[i] && !selection_.empty() && selection_.count(photo.id)) shownSelected.insert(photo.id);
        if (currentID_ && photo.id == *currentID_) currentAt = i;
    }
    if (shownSelected.size() != selection_.size()) setSelection(shownSelected);

    if (!currentAt) {
        // No current photo: the one a filter took away comes back when it
        // is shown again, else the first shown.
        if (currentID_ || !firstShown) return;
        const PhotoRef before = hiddenCurrent_ ? photo(*hiddenCurrent_) : nullptr;
        select(before && passes(filter_, *before) ? before->id : photos_[*firstShown]->id, false, false);
        hiddenCurrent_.reset();
        return;
    }
    if (shown[*currentAt]) return;
    // The nearest photo shown, the next one first at equal distance.
    for (size_t distance = 1; distance < photos_.size(); ++distance) {
        for (const int64_t at : {int64_t(*currentAt) + int64_t(distance), int64_t(*currentAt) - int64_t(distance)})
            if (at >= 0 && at < int64_t(photos_.size()) && shown[size_t(at)]) {
                const Uuid next = photos_[size_t(at)]->id;
                select(next, false, false);
                shownSelected.insert(next);
                if (shownSelected.size() > 1) setSelection(std::move(shownSelected));
                return;
            }
    }
    // Nothing is shown: no photo is current until one is.
    hiddenCurrent_ = currentID_;
    if (const PhotoRef leaving = current()) finishCurrent(leaving);
    setSelection({});
    clearCurrent();
}

void AppModel::setRating(int rating) {
    {
        const std::vector<PhotoRef> chosen = selectedPhotos();
        // Thousands of photos at once are announced as one change.
        std::optional<PhotoChanges::Quiet> quiet;
        if (chosen.size() > 1) quiet.emplace();
        for (const PhotoRef& photo : chosen) photo->setRating(rating);
    }
    saveLibrary();
    emit modelChanged();
    fitSelectionToFilter();
}

void AppModel::setFlag(int flag) {
    {
        const std::vector<PhotoRef> chosen = selectedPhotos();
        std::optional<PhotoChanges::Quiet> quiet;
        if (chosen.size() > 1) quiet.emplace();
        for (const PhotoRef& photo : chosen) photo->setFlag(flag);
    }
    saveLibrary();
    emit modelChanged();
    fitSelectionToFilter();
}

void AppModel::clearCurrent() {
    setCurrentID(std::nullopt);
    releaseLoadingHold();
    // Nothing of the photo left stays on show: without a current photo the
    // inspector edits the default recipe.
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
        clearCurrent();
        // The first photo the filter shows; none when it shows none.
        for (const PhotoRef& photo : photos_)
            if (passes(filter_, *photo)) {
                select(photo->id, false, false);
                break;
            }
    }
    saveLibrary();
}

} // namespace kesto::ui
