#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/recipe/AppPaths.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/recipe/Localized.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

constexpr const char* exportSettingsName = "export-settings.json";

fs::path damagedNameFor(const fs::path& file) {
    fs::path aside = file;
    aside += ".damaged";
    std::error_code ec;
    for (int n = 2; fs::exists(aside, ec) && n < 1000; ++n) {
        aside = file;
        aside += ".damaged-" + std::to_string(n);
    }
    return aside;
}

// Moves a file that could not be read aside instead of letting a later write
// replace it. None when it could not be moved.
std::optional<fs::path> setAside(const fs::path& file) {
    const fs::path aside = damagedNameFor(file);
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec) return std::nullopt;
    return aside;
}

} // namespace

AppModel::AppModel(std::optional<fs::path> supportFolder, QObject* parent)
    : QObject(parent),
      support_(supportFolder ? *supportFolder : AppPaths::support()),
      library_(support_ / "library.json"),
      recipes_(support_ / "Recipes"),
      lookStore_(support_ / "Looks"),
      clock_([] { return std::chrono::steady_clock::now(); }),
      filePicker_(std::make_shared<NoFilePicker>()),
      service_(std::make_unique<RenderService>()),
      // Every core: the first thumbnails of a large import arrive within a
      // moment and the rest follow at the speed of the machine. A few dozen
      // finished ones at most wait for a slow one in front of them.
      thumbnails_(std::make_unique<ThumbnailScheduler>(service_->renderer(), [this] { return workToken(); },
                                                      hardwareThreads(), 4 * hardwareThreads() + 16)) {
    // The model's thread is the one the user waits for.
    preferShortTurns();
    libraryWriter_ = std::make_unique<LibraryWriter>(library_, [this, open = open_](bool written) {
        // Not while the model closes: the writer's last try runs then.
        if (open->load()) runOn(this, [this, written] { libraryWritten(written); });
    });
    importQueue_ = std::make_unique<SerialQueue>("vx.import");
    thumbnails_->setCache(std::make_shared<ThumbnailCache>(ThumbnailCache::defaultFolder()));
    // The disk cache's bound follows the library, so that every photo's
    // thumbnail can stay there between launches.
    connect(this, &AppModel::photosChanged, this, [this] {
        if (const auto& cache = thumbnails_->cache()) cache->fitLibrary(photos_.size());
    });
    {
        std::error_code ignored;
        fs::create_directories(support_, ignored);
    }
    const fs::path settingsFile = support_ / exportSettingsName;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(settingsFile, ec))) {
        const auto bytes = readFile(settingsFile, 16ull << 20);
        const auto decoded = bytes ? ExportSettings::decode(*bytes) : std::nullopt;
        if (decoded)
            exportSettings_ = *decoded;
        else
            exportSettingsDamaged_ = true; // moved aside before the first write
    }

    styleMemory = std::make_shared<StyleMemory>(support_ / "style-memory.json");

    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDelayMillis);
    connect(&saveTimer_, &QTimer::timeout, this, &AppModel::runScheduledSave);
    connect(this, &AppModel::recipeChanged, this, &AppModel::checkLUT);
    connect(this, &AppModel::currentIDChanged, this, &AppModel::checkLUT);
    thumbnailTimer_.setSingleShot(true);
    thumbnailTimer_.setInterval(thumbnailDelayMillis);
    connect(&thumbnailTimer_, &QTimer::timeout, this, [this] { refreshThumbnail(thumbnailWork_.lock()); });
    restTimer_.setSingleShot(true);
    restTimer_.setInterval(restMillis);
    connect(&restTimer_, &QTimer::timeout, this, &AppModel::renderAtRest);

    pickExportFolder = [this]() -> std::optional<fs::path> {
        PickRequest request;
        request.purpose = PickRequest::Purpose::exportFolder;
        request.files = false;
        request.folders = true;
        request.canCreateFolders = true;
        request.prompt = L("Export Here");
        request.message = L("Choose where to save the exported photos");
        auto chosen = filePicker_->pick(request);
        if (chosen.empty()) return std::nullopt;
        return chosen.front();
    };

    userLooks_ = lookStore_.load();
    styleCount_ = int(styleMemory->count());

    if (exportSettingsDamaged_) {
        // Said once; the file stays until the first save moves it aside.
        qWarning("Orvane: %s could not be read; the default export settings are used.", exportSettingsName);
        exportMessage_ = L("The export settings file could not be read; the defaults are used and the old file is kept.");
    }
}

