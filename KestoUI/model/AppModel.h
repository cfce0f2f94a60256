#pragma once

// The application model: the one shared, observable state of the program and
// every operation on it. Views read its fields, connect to the change signals
// and call its operations; they keep no copy of the recipe.
//
// Everything here lives on the main thread. Long work runs on the render
// service's queues with copies of what it needs and comes back through queued
// calls; a result that belongs to a photo is dropped when that photo is no
// longer current (library thumbnails, analysis results and export progress
// always land).
//
// Published fields emit their change signal on every assignment, whether or
// not the value changed. A few assignments also run an observer (noted on the
// setter): the recipe's is the single commit point of every edit.

#include "KestoUI/model/FilePicker.h"
#include "KestoUI/model/LibraryStore.h"
#include "KestoUI/model/LibraryWriter.h"
#include "KestoUI/model/ModelTypes.h"
#include "KestoUI/model/Photo.h"
#include "KestoUI/model/RenderService.h"
#include "KestoUI/model/Scopes.h"
#include "KestoUI/model/ThumbnailCache.h"
#include "KestoUI/model/ThumbnailScheduler.h"

#include "KestoCore/analysis/StyleMemory.h"
#include "KestoCore/export/ExportSettings.h"
#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/recipe/Look.h"
#include "KestoCore/recipe/LookStore.h"
#include "KestoCore/recipe/RecipeStore.h"
#include "KestoCore/render/SourceImage.h"

#include <QObject>
#include <QSize>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kesto::ui {

// What the background keeps between retouch jobs of one working decode.
class RetouchSampler;

