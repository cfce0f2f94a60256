// The four render requests: the preview through the latest-wins slot, the
// before image and the look thumbnails on the background queue, the library
// thumbnails through their scheduler (ThumbnailScheduler). Every job works on
// copies taken here on the main thread.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"
#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/render/HDR.h"

#include <chrono>

namespace kesto::ui {

namespace {

BitmapRef displayBitmap(Renderer& renderer, const Image& image) {
    auto bitmap = renderer.bitmap(image, BitmapColorSpace::displayP3);
    if (!bitmap) return nullptr;
    return std::make_shared<const Bitmap8>(std::move(*bitmap));
}

} // namespace

void AppModel::render() { renderPreview(0); }

void AppModel::renderEdited() {
    const TimePoint now = clock_();
    const bool following = lastEdit_ && std::chrono::duration<double>(now - *lastEdit_).count() < draftBurstSeconds;
    lastEdit_ = now;
    const int side = following ? draftSide() : 0;
    renderPreview(side);
    if (side > 0) {
        // Held until the full preview is asked for: whoever waits for the
        // model to settle sees the preview that stays.
        if (!restWork_) restWork_ = workToken();
        restTimer_.start();
    }
}

int AppModel::draftSide() const {
    const PhotoRef photo = current();
    if (!source_ || !photo || fullPreviewOf_ != photo->id || fullPreviewSize_.isEmpty() || previewFrame_.isEmpty())
        return 0;
    // Side by side the pictures are drawn smaller than the frame measured;
    // the HDR rendition is made from the full render.
    if (compare_ == CompareMode::sideBySide || (hdrPreview_ && photo->hdr() && screenHeadroom > 1.05)) return 0;
    const double fit = std::min(double(previewFrame_.width()) / fullPreviewSize_.width(),
                                double(previewFrame_.height()) / fullPreviewSize_.height());
    // A little larger than the frame, so the screen's copy is still area
    // filtered from it (rounding the picture's sides never leaves it short).
    const double longEdge = source_->longEdge();
    const int side = int(std::ceil(longEdge * fit * 1.03)) + 2;
    return side < longEdge * 0.8 ? side : 0;
}

void AppModel::renderAtRest() {
    if (draftPending_) renderPreview(0);
    restWork_.reset();
}

void AppModel::renderPreview(int draftSide) {
    if (draftSide <= 0) {
        restTimer_.stop();
        restWork_.reset();
    }
    draftPending_ = draftSide > 0;
    const PhotoRef photo = current();
    if (!source_ || !photo) return;

    EditRecipe recipe = recipe_;
    if (hoverLook_) recipe = hoverLook_->apply(recipe, 100);
    if (cropMode_ && recipe.crop) {
        // Crop mode shows the whole frame, straightened and with its
        // perspective, so the overlay can be dragged over all of it.
        CropSpec whole = *recipe.crop;
        whole.x = 0;
        whole.y = 0;
        whole.w = 1;
        whole.h = 1;
        recipe.crop = whole;
    }
    const std::optional<Uuid> overlay = (cropMode_ || retouchMode_) ? std::nullopt : overlayMask_;
    const bool neutral = neutralFinder_ && !cropMode_;
    const bool hdr = hdrPreview_ && photo->hdr() && screenHeadroom > 1.05 && !overlay && !neutral && !cropMode_ &&
                     !retouchMode_;

    Renderer& renderer = service_->renderer();
    submitPreview([this, &renderer, recipe = std::move(recipe), source = source_, masks = photo->masks, overlay,
                      neutral, hdr, id = photo->id, frame = previewFrame_, draftSide,
                      bitmaps = service_->previewBitmaps()]() -> std::function<void()> {
        const auto start = std::chrono::steady_clock::now();
        // The screen's bitmap and the scopes' read-back come from the
        // render's last pass as it writes its rows (the neutral finder's view
        // is made from the finished image, so it takes them from that).
        PreviewOutputs outputs;
        outputs.recycler = bitmaps;
        outputs.readBackSide = scopeReadBackSide;
        outputs.draft = true;
        outputs.screenWidth = frame.width();
        outputs.screenHeight = frame.height();
        outputs.draftSide = hdr ? 0 : draftSide;
        Image image = renderer.process(recipe, source, masks.get(), 33, overlay, neutral ? nullptr : &outputs);
        if (image.empty()) {
            // Only a source that never develops renders to nothing (a RAW
            // file whose sensor data is missing or cut short).
            runOn(this, [this, id, source] {
                const PhotoRef photo = current();
                if (photo && photo->id == id && source_ == source && !preview_)
                    showOpenFailure(photo, DecodeFailure::noPicture);
            });
            return {};
        }
        if (neutral) image = Renderer::neutralFinderView(image);
        BitmapRef bitmap = outputs.filled ? bitmaps->share(std::move(outputs.bitmap)) : displayBitmap(renderer, image);
        BitmapRef screen = outputs.filled && !outputs.screen.data.empty() ? bitmaps->share(std::move(outputs.screen))
                                                                         : nullptr;
        HDRBitmapRef hdrBitmap;
        if (hdr) {
            if (auto extended = renderer.processHDR(recipe, source, masks.get(), 33, image))
                if (auto half = renderer.hdrBitmap(*extended)) hdrBitmap = std::make_shared<const cv::Mat>(*half);
        }
        const int millis = int(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000);
        const bool draft = !neutral && Renderer::draftSize(*source, outputs.draftSide).has_value();
        runOn(this, [this, id, bitmap = std::move(bitmap), screen = std::move(screen),
                     hdrBitmap = std::move(hdrBitmap), millis, draft]() mutable {
            if (currentID_ != id) return;
            releaseLoadingHold();
            if (!draft && bitmap) {
                fullPreviewSize_ = QSize(bitmap->width, bitmap->height);
                fullPreviewOf_ = id;
            }
            previewScreen_ = std::move(screen);
            previewScreenOf_ = bitmap.get();
            setPreview(std::move(bitmap));
            setPreviewHDR(std::move(hdrBitmap));
            setRenderMillis(millis);
        });
        // The scopes are counted on the finishing queue while the next render
        // already runs here. A read-back the last pass did not make stays
        // here: the engine's parallel loops run one at a time in a process
        // (a loop started while another runs runs on its caller's thread
        // alone, and OpenCV's calls take the loop even when they keep to one
        // thread), so a read-back beside a render would slow the render more
        // than it saves.
        Bitmap8 pixels = outputs.filled ? std::move(outputs.readBack) : renderer.pixels(image, scopeReadBackSide);
        return [this, pixels = std::move(pixels), id] {
            ScopeSet scopes = computeScopes(pixels);
            runOn(this, [this, id, scopes = std::move(scopes)]() mutable {
                if (currentID_ == id) setScopes(std::move(scopes));
            });
        };
    });
}

void AppModel::renderBefore() {
    const PhotoRef photo = current();
    if (!source_ || !photo) return;
    EditRecipe recipe;
    if (compareVersion_) {
        recipe = compareVersion_->recipe;
    } else {
        recipe.crop = recipe_.crop;
    }
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, recipe = std::move(recipe), source = source_, id = photo->id,
                     left = currentLeft_] {
        if (*left) return; // it would be dropped on landing
        BitmapRef bitmap = displayBitmap(renderer, renderer.process(recipe, source, nullptr, 33));
        runOn(this, [this, id, bitmap = std::move(bitmap)]() mutable {
            if (currentID_ == id) setBefore(std::move(bitmap));
        });
    });
}

void AppModel::renderLookThumbs() {
    const PhotoRef photo = current();
    if (!thumbSource_ || !photo) return;
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, looks = allLooks(), recipe = recipe_, masks = photo->masks,
                                  source = thumbSource_, id = photo->id, left = currentLeft_] {
        if (*left) return; // they would be dropped on landing
        std::map<Uuid, BitmapRef> thumbs;
        for (const Look& look : looks)
            if (BitmapRef bitmap = displayBitmap(renderer, renderer.process(look.apply(recipe, 100), source,
                                                                            masks.get(), 17)))
                thumbs[look.id] = std::move(bitmap);
        runOn(this, [this, id, thumbs = std::move(thumbs)]() mutable {
            if (currentID_ == id) setLookThumbs(std::move(thumbs));
        });
    });
}

void AppModel::renderThumbnail(const PhotoRef& photo, EditRecipe recipe) {
    thumbnails_->request(photo, std::move(recipe));
}

void AppModel::renderThumbnails(const std::vector<PhotoRef>& photos) { thumbnails_->requestAll(photos); }

void AppModel::showThumbnails(const std::vector<PhotoRef>& onScreen) { thumbnails_->show(onScreen); }

} // namespace kesto::ui