AppModel::~AppModel() {
    open_->store(false);
    saveTimer_.stop();
    restTimer_.stop();
    restWork_.reset();
    // The latest library list reaches the file before the program goes.
    libraryWriter_.reset();
    // A folder walk under way stops at its next entry (open_ is false).
    importQueue_.reset();
    // Queued work finishes here, while every field it might name still exists;
    // what it posts back is dropped with this object. Thumbnails not started
    // are dropped.
    importPause_.reset();
    thumbnails_.reset();
    service_.reset();
}

AppModel& AppModel::shared() {
    static AppModel* model = [] {
        auto* made = new AppModel(std::nullopt, QCoreApplication::instance());
        return made;
    }();
    return *model;
}

void AppModel::setFilePicker(std::shared_ptr<FilePicker> picker) {
    filePicker_ = picker ? std::move(picker) : std::make_shared<NoFilePicker>();
}

// ---- queued work -----------------------------------------------------------

std::shared_ptr<void> AppModel::workToken() {
    pending_->count.fetch_add(1);
    // A token let go is counted off the model's thread in two posted steps,
    // however many go meanwhile: the first collects those let go so far,
    // the second, queued behind everything their jobs posted before letting
    // them go, takes them off the count. A token can be let go while the
    // model is destroyed, with a posted call that held it: it must post
    // nothing to the model then, or the call it posts would outlive it.
    return std::shared_ptr<void>(pending_.get(), [this, pending = pending_, open = open_](void*) {
        pending->released.fetch_add(1);
        if (!open->load() || pending->collecting.exchange(true)) return;
        runOn(this, [this] { collectReleasedWork(); });
    });
}

void AppModel::collectReleasedWork() {
    pending_->collecting.store(false);
    const int released = pending_->released.exchange(0);
    if (released == 0) return;
    runOn(this, [this, released] {
        if (pending_->count.fetch_sub(released) == released) emit workSettled();
    });
}

void AppModel::runInBackground(std::function<void()> job) {
    service_->background().async([job = std::move(job), token = workToken()] {
        try {
            job();
        } catch (const std::exception& e) {
            qWarning("Orvane: background job failed: %s", e.what());
        } catch (...) {
            qWarning("Orvane: background job failed");
        }
    });
}

void AppModel::submitPreview(std::function<std::function<void()>()> render) {
    RenderService* service = service_.get();
    service->submit([service, render = std::move(render), token = workToken()] {
        std::function<void()> finish;
        try {
            finish = render();
        } catch (...) {
            qWarning("Orvane: preview job failed");
        }
        if (!finish) return;
        service->finish([finish = std::move(finish), token] {
            try {
                finish();
            } catch (...) {
                qWarning("Orvane: preview job failed");
            }
        });
    });
}

// ---- published fields ------------------------------------------------------

#define KESTO_PUBLISHED_SETTER(Type, name, Setter)                                                                 \
    void AppModel::Setter(Type value) {                                                                            \
        name##_ = std::move(value);                                                                                \
        emit name##Changed();                                                                                      \
    }