class AppModel : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // Opens the stores in the support folder (AppPaths::support() unless
    // another folder is given, as tests do): reads "export-settings.json",
    // opens "style-memory.json", the "Recipes" and "Looks" folders and the
    // user's looks. The library file is only read by restoreLibrary().
    explicit AppModel(std::optional<std::filesystem::path> supportFolder = std::nullopt,
                      QObject* parent = nullptr);
    // Saves nothing; waits for queued background work to finish.
    ~AppModel() override;

    // The process-wide model, made on first use and owned by the application
    // object (so it goes before QCoreApplication does).
    static AppModel& shared();

    const std::filesystem::path& supportFolder() const { return support_; }

    // ==== Published state ==================================================

    // The library in library order.
    const std::vector<PhotoRef>& photos() const { return photos_; }
    void setPhotos(std::vector<PhotoRef> photos);
    // The photo being edited. A change to another photo (or none) starts a
    // new undo group (the next commit is a step of its own) and tells the
    // background work still queued for the photo left that it is no longer
    // current.
    const std::optional<Uuid>& currentID() const { return currentID_; }
    void setCurrentID(std::optional<Uuid> id);
    const std::set<Uuid>& selection() const { return selection_; }
    void setSelection(std::set<Uuid> selection);

    // The current photo's recipe as the editor sees it. Assigning runs the
    // commit step (undo merging, the photo's copy, preview, delayed save).
    const EditRecipe& recipe() const { return recipe_; }
    void setRecipe(EditRecipe recipe);

    // Latest preview (Display P3) and its HDR rendition (none on screens
    // without extended range).
    const BitmapRef& preview() const { return preview_; }
    void setPreview(BitmapRef preview);
    // The preview fitted to the canvas's frame by the render itself: 8-bit
    // sRGB, premultiplied, in the byte order of a 32-bit ARGB word. None
    // unless it was made along with the current preview (no frame known, a
    // frame no smaller than the preview, or a preview made another way).
    BitmapRef previewScreen() const { return previewScreenOf_ == preview_.get() ? previewScreen_ : nullptr; }
    // The canvas's frame for the photo in device pixels; previews rendered
    // from now on come with a copy fitted into it.
    QSize previewFrame() const { return previewFrame_; }
    void setPreviewFrame(QSize frame) { previewFrame_ = frame; }
    const HDRBitmapRef& previewHDR() const { return previewHDR_; }
    void setPreviewHDR(HDRBitmapRef preview);
    // Observer: render(), on every assignment.
    bool hdrPreview() const { return hdrPreview_; }
    void setHdrPreview(bool on);
    // The before image of the compare modes (Display P3).
    const BitmapRef& before() const { return before_; }
    void setBefore(BitmapRef before);
    const ScopeSet& scopes() const { return scopes_; }
    void setScopes(ScopeSet scopes);
    ScopeMode scopeMode() const { return scopeMode_; }
    void setScopeMode(ScopeMode mode);
    CompareMode compare() const { return compare_; }
    void setCompare(CompareMode mode);
    // Split position as a fraction of the width.
    double split() const { return split_; }
    void setSplit(double split);
    bool holdBefore() const { return holdBefore_; }
    void setHoldBefore(bool hold);
    // Plain-language notes for the user; assigning replaces the list.
    const std::vector<std::string>& notes() const { return notes_; }
    void setNotes(std::vector<std::string> notes);
    bool analyzing() const { return analyzing_; }
    void setAnalyzing(bool analyzing);
    // Shown in place of the photo when the current one cannot be opened
    // ("Can't open NAME: the file is damaged"), already localised.
    const std::optional<std::string>& loadFailure() const { return loadFailure_; }
    void setLoadFailure(std::optional<std::string> failure);
    // The mask layer whose overlay the canvas shows. Observer: render() when
    // it changed.
    const std::optional<Uuid>& overlayMask() const { return overlayMask_; }
    void setOverlayMask(std::optional<Uuid> id);
    // Observer: render() when it changed.
    bool neutralFinder() const { return neutralFinder_; }
    void setNeutralFinder(bool on);
    bool eyedropper() const { return eyedropper_; }
    void setEyedropper(bool armed);
    // The look under the pointer, previewed at full strength. Observer:
    // render() when it changed.
    const std::optional<Look>& hoverLook() const { return hoverLook_; }
    void setHoverLook(std::optional<Look> look);
    const std::vector<Look>& userLooks() const { return userLooks_; }
    void setUserLooks(std::vector<Look> looks);
    // Look thumbnails by look id.
    const std::map<Uuid, BitmapRef>& lookThumbs() const { return lookThumbs_; }
    void setLookThumbs(std::map<Uuid, BitmapRef> thumbs);
    // Observer: saveExportSettings(), on every assignment.
    const ExportSettings& exportSettings() const { return exportSettings_; }
    void setExportSettings(ExportSettings settings);
    const std::optional<Progress>& matchProgress() const { return matchProgress_; }
    void setMatchProgress(std::optional<Progress> progress);
    // The current photo's named versions.
    const std::vector<NamedVersion>& versions() const { return versions_; }
    void setVersions(std::vector<NamedVersion> versions);
    // The version shown as the before image. Observer: renderBefore(), on
    // every assignment.
    const std::optional<NamedVersion>& compareVersion() const { return compareVersion_; }
    void setCompareVersion(std::optional<NamedVersion> version);
    bool showExport() const { return showExport_; }
    void setShowExport(bool show);
    bool showTour() const { return showTour_; }
    void setShowTour(bool show);
    // The tour step shown, kept within 0...tourStepCount - 1 whatever is
    // assigned (the scripted mode passes on any integer).
    int tourStep() const { return tourStep_; }
    void setTourStep(int step);
    bool showSaveLook() const { return showSaveLook_; }
    void setShowSaveLook(bool show);
    const std::optional<Progress>& exportProgress() const { return exportProgress_; }
    void setExportProgress(std::optional<Progress> progress);
    // The one message line of file operations (export, LUT, logo, damaged
    // files found at start).
    const std::optional<std::string>& exportMessage() const { return exportMessage_; }
    void setExportMessage(std::optional<std::string> message);
    // Why the current recipe's LUT file cannot be applied (the preview
    // shows the photo without it), or none. Found off the main thread each
    // time a photo is shown or its recipe names another LUT.
    const std::optional<std::string>& lutProblem() const { return lutProblem_; }
    void setLutProblem(std::optional<std::string> problem);
    // Duration of the latest preview job in whole milliseconds.
    int renderMillis() const { return renderMillis_; }
    void setRenderMillis(int millis);
    // True while the library file is read and its photos made in the
    // background: the library is not empty, only not there yet.
    bool restoring() const { return restoring_; }
    bool dropTargeted() const { return dropTargeted_; }
    void setDropTargeted(bool targeted);
    LibraryFilter filter() const { return filter_; }
    // What the new filter hides leaves the selection, and a current photo
    // it hides gives way to the nearest one shown.
    void setFilter(LibraryFilter filter);
    bool cropMode() const { return cropMode_; }
    void setCropMode(bool on);
    // Observer: render() when it changed.
    bool retouchMode() const { return retouchMode_; }
    void setRetouchMode(bool on);
    // Radius of new retouch spots as a fraction of the photo's long side.
    double retouchRadius() const { return retouchRadius_; }
    void setRetouchRadius(double radius);
    bool retouchHeal() const { return retouchHeal_; }
    void setRetouchHeal(bool heal);
    bool brushErase() const { return brushErase_; }
    void setBrushErase(bool erase);
    // Number of remembered style examples, as last known here.
    int styleCount() const { return styleCount_; }
    void setStyleCount(int count);

    // ==== Plain state (no signals) ========================================

    // Cached retouch sample pixels of the current photo (8-bit sRGB).
    std::optional<Bitmap8> retouchPixels;
    // Replaceable (the scripted mode points it at a temporary file).
    std::shared_ptr<StyleMemory> styleMemory;
    // Allows style learning while the library is ephemeral.
    bool learnInTests = false;
    // Scripted mode: the library and the export settings are never written.
    bool ephemeralLibrary = false;

    LibraryStore& library() { return library_; }
    // Blocks until the library file holds the latest save (it is written on
    // a thread of its own).
    void flushLibrary() { libraryWriter_->flush(); }
    RenderService& service() { return *service_; }
    const RecipeStore& recipes() const { return recipes_; }
    const LookStore& lookStore() const { return lookStore_; }

    // The decoded current photo (working size, at most 2400 px) and its small
    // copy for look thumbnails; none while loading.
    const std::shared_ptr<SourceImage>& source() const { return source_; }
    const std::shared_ptr<SourceImage>& thumbSource() const { return thumbSource_; }
    // True while a recipe that the commit step must ignore is assigned.
    bool loadingPhoto() const { return loadingPhoto_; }
    // Time of the last committed change; none is the distant past.
    const std::optional<TimePoint>& lastUndoPush() const { return lastUndoPush_; }
    // Makes the next commit an undo step of its own, even inside the merge
    // window. Discrete operations call it right before assigning the recipe.
    void startOwnUndoStep() { lastUndoPush_.reset(); }
    // The recipe taken by Copy Settings.
    std::optional<EditRecipe> clipboard;
    // Asks where to export; by default through the file picker. The scripted
    // mode replaces it with a fixed folder.
    std::function<std::optional<std::filesystem::path>()> pickExportFolder;

    // The dialogs' stand-in; the window installs one with real dialogs.
    FilePicker& filePicker() { return *filePicker_; }
    void setFilePicker(std::shared_ptr<FilePicker> picker);

    // ==== Derived ==========================================================

    // The photo whose id is currentID, read afresh on every call.
    PhotoRef current() const;
    // A current photo that opened (or is still opening): what the editing
    // actions need.
    bool hasPicture() const;
    PhotoRef photo(const Uuid& id) const;
    // The built-in looks in their order, then the user's.
    std::vector<Look> allLooks() const;
    // Photos passing `filter`, in library order.
    std::vector<PhotoRef> visiblePhotos() const;
    // Selected photos in library order; else the current photo alone; else none.
    std::vector<PhotoRef> selectedPhotos() const;

    // ==== Preview rendering ================================================

    // A new preview of the current photo through the latest-wins slot; the
    // result lands in preview, previewHDR, scopes and renderMillis.
    void render();
    // The preview of an edit. An edit that follows another within
    // draftBurstSeconds (a slider or handle being dragged) renders a draft
    // sized to the canvas's frame; once the edits rest for restMillis the
    // full preview follows, the same as render() gives.
    void renderEdited();
    // A draft when draftSide > 0 (see PreviewOutputs::draftSide).
    void renderPreview(int draftSide);
    // The long side a draft of the current photo develops at for the
    // canvas's frame; 0 when a draft would save little or the frame is not
    // known.
    int draftSide() const;
    void renderAtRest();
    // A new before image: the compared version, else the default recipe with
    // the current crop.
    void renderBefore();
    // New look thumbnails for the current photo (220 px decode, cube 17).
    void renderLookThumbs();
    // One library thumbnail (360 px decode, cube 17), landing on the photo
    // whatever is current by then. Made beside others on the thumbnail
    // workers; they land in the order they were asked for.
    void renderThumbnail(const PhotoRef& photo, EditRecipe recipe);
    // The same for each photo with its present recipe, in the given order.
    void renderThumbnails(const std::vector<PhotoRef>& photos);
    // The photos the library panel shows and those just around them: their
    // thumbnails stay in memory, and those missing are asked for ahead of
    // every other thumbnail (from the disk cache, else made anew). Those
    // not named here may leave memory once it holds thumbnailMemoryBudget.
    void showThumbnails(const std::vector<PhotoRef>& onScreen);
    // Bytes of the thumbnails held in memory, and of the analyses kept.
    size_t thumbnailMemoryBytes() const { return thumbnails_->memoryBytes(); }
    size_t analysisMemoryBytes() const;
    // The disk cache of thumbnails (none: thumbnails are always made anew).
    const std::shared_ptr<ThumbnailCache>& thumbnailCache() const { return thumbnails_->cache(); }
    void setThumbnailCache(std::shared_ptr<ThumbnailCache> cache) { thumbnails_->setCache(std::move(cache)); }
    // thumbnailMemoryBudget unless set (tests and benchmarks).
    void setThumbnailMemoryBudget(size_t bytes) { thumbnails_->setMemoryBudget(bytes); }

    // ==== Commit, undo and saving ==========================================

    // Cancels a pending save and schedules one of this photo 1.5 s later.
    void scheduleSave(const PhotoRef& photo);
    bool hasPendingSave() const { return saveTimer_.isActive(); }
    void undo();
    void redo();
    // Default recipe (merging with the previous step by the window) and no notes.
    void resetAll();
    // The given groups' fields back to their defaults.
    void reset(const RecipeGroupSet& groups);
    // Writes every photo's recipe file now.
    void saveAllRecipes();
    // The clipboard onto every selected photo, each mask layer with a new id.
    void pasteSettings();
    // Renders the photo's library thumbnail again from its present recipe.
    void refreshThumbnail(const PhotoRef& photo);

    // ==== Loading ==========================================================

    // Shows the current photo's recipe at once, decodes it in the background
    // and analyses it the first time it is current in this run.
    void loadCurrent();
    // The current or a library photo cannot be opened: marked, and when it
    // is current, shown in place of the picture with everything that needs
    // a picture cleared.
    void showOpenFailure(const PhotoRef& photo, const std::string& reason);

    // ==== Library, import and selection ====================================

    // The import dialog, then open().
    void openPanel();
    // Imports files and folders (folders recursively, hidden names skipped),
    // sorted by file name, without duplicates; selects the first new photo
    // when none is current; saves the library.
    void open(const std::vector<std::filesystem::path>& urls);
    // The same, with the folders walked, the files sorted and their recipes
    // read on the background queue: the photos land (and `then` runs) on
    // this thread afterwards. Imports handed over meanwhile wait and land
    // in turn; each counts as pending work until it has landed.
    void openInBackground(std::vector<std::filesystem::path> urls, std::function<void()> then = nullptr);
    // Rebuilds the library from "library.json"; never writes it. An entry
    // whose file cannot be read (a drive not mounted) is not listed but kept
    // as it is for the library file, until a later restore finds the file or
    // the file is imported again (it then gets the entry's rating and flag).
    void restoreLibrary();
    // The same, with the file read and the photos made on the background
    // queue: the library lands (and `then` runs) on this thread afterwards.
    void restoreLibraryInBackground(std::function<void()> then = nullptr);
    // Writes "library.json" (not while the library is ephemeral), with the
    // entries kept for photos that were missing at restore in their places.
    void saveLibrary();
    // toggle: Ctrl-click, extend: Shift-click (the photos the filter shows
    // from the current photo to this one). A plain selection of another
    // photo saves, re-thumbnails and learns from the photo left, then loads
    // the new one.
    void select(const Uuid& id, bool toggle = false, bool extend = false);
    // The photo n places from the current one in library order, counting
    // only the photos the filter shows (no wrap).
    void selectNeighbour(int n);
    // Rating or flagging photos the filter then hides takes them out of
    // the selection, and moves the current photo to the nearest one shown.
    void setRating(int rating);
    void setFlag(int flag);
    void removeSelected();

    // ==== Crop and straighten ==============================================
    // Rectangles are normalised to the full unrotated photo (origin lower
    // left, y up). Operations that change the recipe commit only a change.

    // Compare off; a photo without a crop gets the full-frame crop (its own
    // undo step); crop mode on.
    void enterCropMode();
    // Crop mode off; a crop still exactly the full frame is dropped.
    void exitCropMode();
    // The section's reset: the full frame in crop mode, no crop outside it.
    void resetCrop();
    // Moves or resizes the rectangle: sides above 0.02 and, turned by the
    // crop's angle, inside the photo; otherwise ignored.
    void setCropRect(double x, double y, double width, double height);
    // A corner drag from the fixed corner to the dragged one, aspect held.
    void dragCropCorner(Point anchor, Point to);
    void setCropAspect(CropAspect aspect);
    // Rounded to tenths of a degree; the rectangle is regrown and refitted.
    void setStraightenAngle(double degrees);
    // Straightens by the analysed horizon, with a note.
    void levelHorizon();
    // Rounded to whole numbers; none leaves that correction alone.
    void setPerspective(std::optional<double> vertical, std::optional<double> horizontal);
    // Frames the analysed faces (else the subject) at the crop's aspect.
    void autoFrameFaces();
    // The size crop, brush and retouch ratios are measured against: the
    // working decode's, or 3 × 2 without one.
    Size geometrySize() const;

    // ==== Masks, brush and retouch =========================================
    // Display points are normalised to the shown picture (after crop), y up.

    // Only once the photo is analysed; the analysis kinds need what they use.
    bool canAddMask(MaskKind kind) const;
    // A new layer with the kind's starting values, shown as the overlay (its
    // own undo step); retouch mode off.
    void addMask(MaskKind kind);
    void beginBrushStroke(const Uuid& layer, bool erase, Point at);
    // Points closer than 0.002 to the stroke's last one are dropped.
    void continueBrushStroke(const Uuid& layer, Point to);
    void clearBrushStrokes(const Uuid& layer);
    // [ and ]: the retouch radius in retouch mode (0.004...0.12), else the
    // shown brush layer's size (0.004...0.25).
    void scaleBrush(double factor);
    void toggleRetouchMode();
    // A heal or clone spot with an automatic source (its own undo step).
    // The spot is stored at once; when the sample pixels of the present spots
    // have not landed yet it starts with the fallback source three radii to
    // the right, and its chosen source replaces that in the same undo step
    // once the background render lands (unless the source was moved by then).
    void addRetouchSpot(Point at);
    // Moves a spot's source (one drag merges into one step).
    void setRetouchSource(const Uuid& spot, Point to);
    void removeRetouchSpot(const Uuid& spot);
    void clearRetouchSpots();
    // (the photo's long side in canvas points, canvas points per photo pixel)
    // for a canvas this wide.
    std::pair<double, double> canvasScale(double width) const;
    // The current photo rendered with only its spots, at most 1024 px: where
    // clone sources are looked for. Rendered in the background (in retouch
    // mode, after every spot change) and never here: none until that render
    // of the present spots has landed.
    const std::optional<Bitmap8>& retouchSamplePixels() const;
    // Spots of the current photo whose automatic source is still being chosen.
    const std::set<Uuid>& retouchSourcesPending() const { return retouchPending_; }

    // ==== Looks, LUTs, enhance and the grey picker =========================

    // One-tap enhancement in the background; applied with its notes as one
    // undo step while the photo is still current.
    void autoEnhance();
    // Grey picker at a point of the preview (fractions, origin top-left).
    void pickNeutral(double x, double y);
    void applyLook(const Look& look);
    // Removes the look layer; the user's own edits stay.
    void removeLook();
    // Saves the whole current recipe as a user look of these groups.
    void saveLook(const std::string& name, const RecipeGroupSet& groups);
    void importLookFiles();
    void exportLookToFile(const Look& look);
    // Imports a .cube LUT into the LUT folder and uses it at 100 %.
    void loadCubeLUT();

    // ==== Export ===========================================================

    // Asks pickExportFolder, then exports the selected photos.
    void exportSelected();
    // Saves every recipe, then exports selectedPhotos() into the folder in
    // the background (with the model's settings when none are given);
    // progress in exportProgress, one final message in exportMessage.
    void exportTo(const std::filesystem::path& folder, std::optional<ExportSettings> settings = std::nullopt);
    // Stops the running export after the photo being written (each file is
    // whole or not there); its message then says how many were exported.
    // Nothing when no export runs.
    void stopExport();
    // Lets go of what the open photo holds (its preview, before image and
    // look thumbnails at once; on the background queue the working
    // development, the renderer's image caches, spare screen bitmaps, kept
    // image buffers, idle analysis networks) so that a full-size job queued
    // after it has the memory: the scripted mode's export. render(),
    // renderBefore() and renderLookThumbs() draw the pictures again; the
    // next edit develops the photo again.
    void releaseHeldMemory();
    // Copies a logo into the support folder's "Brand" folder and turns the
    // watermark on. False only when a chosen file could not be used (the
    // message says so too); cancelling the chooser is not a failure.
    bool chooseBrandLogo();
    // The name of the file the user chose for the logo whose copy is at
    // `path` (the copy is always "logo.<ext>"); the copy's own name when that
    // is not known.
    static std::string logoShownName(const std::string& path);

    // ==== Sample photos ====================================================

    // The photos that ship with the program: the resources' "Samples" folder
    // ($ORVANE_RESOURCES, else the build's Resources folder), else
    // "Resources/Samples" under the working directory; none when neither
    // exists.
    static std::optional<std::filesystem::path> samplePhotosFolder();
    // Copies the photo files of the samples into "Sample Photos" in the
    // support folder (a file already there is never replaced), imports them
    // and selects the first one in library order. Without samples the notes
    // say so and nothing else changes. Returns once the files are copied and
    // imported; decoding and analysis follow in the background.
    void loadSamplePhotos();
    void loadSamplePhotos(const std::optional<std::filesystem::path>& source);

    // ==== Versions and history =============================================

    struct HistoryEntry {
        int index;         // position in the list of states (undo stack + recipe)
        std::string label; // the change summary, "Opened" or "Start"
        friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
    };
    // An empty or blank name becomes "Version N".
    void saveVersion(const std::string& name);
    void restoreVersion(const NamedVersion& version);
    void deleteVersion(const NamedVersion& version);
    // Shows the version as the before image (compare split); none goes back
    // to the unedited photo.
    void compareWithVersion(const std::optional<NamedVersion>& version);
    // Newest first, at most 30; the first entry is the state on screen.
    std::vector<HistoryEntry> history() const;
    // Applies an earlier state as a new undo step.
    void goBack(int index);

    // ==== Matching and My Style ============================================

    // Gives every other selected photo the current recipe with its own
    // brightness and white balance matched, keeping its crop, masks and spots.
    void matchSelectionToCurrent();
    // Learns from the photo being left (in the background).
    void learnStyle(const PhotoRef& photo);
    // Enhancement moved towards the remembered style (3 examples or more).
    void enhanceInMyStyle();
    // The notes of a My Style suggestion: the header, then one line per
    // slider it moved visibly from plain enhancement, or what else it did.
    static std::vector<std::string> myStyleNotes(const StyleMemory::Suggestion& suggestion, size_t remembered,
                                                 const EditRecipe& automatic);
    // Copies the look of a library photo, or of a photo file, as the look layer.
    void matchLook(const PhotoRef& reference);
    void matchLookFromFile();

    // ==== Settings and helpers =============================================

    // Writes "export-settings.json" (not while the library is ephemeral).
    void saveExportSettings();
    // Stable sort by the last path component, plain case-sensitive text.
    static void sortByFileName(std::vector<std::filesystem::path>& urls);

    // ==== Hooks for tests, benchmarks and the window =======================

    // Jobs the model has queued whose results have not landed on the main
    // thread yet (previews, decodes, thumbnails, analysis, exports...).
    // workSettled() is emitted when it drops to 0.
    int pendingWork() const { return pending_->count.load(); }

    // Decodes (working and small) and analyses the loading jobs have done:
    // a photo passed while browsing adds none.
    int loadingDecodes() const { return loadingDecodes_.load(); }
    int loadingAnalyses() const { return loadingAnalyses_.load(); }

    // The steady clock behind the 0.6 s merge window.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // The delay of the scheduled save (1.5 s).
    void setSaveDelay(std::chrono::milliseconds delay) { saveTimer_.setInterval(int(delay.count())); }
    // The main screen's extended-range headroom; above 1.05 the preview may
    // take the HDR path. Linux screens report 1.
    double screenHeadroom = 1.0;

    static constexpr double mergeWindowSeconds = 0.6;
    static constexpr double draftBurstSeconds = 0.25;
    static constexpr int restMillis = 150;
    static constexpr size_t undoLimit = 200;
    static constexpr int saveDelayMillis = 1500;
    // A pause in the edits of the current photo this long brings its
    // library thumbnail up to date.
    static constexpr int thumbnailDelayMillis = 500;
    static constexpr int workingDecodeSide = 2400;
    static constexpr int lookThumbSide = 220;
    static constexpr int thumbnailSide = ThumbnailScheduler::side;
    static constexpr size_t thumbnailMemoryBudget = ThumbnailScheduler::memoryBudget;
    // Photos whose analysis is kept (the current one and those shown just
    // before it); a photo further back is analysed again when it returns.
    static constexpr size_t keptAnalyses = 4;
    static constexpr int analysisSide = 1536;
    // How long a photo stays current before its analysis is queued.
    static constexpr int analysisSettleMillis = 200;
    static constexpr int scopeReadBackSide = 256;
    static constexpr int tourStepCount = 6;

