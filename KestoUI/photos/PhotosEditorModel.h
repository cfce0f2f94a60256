#pragma once

#include "KestoCore/analysis/AutoEnhance.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesto {
class Renderer;
class SerialQueue;
class SourceImage;
} // namespace kesto

namespace kesto::ui {

// The state of one edit in the photo-library extension: the recipe being
// edited, its preview and the untouched photo for comparison, the looks'
// thumbnails and the notes of one-tap enhancement. Loads the photo the
// library hands over, keeps the preview up to date while the user edits
// (the newest recipe wins; recipes set while a render runs are skipped) and
// renders the finished photo when the user saves.
//
// Every field lives on the main thread. Decoding, analysis, enhancement and
// rendering run one at a time on the model's own queue ("vx.photos.render"),
// whose jobs only see the copies they were given; results come back through
// the main thread's event loop, each with its change signal. The model never
// touches the desktop program's application model or its stored files.
class PhotosEditorModel : public QObject {
    Q_OBJECT

public:
    // Sizes of the interactive work; only the save renders at full size.
    static constexpr int previewSide = 2000;
    static constexpr int analysisSide = 1536;
    static constexpr int thumbnailSide = 200;
    static constexpr int previewCubeSize = 33;
    static constexpr int thumbnailCubeSize = 17;
    static constexpr double saveQuality = 0.93;
    static constexpr size_t maxNotes = 3;

    explicit PhotosEditorModel(QObject* parent = nullptr);
    // Waits for the job on the queue, if any; results still on their way to
    // the main thread are dropped.
    ~PhotosEditorModel() override;

    // ---- published state
    const EditRecipe& recipe() const { return recipe_; }
    // Renders the new recipe unless it equals the current one.
    void setRecipe(const EditRecipe& recipe);
    // The last preview of the recipe, and the photo with the default recipe;
    // null images until rendered (or when the photo cannot be opened).
    const QImage& preview() const { return preview_; }
    const QImage& original() const { return original_; }
    bool showOriginal() const { return showOriginal_; }
    void setShowOriginal(bool show);
    // One thumbnail per built-in look, keyed by the look's id.
    const std::map<Uuid, QImage>& lookThumbs() const { return lookThumbs_; }
    // English keys; the view translates them.
    const std::vector<std::string>& notes() const { return notes_; }
    void setNotes(std::vector<std::string> notes);
    // True until the photo's load has been published.
    bool loading() const { return loading_; }
    // True while a one-tap enhancement runs on the queue.
    bool enhancing() const { return enhancing_; }

    // True when the recipe differs from the one the edit started from.
    bool hasChanges() const { return recipe_ != initial_; }

    // ---- operations
    // Starts an edit: the stored recipe (or the default one) becomes the
    // recipe, and the photo is decoded, analysed and rendered in the
    // background. Returns at once.
    void load(const std::filesystem::path& url, int32_t orientation, const std::optional<EditRecipe>& stored);
    // One-tap enhancement of the current recipe, made on the queue; the
    // result replaces the recipe and its first three notes become the notes.
    // Nothing without a decoded photo or while an enhancement runs. The
    // result is kept only while the recipe is still the one it started from.
    void autoEnhance();
    // Runs `then` once no enhancement is pending: at once when none runs,
    // otherwise on the main thread right after its result has been
    // published, so what it reads of the recipe includes the enhancement.
    // Dropped with the model.
    void afterEnhancement(std::function<void()> then);
    // Renders the finished photo at full size to `to` (JPEG, Display P3,
    // quality 0.93) after every job already queued, then calls completion on
    // the main thread with whether it worked. The completion runs even when
    // the model has gone by then.
    void save(const std::filesystem::path& url, int32_t orientation, const std::filesystem::path& to,
              std::function<void(bool)> completion);

    // The enhancement the model runs; replaceable so that tests choose its
    // result. Called on the queue.
    using Enhancer = std::function<AutoEnhance::Result(const std::shared_ptr<SourceImage>&, const PhotoMasks*,
                                                       Renderer&, const EditRecipe&)>;
    void setEnhancer(Enhancer enhancer);
    // How the jobs turn a recipe into a screen image (the preview, the
    // original and the looks' thumbnails); replaceable so that tests can make
    // it fail. Called on the queue.
    using ScreenRender = std::function<QImage(Renderer&, const EditRecipe&, const std::shared_ptr<SourceImage>&,
                                              const PhotoMasks*, int cubeSize)>;
    void setScreenRender(ScreenRender render);

    // True while a preview render is scheduled or running.
    bool rendering() const { return rendering_; }
    // True once the photo is decoded (the preview can be rendered).
    bool hasSource() const { return source_ != nullptr; }

signals:
    void recipeChanged();
    void previewChanged();
    void originalChanged();
    void showOriginalChanged();
    void lookThumbsChanged();
    void notesChanged();
    void loadingChanged();
    void enhancingChanged();

private:
    void renderNext();
    // Runs `work` on the queue and its answer, a job for the main thread,
    // there. A job that throws is reported and `failed` runs in its place,
    // so the edit carries on and the library that hosts us survives.
    void submit(const char* what, std::function<std::function<void()>()> work, std::function<void()> failed);
    void finishEnhancement();

    EditRecipe recipe_;
    QImage preview_;
    QImage original_;
    bool showOriginal_ = false;
    std::map<Uuid, QImage> lookThumbs_;
    std::vector<std::string> notes_;
    bool loading_ = true;
    bool enhancing_ = false;

    std::shared_ptr<Renderer> renderer_;
    std::shared_ptr<SourceImage> source_;
    std::shared_ptr<const PhotoMasks> masks_;
    EditRecipe initial_;
    std::optional<EditRecipe> latest_;
    bool rendering_ = false;
    Enhancer enhancer_;
    ScreenRender screenRender_;
    std::vector<std::function<void()>> afterEnhancement_;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace kesto::ui