KESTO_PUBLISHED_SETTER(std::set<Uuid>, selection, setSelection)
KESTO_PUBLISHED_SETTER(BitmapRef, preview, setPreview)
KESTO_PUBLISHED_SETTER(HDRBitmapRef, previewHDR, setPreviewHDR)
KESTO_PUBLISHED_SETTER(BitmapRef, before, setBefore)
KESTO_PUBLISHED_SETTER(ScopeSet, scopes, setScopes)
KESTO_PUBLISHED_SETTER(ScopeMode, scopeMode, setScopeMode)
KESTO_PUBLISHED_SETTER(CompareMode, compare, setCompare)
KESTO_PUBLISHED_SETTER(double, split, setSplit)
KESTO_PUBLISHED_SETTER(bool, holdBefore, setHoldBefore)
KESTO_PUBLISHED_SETTER(std::vector<std::string>, notes, setNotes)
KESTO_PUBLISHED_SETTER(bool, analyzing, setAnalyzing)
KESTO_PUBLISHED_SETTER(std::optional<std::string>, loadFailure, setLoadFailure)
KESTO_PUBLISHED_SETTER(bool, eyedropper, setEyedropper)
KESTO_PUBLISHED_SETTER(std::vector<Look>, userLooks, setUserLooks)
using LookThumbs = std::map<Uuid, BitmapRef>;
KESTO_PUBLISHED_SETTER(LookThumbs, lookThumbs, setLookThumbs)
KESTO_PUBLISHED_SETTER(std::optional<Progress>, matchProgress, setMatchProgress)
KESTO_PUBLISHED_SETTER(std::vector<NamedVersion>, versions, setVersions)
KESTO_PUBLISHED_SETTER(bool, showExport, setShowExport)
KESTO_PUBLISHED_SETTER(bool, showTour, setShowTour)
KESTO_PUBLISHED_SETTER(bool, showSaveLook, setShowSaveLook)
KESTO_PUBLISHED_SETTER(std::optional<Progress>, exportProgress, setExportProgress)
KESTO_PUBLISHED_SETTER(std::optional<std::string>, exportMessage, setExportMessage)
KESTO_PUBLISHED_SETTER(std::optional<std::string>, lutProblem, setLutProblem)
KESTO_PUBLISHED_SETTER(int, renderMillis, setRenderMillis)
KESTO_PUBLISHED_SETTER(bool, dropTargeted, setDropTargeted)
KESTO_PUBLISHED_SETTER(bool, cropMode, setCropMode)
KESTO_PUBLISHED_SETTER(double, retouchRadius, setRetouchRadius)
KESTO_PUBLISHED_SETTER(bool, retouchHeal, setRetouchHeal)
KESTO_PUBLISHED_SETTER(bool, brushErase, setBrushErase)
KESTO_PUBLISHED_SETTER(int, styleCount, setStyleCount)

#undef KESTO_PUBLISHED_SETTER

void AppModel::setPhotos(std::vector<PhotoRef> photos) {
    photos_ = std::move(photos);
    ++photosGeneration_;
    emit photosChanged();
}

void AppModel::setCurrentID(std::optional<Uuid> id) {
    if (id != currentID_) {
        // Jobs queued for the photo left skip what only a current photo needs.
        currentLeft_->store(true);
        currentLeft_ = std::make_shared<std::atomic<bool>>(false);
        // The undo merge window belongs to one photo: the first edit of the
        // next one is a step of that photo, never merged into the last edit
        // of this one.
        startOwnUndoStep();
    }
    currentID_ = std::move(id);
    emit currentIDChanged();
    // An analysis left running on the photo passed is not this one's.
    publishAnalyzing();
}

void AppModel::publishAnalyzing() {
    const bool running = currentID_ && analysesRunning_.count(*currentID_);
    if (running != analyzing_) setAnalyzing(running);
}

void AppModel::setRecipe(EditRecipe recipe) {
    EditRecipe old = std::exchange(recipe_, std::move(recipe));
    emit recipeChanged();
    commit(old);
}

void AppModel::setHdrPreview(bool on) {
    hdrPreview_ = on;
    emit hdrPreviewChanged();
    render();
}

void AppModel::setOverlayMask(std::optional<Uuid> id) {
    const bool changed = id != overlayMask_;
    overlayMask_ = id;
    emit overlayMaskChanged();
    if (changed) render();
}

void AppModel::setNeutralFinder(bool on) {
    const bool changed = on != neutralFinder_;
    neutralFinder_ = on;
    emit neutralFinderChanged();
    if (changed) render();
}

void AppModel::setHoverLook(std::optional<Look> look) {
    const bool changed = look != hoverLook_;
    hoverLook_ = std::move(look);
    emit hoverLookChanged();
    if (changed) render();
}

void AppModel::setTourStep(int step) {
    tourStep_ = std::clamp(step, 0, tourStepCount - 1);
    emit tourStepChanged();
}

void AppModel::setExportSettings(ExportSettings settings) {
    exportSettings_ = std::move(settings);
    emit exportSettingsChanged();
    saveExportSettings();
}

void AppModel::setCompareVersion(std::optional<NamedVersion> version) {
    compareVersion_ = std::move(version);
    emit compareVersionChanged();
    renderBefore();
}

void AppModel::setRetouchMode(bool on) {
    const bool changed = on != retouchMode_;
    retouchMode_ = on;
    emit retouchModeChanged();
    if (changed) render();
}

// ---- derived ----------------------------------------------------------------

PhotoRef AppModel::current() const {
    if (!currentID_) return nullptr;
    return photo(*currentID_);
}