signals:
    void photosChanged();
    void currentIDChanged();
    void selectionChanged();
    void recipeChanged();
    void previewChanged();
    void previewHDRChanged();
    void hdrPreviewChanged();
    void beforeChanged();
    void scopesChanged();
    void scopeModeChanged();
    void compareChanged();
    void splitChanged();
    void holdBeforeChanged();
    void notesChanged();
    void analyzingChanged();
    void loadFailureChanged();
    void overlayMaskChanged();
    void neutralFinderChanged();
    void eyedropperChanged();
    void hoverLookChanged();
    void userLooksChanged();
    void lookThumbsChanged();
    void exportSettingsChanged();
    void matchProgressChanged();
    void versionsChanged();
    void compareVersionChanged();
    void showExportChanged();
    void showTourChanged();
    void tourStepChanged();
    void showSaveLookChanged();
    void exportProgressChanged();
    void exportMessageChanged();
    void lutProblemChanged();
    void renderMillisChanged();
    void dropTargetedChanged();
    void restoringChanged();
    void filterChanged();
    void cropModeChanged();
    void retouchModeChanged();
    void retouchRadiusChanged();
    void retouchHealChanged();
    void brushEraseChanged();
    void styleCountChanged();
    // Something about the library's photos changed (ratings, flags) that
    // views filtering or counting the library must re-read.
    void modelChanged();
    // A scheduled save wrote (or removed) the photo's recipe file.
    void recipeSaved(const kesto::Uuid& photo);
    // Every queued job has landed (pendingWork() is 0).
    void workSettled();

