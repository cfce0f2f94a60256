// Loading the photo that became current: its recipe at once, its decodes on
// the background queue, and its analysis the first time it is current in
// this run.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"
#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/base/Memory.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/platform/vision/Vision.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/recipe/Localized.h"
#include "KestoCore/render/DepthMap.h"
#include "KestoCore/render/HDR.h"

#include <QTimer>

namespace kesto::ui {

namespace {

std::shared_ptr<SourceImage> decodeOrNone(const std::filesystem::path& url, int side,
                                          std::exception_ptr* error = nullptr) {
    try {
        return std::make_shared<SourceImage>(url, side);
    } catch (...) {
        if (error) *error = std::current_exception();
    }
    return nullptr;
}

} // namespace

void AppModel::loadCurrent() {
    if (loadFailure_) setLoadFailure(std::nullopt);
    const PhotoRef photo = current();
    if (!photo) {
        releaseLoadingHold();
        return;
    }
    // Thumbnails other than those on screen wait until this photo shows (or
    // fails), however long that takes on a busy machine: on a large import
    // they would otherwise take every core from it. The hold goes with the first preview, the photo's
    // failure, a switch to another photo, or a loading job that ends
    // without a picture for any other reason.
    thumbnails_->holdForCurrent();
    keepAnalysis(photo);

    assignWithoutCommit(photo->recipe());
    setPreview(nullptr);
    setPreviewHDR(nullptr);
    setBefore(nullptr);
    setLookThumbs({});
    source_.reset();
    retouchPixels.reset();
    // Sources still being chosen for the photo left land on it by themselves.
    retouchSampler_.reset();
    retouchPending_.clear();
    setVersions(recipes_.versions(photo->url));
    setCompareVersion(std::nullopt);

    // `analyzed` is read here, where it is written, never on the queue; a
    // photo is analysed once a run, by the first of its loading jobs that
    // claims the analysis while the photo is current.
    const bool analyse = !photo->analyzed;

    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, url = photo->url, id = photo->id,
                                  weak = std::weak_ptr<Photo>(photo), analyse, claim = photo->analysisClaimed,
                                  left = currentLeft_] {
        // A photo passed while browsing: it is no longer current when its job
        // starts, and nothing here has to happen for it any more (its
        // analysis waits until it is current again).
        if (*left) return;
        // Whatever ends this job before its picture went out lets the
        // thumbnails go on.
        struct ReleaseUnlessShown {
            AppModel* model;
            Uuid id;
            bool shown = false;
            ~ReleaseUnlessShown() {
                if (!shown)
                    runOn(model, [model = model, id = id] {
                        if (model->currentID_ == id && !model->preview_) model->releaseLoadingHold();
                    });
            }
        } release{this, id};
        std::exception_ptr error;
        std::shared_ptr<SourceImage> working = decodeOrNone(url, workingDecodeSide, &error);
        ++loadingDecodes_;
        const bool hdr = working && working->isHDRCapable();
        if (hdr) HDR::warmUp();

        if (!working) {
            // The photo stays in the library with its recipe; the canvas, its
            // thumbnail and the notes say why it shows nothing. Nothing is
            // analysed, so a later visit (the drive mounted again) tries anew.
            const std::string reason = openFailureReason(url, error);
            runOn(this, [this, weak, reason] {
                if (const PhotoRef photo = weak.lock()) showOpenFailure(photo, reason);
            });
            return;
        }

        // The working source goes out before the small decode is made: the
        // first preview needs only it.
        release.shown = true;
        runOn(this, [this, id, weak, working, hdr] {
            if (currentID_ != id) return;
            const PhotoRef photo = weak.lock();
            if (!photo) {
                releaseLoadingHold();
                return;
            }
            source_ = working;
            thumbSource_.reset();
            photo->setHdr(hdr);
            photo->pixelSize = working->fullSize();
            render();
            renderBefore();
            prefetchRetouchPixels();
        });

        if (*left) return;
        std::shared_ptr<SourceImage> small = decodeOrNone(url, lookThumbSide);
        ++loadingDecodes_;
        runOn(this, [this, id, small] {
            if (currentID_ != id) return;
            thumbSource_ = small;
            renderLookThumbs();
        });

        if (!analyse || *left) return;
        small.reset();

        // The analysis waits until the photo has stayed current a moment and
        // then goes to the back of the queue: a photo passed over while
        // browsing is never analysed, and no analysis runs in front of the
        // loading of the photo stopped on.
        std::function<void()> analysis = [this, &renderer, url, id, weak, claim, left, working]() mutable {
            if (*left || claim->exchange(true)) return;
            ++loadingAnalyses_;
            runOn(this, [this, id] {
                analysesRunning_.insert(id);
                publishAnalyzing();
            });

            std::optional<PhotoMasks> masks;
            // The working decode already holds the neutral photo: reduce it
            // instead of decoding the file a third time.
            std::optional<cv::Mat> bitmap;
            {
                Image neutral = working->neutralImage(analysisSide);
                if (!neutral.empty()) bitmap = toMat8(neutral, 4, Encoding::srgb);
            }
            if (!bitmap) bitmap = Exporter::analysisImage(url, renderer, analysisSide);
            if (bitmap) masks = MaskEngine::analyze(*bitmap);
            bitmap.reset();
            working.reset();
            // The search ran its networks side by side, each instance with
            // tens of megabytes of scratch: one of each kind stays ready for
            // the next photo, the rest make way for the renders that follow
            // (the preview again, with the masks, and the look thumbnails).
            // Their scratch came from the workers' heaps, which keep freed
            // memory resident.
            vision::releaseIdleModels(1);
            trimHeap();

            if (auto depth = DepthMap::load(url)) {
                if (!masks) masks = PhotoMasks();
                masks->depthFocus = DepthMap::autoFocus(*depth, masks->faces, masks->subjectBox);
                masks->depth = std::move(*depth);
            }
            MasksRef result = masks ? std::make_shared<const PhotoMasks>(std::move(*masks)) : nullptr;

            runOn(this, [this, id, weak, result = std::move(result)] {
                analysesRunning_.erase(id);
                const PhotoRef photo = weak.lock();
                if (photo) {
                    photo->masks = result;
                    photo->analyzed = true;
                    keepAnalysis(photo);
                }
                // After the masks: the views read them as `analyzing` goes off.
                publishAnalyzing();
                if (!photo || currentID_ != id) return;
                render();
                renderLookThumbs();
            });
        };
        working.reset();
        runOn(this, [this, left, analysis = std::move(analysis)]() mutable {
            if (*left) return;
            QTimer::singleShot(analysisSettleMillis, this,
                               [this, left, analysis = std::move(analysis), token = workToken()]() mutable {
                                   if (!*left) runInBackground(std::move(analysis));
                               });
        });
    });
}

void AppModel::showOpenFailure(const PhotoRef& photo, const std::string& reason) {
    photo->setFailure(reason);
    if (current() != photo) return;
    releaseLoadingHold();
    const std::string text = openFailureText(photo->url, reason);
    source_.reset();
    thumbSource_.reset();
    retouchPixels.reset();
    setPreview(nullptr);
    setPreviewHDR(nullptr);
    setBefore(nullptr);
    setLookThumbs({});
    // The scopes of the photo shown before would read as this one's.
    setScopes(ScopeSet());
    publishAnalyzing();
    if (cropMode_) {
        // The full frame that crop mode gave the photo is no edit of it.
        setCropMode(false);
        dropUntouchedCrop();
    }
    if (retouchMode_) setRetouchMode(false);
    setEyedropper(false);
    setNotes({text});
    setLoadFailure(text);
}

bool AppModel::hasPicture() const { return current() != nullptr && !loadFailure_; }

} // namespace kesto::ui