PhotoRef AppModel::photo(const Uuid& id) const {
    // The place of the last photo found is tried first: most look-ups are of
    // the current photo, which on a library of 100,000 was a walk over every
    // photo object before it, at each rating key and each step.
    if (foundAt_ < photos_.size() && photos_[foundAt_]->id == id) return photos_[foundAt_];
    for (size_t i = 0; i < photos_.size(); ++i)
        if (photos_[i]->id == id) {
            foundAt_ = i;
            return photos_[i];
        }
    return nullptr;
}

std::vector<Look> AppModel::allLooks() const {
    std::vector<Look> looks = HouseLooks::all();
    looks.insert(looks.end(), userLooks_.begin(), userLooks_.end());
    return looks;
}

std::vector<PhotoRef> AppModel::visiblePhotos() const {
    std::vector<PhotoRef> visible;
    for (const PhotoRef& p : photos_)
        if (passes(filter_, *p)) visible.push_back(p);
    return visible;
}

std::vector<PhotoRef> AppModel::selectedPhotos() const {
    // One photo selected (most often the current one): found directly.
    if (selection_.size() == 1)
        if (PhotoRef only = photo(*selection_.begin())) return {only};
    std::vector<PhotoRef> chosen;
    for (const PhotoRef& p : photos_)
        if (selection_.count(p->id)) chosen.push_back(p);
    if (chosen.empty())
        if (PhotoRef c = current()) chosen.push_back(c);
    return chosen;
}

// ---- settings and helpers ---------------------------------------------------

void AppModel::saveExportSettings() {
    if (ephemeralLibrary) return;
    std::string bytes;
    try {
        bytes = exportSettings_.encoded();
    } catch (const std::exception&) {
        return;
    }
    const fs::path file = support_ / exportSettingsName;
    if (exportSettingsDamaged_) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file, ec)) && !setAside(file)) return;
        exportSettingsDamaged_ = false;
    }
    writeFileAtomically(file, bytes);
}

void AppModel::sortByFileName(std::vector<fs::path>& urls) {
    std::stable_sort(urls.begin(), urls.end(), [](const fs::path& a, const fs::path& b) {
        // Plain code-unit order of the UTF-8 names is code-point order.
        return a.filename().string() < b.filename().string();
    });
}

void AppModel::reportDamaged(const std::string& what, const std::optional<fs::path>& aside) {
    std::string message = LF("%@ could not be read completely; what could be read was loaded.", what);
    if (aside) {
        message += ' ';
        message += LF("The old file is kept as %@.", aside->filename().string());
    }
    qWarning("Orvane: %s", message.c_str());
    setExportMessage(message);
}

void AppModel::libraryWritten(bool written) {
    if (!written) {
        // Said until a save succeeds: the photos' ratings and flags stay
        // here and the newest list keeps being tried.
        libraryProblem_ = L("The library could not be saved; trying again.");
        qWarning("Orvane: the library could not be saved; trying again");
        setExportMessage(libraryProblem_);
        return;
    }
    if (!libraryProblem_) return;
    if (exportMessage_ == libraryProblem_) setExportMessage(L("The library is saved again."));
    libraryProblem_.reset();
}

EditRecipe AppModel::storedRecipe(const fs::path& url) {
    if (auto recipe = recipes_.load(url)) return *recipe;
    const fs::path file = recipes_.recipeFile(url);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) {
        // A recipe file that does not decode would be replaced by the next
        // save (or removed by saving the default recipe): keep it aside.
        const auto aside = setAside(file);
        reportDamaged(LF("The edit of %@", url.filename().string()), aside);
    }
    return EditRecipe();
}

} // namespace kesto::ui

namespace kesto::ui {

void AppModel::keepAnalysis(const PhotoRef& photo) {
    if (!photo) return;
    std::erase_if(analysed_, [&](const std::weak_ptr<Photo>& kept) {
        const PhotoRef held = kept.lock();
        return !held || held == photo;
    });
    analysed_.push_back(photo);
    // The oldest go: what a photo's analysis found is made again when it is
    // current once more, and its recipe (with every mask layer) is kept.
    while (analysed_.size() > keptAnalyses) {
        const PhotoRef oldest = analysed_.front().lock();
        analysed_.pop_front();
        if (!oldest || oldest == current()) continue;
        oldest->masks.reset();
        oldest->analyzed = false;
        oldest->analysisClaimed->store(false);
    }
}

size_t AppModel::analysisMemoryBytes() const {
    size_t bytes = 0;
    for (const PhotoRef& photo : photos_)
        if (const MasksRef& masks = photo->masks) bytes += masks->maskBytes();
    return bytes;
}

} // namespace kesto::ui