private:
    // Counts one job until the last copy of the token goes: a job holds it
    // while it runs and gives it up after posting its results, so the count
    // drops only after they have landed. A preview job dropped by the
    // latest-wins slot gives it up at once.
    std::shared_ptr<void> workToken();
    // Runs the job on the background queue, counted; a job that throws is
    // dropped instead of taking the queue down.
    void runInBackground(std::function<void()> job);
    // The preview's latest-wins submission, counted until its finishing has
    // run: the render job returns the job that finishes its work off the
    // render queue (none when there is nothing left to do).
    void submitPreview(std::function<std::function<void()>()> render);

    // The commit step: the observer of every recipe assignment.
    void commit(const EditRecipe& old);
    // Checks the current recipe's LUT when the photo or the LUT changed.
    void checkLUT();
    // Assigns a recipe that the commit step must ignore.
    void assignWithoutCommit(EditRecipe recipe);
    // Leaving crop mode's clean-up: a crop still exactly the full frame goes,
    // and when nothing else changed since entering, so does the undo step
    // that entering made.
    void dropUntouchedCrop();
    void runScheduledSave();
    void undoOrRedo(bool isUndo);
    // On the writer's outcome: a failed save is said (and stays said over
    // photo changes) until a save succeeds again.
    void libraryWritten(bool written);
    std::optional<std::string> libraryProblem_;
    // Reports a damaged file once through exportMessage and the log.
    void reportDamaged(const std::string& what, const std::optional<std::filesystem::path>& setAside);
    // The stored recipe of a photo file; a recipe file that exists but does
    // not decode is moved aside and reported.
    EditRecipe storedRecipe(const std::filesystem::path& url);
    class RecipeFiles;
    struct RestoredLibrary;
    struct PreparedImport;
    struct AbsentEntry;
    // Any thread: what an import of `urls` adds to a library holding
    // `library`; the photos are handed to `home`.
    // Stops early, with what it has, once `going` is false.
    PreparedImport prepareImport(const std::vector<std::filesystem::path>& urls,
                                 std::shared_ptr<const std::vector<PhotoRef>> library, QThread* home,
                                 const std::atomic<bool>& going);
    void addImported(PreparedImport& prepared);
    // Says in the strip what an import could not take, and why.
    void reportImportProblems(const PreparedImport& prepared);
    void startNextImport();
    // The library file's list: the photos in order, each with its rating
    // and flag from `marks`, and the kept entries in their places. Any
    // thread.
    static std::vector<LibraryEntry> libraryEntries(const std::vector<PhotoRef>& photos,
                                                    const std::vector<std::pair<int, int>>& marks,
                                                    const std::vector<AbsentEntry>& absent);
    // Any thread; the photos are handed to `home` (the model's thread: they are
    // made on whichever worker the work is spread over).
    RestoredLibrary readLibrary(QThread* home);
    // readLibrary(), or when it throws an empty library with the file set
    // aside.
    RestoredLibrary readLibraryKeptOnFailure(QThread* home);
    void addRestored(RestoredLibrary& found);
    void finishCurrent(const PhotoRef& leaving);
    // No photo is current any more, and nothing of the one that was stays
    // on show. Saves nothing.
    void clearCurrent();
    // What the filter hides leaves the selection; a current photo it hides
    // gives way to the nearest photo shown, or to none when none is (and
    // comes back when it is shown again).
    void fitSelectionToFilter();
    std::optional<Uuid> hiddenCurrent_;
    // The kept entries of missing photos by their standardised path, made
    // once for a whole import or restore: photos coming back take their
    // entries from it, and the entries taken leave absent_ in one pass.
    class AbsentIndex;
    // Stores a changed recipe (the commit runs); an equal one stores nothing.
    void store(EditRecipe recipe);
    void storeCrop(const std::optional<CropSpec>& crop);
    // The display point mapped onto the full photo through the crop.
    Point toFull(Point display) const;
    void matchLookJob(std::filesystem::path referenceURL, EditRecipe referenceRecipe, MasksRef referenceMasks,
                      std::string referenceName);
    // Fills retouchPixels in the background for the current spots, so that
    // placing a spot can choose its source at once.
    void prefetchRetouchPixels();
    // The sampler of the current working decode, made on first use.
    std::shared_ptr<RetouchSampler> retouchSampler();
    // Chooses the spot's source in the background on the pixels of the spots
    // before it, then lands it.
    void chooseRetouchSource(const PhotoRef& photo, const RetouchSpot& spot, std::vector<RetouchSpot> before);
    void landRetouchSource(const std::shared_ptr<RetouchSampler>& sampler, const std::weak_ptr<Photo>& photo,
                           const RetouchSpot& spot, Point chosen);

    std::filesystem::path support_;

    std::vector<PhotoRef> photos_;
    std::optional<Uuid> currentID_;
    std::set<Uuid> selection_;
    EditRecipe recipe_;
    BitmapRef preview_;
    HDRBitmapRef previewHDR_;
    BitmapRef previewScreen_;
    const Bitmap8* previewScreenOf_ = nullptr; // the preview previewScreen_ was made with
    QSize previewFrame_;
    // The size of the last full preview of the photo, and whether the last
    // preview asked for was a draft (the full one is owed once edits rest).
    QSize fullPreviewSize_;
    std::optional<Uuid> fullPreviewOf_;
    bool draftPending_ = false;
    std::optional<TimePoint> lastEdit_;
    QTimer restTimer_;
    std::shared_ptr<void> restWork_; // counts the owed full preview as pending work
    bool hdrPreview_ = true;
    BitmapRef before_;
    ScopeSet scopes_;
    ScopeMode scopeMode_ = ScopeMode::histogram;
    CompareMode compare_ = CompareMode::off;
    double split_ = 0.5;
    bool holdBefore_ = false;
    std::vector<std::string> notes_;
    bool analyzing_ = false;
    std::optional<std::string> loadFailure_;
    std::optional<Uuid> overlayMask_;
    bool neutralFinder_ = false;
    bool eyedropper_ = false;
    std::optional<Look> hoverLook_;
    std::vector<Look> userLooks_;
    std::map<Uuid, BitmapRef> lookThumbs_;
    ExportSettings exportSettings_;
    std::optional<Progress> matchProgress_;
    std::vector<NamedVersion> versions_;
    std::optional<NamedVersion> compareVersion_;
    bool showExport_ = false;
    bool showTour_ = false;
    int tourStep_ = 0;
    bool showSaveLook_ = false;
    std::optional<Progress> exportProgress_;
    // Set by stopExport(); the running export's job reads it between photos.
    std::shared_ptr<std::atomic<bool>> exportStop_;
    std::optional<std::string> exportMessage_;
    std::optional<std::string> lutProblem_;
    // The photo and LUT the last check was for.
    std::optional<std::pair<Uuid, std::string>> lutChecked_;
    // The current photo's recipe was changed: its library thumbnail follows
    // a moment after the last change.
    QTimer thumbnailTimer_;
    std::weak_ptr<Photo> thumbnailWork_;
    int renderMillis_ = 0;
    bool dropTargeted_ = false;
    bool restoring_ = false;
    LibraryFilter filter_ = LibraryFilter::all;
    bool cropMode_ = false;
    // The photo's state when crop mode put a full-frame crop on an uncropped
    // photo: leaving without a change goes back to it, adding no step.
    struct CropEntry {
        Uuid photo;
        EditRecipe recipe;
        std::vector<EditRecipe> undo, redo;
    };
    std::optional<CropEntry> cropEntry_;
    bool retouchMode_ = false;
    double retouchRadius_ = 0.02;
    bool retouchHeal_ = true;
    bool brushErase_ = false;
    int styleCount_ = 0;

    LibraryStore library_;
    std::unique_ptr<LibraryWriter> libraryWriter_;
    RecipeStore recipes_;
    LookStore lookStore_;
    std::shared_ptr<SourceImage> source_;
    std::shared_ptr<SourceImage> thumbSource_;
    bool loadingPhoto_ = false;
    std::optional<TimePoint> lastUndoPush_;
    PhotoRef saveWork_;
    QTimer saveTimer_;
    Clock clock_;
    std::shared_ptr<FilePicker> filePicker_;
    bool exportSettingsDamaged_ = false;
    // The jobs counted by work tokens and by hand. Shared with the tokens,
    // which may be let go on any thread; only the last one to go posts.
    struct PendingWork {
        std::atomic<int> count{0};    // counted and not yet taken off
        std::atomic<int> released{0}; // let go and not yet collected
        std::atomic<bool> collecting{false};
    };
    const std::shared_ptr<PendingWork> pending_ = std::make_shared<PendingWork>();
    void collectReleasedWork();
    // False from the moment the model starts closing; work tokens read it.
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
    // Imports handed over while one is being prepared, in order, each with
    // what runs when it has landed.
    struct QueuedImport {
        std::vector<std::filesystem::path> urls;
        std::function<void()> then;
        std::shared_ptr<void> token;
    };
    std::deque<QueuedImport> queuedImports_;
    bool importing_ = false;
    // Holds the thumbnails in order back while an import is prepared.
    std::shared_ptr<void> importPause_;
    // Imports are prepared here, one at a time, beside the background
    // queue's long jobs (a batch export).
    std::unique_ptr<SerialQueue> importQueue_;
    // The photos whose analysis is kept, most recently current last.
    std::deque<std::weak_ptr<Photo>> analysed_;
    void keepAnalysis(const PhotoRef& photo);
    void releaseLoadingHold() { thumbnails_->releaseForCurrent(); }
    // Learning from the photos left, one job on the background queue at a
    // time, like the thumbnails.
    struct LearnRequest {
        std::weak_ptr<Photo> photo;
        std::filesystem::path url;
        EditRecipe recipe;
        MasksRef masks;
        std::shared_ptr<StyleMemory> memory;
        uint64_t generation = 0;
        std::shared_ptr<void> token;
    };
    std::deque<LearnRequest> learnRequests_;
    bool learnRunning_ = false;
    void pumpLearning();
    // Library entries whose photo file could not be read at restore, each
    // after the photo it followed in the file (none: at the start).
    struct AbsentEntry {
        LibraryEntry entry;
        std::optional<Uuid> after;
        // The entry's standardised path, worked out when it was read.
        std::string key;
    };
    std::vector<AbsentEntry> absent_;
    // Where photo() last found a photo (checked before use).
    mutable size_t foundAt_ = 0;
    // The photos as the last library file list named them, shared with the
    // writer's thread, and the photos_ they were copied from (counted by
    // every setPhotos()): made again when the library changes.
    std::shared_ptr<const std::vector<PhotoRef>> savedPhotos_;
    uint64_t savedGeneration_ = 0;
    uint64_t photosGeneration_ = 0;
    // Set when the current photo stops being current; replaced by a fresh
    // one for the next. Background jobs started for the current photo hold
    // it and skip what only the current photo needs once it is set.
    std::shared_ptr<std::atomic<bool>> currentLeft_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> loadingDecodes_{0};
    std::atomic<int> loadingAnalyses_{0};
    // Photos whose analysis is running; `analyzing` is whether the current
    // photo is among them, kept so on every change of either.
    std::set<Uuid> analysesRunning_;
    void publishAnalyzing();
    // The spots retouchPixels was rendered with (a prefetch may land late).
    std::vector<RetouchSpot> retouchPixelsSpots_;
    // Replaced with every working decode: a result whose sampler is no longer
    // this one belongs to a decode that has gone.
    std::shared_ptr<RetouchSampler> retouchSampler_;
    std::set<Uuid> retouchPending_;
    // Last: its destructor finishes the queued jobs while everything above
    // still exists.
    std::unique_ptr<RenderService> service_;
    // After the service: its workers use the renderer, so it goes first.
    std::unique_ptr<ThumbnailScheduler> thumbnails_;
};

} // namespace kesto::ui
