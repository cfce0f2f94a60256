#include "KestoUI/photos/PhotosEditorModel.h"

#include "KestoCore/base/SerialQueue.h"
#include "KestoCore/photos/PhotosEdit.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoUI/model/MainThread.h"
#include "KestoUI/photos/ScreenImage.h"

#include <QCoreApplication>

#include <exception>

namespace kesto::ui {

namespace {

AutoEnhance::Result engineEnhancement(const std::shared_ptr<SourceImage>& source, const PhotoMasks* masks,
                                      Renderer& renderer, const EditRecipe& from) {
    return AutoEnhance::run(source, masks, renderer, from);
}

QImage engineScreenRender(Renderer& renderer, const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source,
                          const PhotoMasks* masks, int cubeSize) {
    return screenImage(renderer.process(recipe, source, masks, cubeSize), renderer);
}

// What a load job hands to the main thread.
struct Loaded {
    std::shared_ptr<SourceImage> source;
    std::shared_ptr<const PhotoMasks> masks;
    QImage original;
    std::map<Uuid, QImage> lookThumbs;
};

Loaded loadPhoto(const std::filesystem::path& url, int32_t orientation, Renderer& renderer,
                 const PhotosEditorModel::ScreenRender& render) {
    Loaded loaded;
    try {
        loaded.source = PhotosEdit::source(url, orientation, PhotosEditorModel::previewSide);
    } catch (...) {
        // An unreadable photo leaves no source; the main thread says so.
    }
    // The preview decode is at least as large as the analysis needs, so it
    // serves the analysis too; without it the photo is tried once more.
    std::optional<PhotoMasks> masks =
        loaded.source ? PhotosEdit::analyze(*loaded.source, url, PhotosEditorModel::analysisSide)
                      : PhotosEdit::analyze(url, orientation, renderer, PhotosEditorModel::analysisSide);
    if (masks) loaded.masks = std::make_shared<const PhotoMasks>(std::move(*masks));
    if (loaded.source)
        loaded.original = render(renderer, EditRecipe(), loaded.source, nullptr, PhotosEditorModel::previewCubeSize);

    std::shared_ptr<SourceImage> small;
    try {
        small = PhotosEdit::source(url, orientation, PhotosEditorModel::thumbnailSide);
    } catch (...) {
        return loaded;
    }
    for (const Look& look : HouseLooks::all()) {
        const EditRecipe recipe = look.apply(EditRecipe(), 100);
        QImage thumb = render(renderer, recipe, small, nullptr, PhotosEditorModel::thumbnailCubeSize);
        if (!thumb.isNull()) loaded.lookThumbs.emplace(look.id, std::move(thumb));
    }
    return loaded;
}

} // namespace

PhotosEditorModel::PhotosEditorModel(QObject* parent)
    : QObject(parent),
      renderer_(std::make_shared<Renderer>()),
      enhancer_(engineEnhancement),
      screenRender_(engineScreenRender),
      queue_(std::make_unique<SerialQueue>("vx.photos.render")) {}

PhotosEditorModel::~PhotosEditorModel() {
    // Joins the queue while the model is still whole: a job finishing now
    // posts its result to this object, and the posted event dies with it.
    queue_.reset();
}

void PhotosEditorModel::setRecipe(const EditRecipe& recipe) {
    if (recipe == recipe_) return;
    recipe_ = recipe;
    emit recipeChanged();
    latest_ = recipe_;
    if (!rendering_) renderNext();
}

void PhotosEditorModel::setShowOriginal(bool show) {
    if (show == showOriginal_) return;
    showOriginal_ = show;
    emit showOriginalChanged();
}

void PhotosEditorModel::setNotes(std::vector<std::string> notes) {
    if (notes == notes_) return;
    notes_ = std::move(notes);
    emit notesChanged();
}

void PhotosEditorModel::setEnhancer(Enhancer enhancer) { enhancer_ = std::move(enhancer); }

void PhotosEditorModel::setScreenRender(ScreenRender render) { screenRender_ = std::move(render); }

void PhotosEditorModel::submit(const char* what, std::function<std::function<void()>()> work,
                               std::function<void()> failed) {
    queue_->async([this, what, work = std::move(work), failed = std::move(failed)] {
        std::function<void()> finish;
        try {
            finish = work();
        } catch (const std::exception& e) {
            qWarning("Orvane: %s failed: %s", what, e.what());
        } catch (...) {
            qWarning("Orvane: %s failed", what);
        }
        runOn(this, [what, finish = std::move(finish), failed] {
            if (finish) {
                try {
                    finish();
                    return;
                } catch (...) {
                    qWarning("Orvane: %s failed", what);
                }
            }
            // Leaves the model ready for the next job (never loading or
            // enhancing for good), whatever the answer got as far as.
            try {
                failed();
            } catch (...) {
                qWarning("Orvane: %s failed", what);
            }
        });
    });
}

void PhotosEditorModel::renderNext() {
    if (!latest_ || !source_) {
        // Without a photo the newest recipe waits in latest_ for the load.
        rendering_ = false;
        return;
    }
    const EditRecipe recipe = std::move(*latest_);
    latest_.reset();
    rendering_ = true;
    submit(
        "preview render",
        [this, render = screenRender_, renderer = renderer_, source = source_, masks = masks_,
         recipe]() -> std::function<void()> {
            QImage image = render(*renderer, recipe, source, masks.get(), previewCubeSize);
            return [this, image = std::move(image)] {
                preview_ = image;
                emit previewChanged();
                renderNext();
            };
        },
        // The preview stays as it was; the next recipe is tried as usual.
        [this] { renderNext(); });
}

void PhotosEditorModel::load(const std::filesystem::path& url, int32_t orientation,
                             const std::optional<EditRecipe>& stored) {
    initial_ = stored.value_or(EditRecipe());
    setRecipe(initial_);
    submit(
        "photo load",
        [this, render = screenRender_, renderer = renderer_, url, orientation]() -> std::function<void()> {
            auto loaded = std::make_shared<Loaded>(loadPhoto(url, orientation, *renderer, render));
            return [this, loaded] {
                source_ = loaded->source;
                masks_ = loaded->masks;
                original_ = loaded->original;
                emit originalChanged();
                lookThumbs_ = std::move(loaded->lookThumbs);
                emit lookThumbsChanged();
                loading_ = false;
                emit loadingChanged();
                if (!source_) setNotes({"This photo couldn't be opened."});
                latest_ = recipe_;
                if (!rendering_) renderNext();
            };
        },
        // Whatever broke, the photo is treated as one that cannot be opened:
        // the edit stays usable and its recipe is kept.
        [this] {
            loading_ = false;
            emit loadingChanged();
            setNotes({"This photo couldn't be opened."});
        });
}

void PhotosEditorModel::autoEnhance() {
    if (!source_ || enhancing_) return;
    enhancing_ = true;
    emit enhancingChanged();
    const EditRecipe from = recipe_;
    submit(
        "enhancement",
        [this, enhancer = enhancer_, renderer = renderer_, source = source_, masks = masks_,
         from]() -> std::function<void()> {
            auto result = std::make_shared<AutoEnhance::Result>(enhancer(source, masks.get(), *renderer, from));
            return [this, result, from] {
                // Made from `from`: over a recipe changed since, it would undo
                // that change, so the newer edit wins.
                if (recipe_ == from) {
                    setRecipe(result->recipe);
                    if (result->notes.size() > maxNotes) result->notes.resize(maxNotes);
                    setNotes(std::move(result->notes));
                }
                finishEnhancement();
            };
        },
        // The recipe stays as it was.
        [this] { finishEnhancement(); });
}

void PhotosEditorModel::finishEnhancement() {
    enhancing_ = false;
    emit enhancingChanged();
    std::vector<std::function<void()>> waiting;
    waiting.swap(afterEnhancement_);
    for (auto& then : waiting) then();
}

void PhotosEditorModel::afterEnhancement(std::function<void()> then) {
    if (!then) return;
    if (!enhancing_) {
        then();
        return;
    }
    afterEnhancement_.push_back(std::move(then));
}

void PhotosEditorModel::save(const std::filesystem::path& url, int32_t orientation, const std::filesystem::path& to,
                             std::function<void(bool)> completion) {
    // The save holds only what it was given, and hands its answer to the
    // application object, so the completion runs whatever becomes of the model.
    queue_->async([recipe = recipe_, masks = masks_, renderer = renderer_, url, orientation, to,
                   completion = std::move(completion)] {
        bool ok = true;
        try {
            const std::optional<PhotoMasks> given = masks ? std::optional<PhotoMasks>(*masks) : std::nullopt;
            PhotosEdit::render(recipe, url, orientation, given, to, *renderer, saveQuality);
        } catch (...) {
            ok = false;
        }
        runOn(QCoreApplication::instance(), [completion, ok] {
            if (completion) completion(ok);
        });
    });
}

} // namespace kesto::ui
