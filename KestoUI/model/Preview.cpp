// The four render requests: the preview through the latest-wins slot, the
// before image and the look thumbnails on the background queue, the library
// thumbnails on the thumbnail workers (several at once, landing in the order
// asked). Every job works on copies taken here on the main thread.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"
#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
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
    // A photo on screen is brought up to date ahead of the rest.
    const bool urgent = photo && onScreen_.count(photo.get());
    if (ThumbnailPool::Job job = thumbnailJob(photo, std::move(recipe), urgent)) {
        if (urgent) {
            // A new recipe's thumbnail is made even when its row leaves the
            // screen before it starts: the one in memory is out of date.
            urgentWanted_.erase(photo.get());
            thumbnails_->submitUrgent(std::move(job));
        } else {
            thumbnails_->submit(std::move(job));
        }
    }
}

void AppModel::renderThumbnails(const std::vector<PhotoRef>& photos) {
    // Handed over in one go: a few thousand lock round trips and wake-ups
    // were a good part of an import's time on the main thread.
    thumbnails_->submit(thumbnailJobs(photos));
}

std::vector<ThumbnailPool::Job> AppModel::thumbnailJobs(const std::vector<PhotoRef>& photos) {
    std::vector<ThumbnailPool::Job> jobs;
    jobs.reserve(photos.size());
    for (const PhotoRef& photo : photos)
        if (ThumbnailPool::Job job = thumbnailJob(photo, photo->recipe())) jobs.push_back(std::move(job));
    return jobs;
}

void AppModel::showThumbnails(const std::vector<PhotoRef>& onScreen) {
    std::unordered_set<const Photo*> next;
    next.reserve(onScreen.size());
    for (const PhotoRef& photo : onScreen)
        if (photo) next.insert(photo.get());
    // Rows that left the screen before their thumbnail was started need it
    // no more.
    for (auto it = urgentWanted_.begin(); it != urgentWanted_.end();) {
        if (next.count(it->first)) {
            ++it;
            continue;
        }
        it->second->store(false);
        it = urgentWanted_.erase(it);
    }
    onScreen_ = std::move(next);
    for (const PhotoRef& photo : onScreen) {
        // A camera preview standing in (no thumbnail made yet) is replaced.
        if (!photo || (photo->thumbnail() && photo->thumbnailMade) || photo->failure() ||
            urgentWanted_.count(photo.get()))
            continue;
        if (ThumbnailPool::Job job = thumbnailJob(photo, photo->recipe(), true))
            thumbnails_->submitUrgent(std::move(job));
    }
}

void AppModel::holdThumbnail(const PhotoRef& photo) {
    const size_t bytes = photo->thumbnail() ? photo->thumbnail()->data.size() : 0;
    forgetThumbnail(photo.get());
    thumbnailOrder_.push_back({photo, photo.get(), bytes});
    thumbnailHeld_[photo.get()] = std::prev(thumbnailOrder_.end());
    thumbnailBytes_ += bytes;
    // The oldest off screen go first; those on screen stay whatever they
    // cost (a screenful is bounded by the screen).
    for (auto it = thumbnailOrder_.begin(); thumbnailBytes_ > thumbnailBudget_ && it != thumbnailOrder_.end();) {
        const PhotoRef held = it->photo.lock();
        if (held && onScreen_.count(held.get())) {
            ++it;
            continue;
        }
        if (held) held->releaseThumbnail();
        thumbnailBytes_ -= it->bytes;
        if (const auto at = thumbnailHeld_.find(it->key); at != thumbnailHeld_.end() && at->second == it)
            thumbnailHeld_.erase(at);
        it = thumbnailOrder_.erase(it);
    }
    thumbnailRoom_ = hasThumbnailRoom();
}

bool AppModel::hasThumbnailRoom() const {
    // Room means a thumbnail can come into memory without pushing another
    // out. Once the budget has been reached, the trim above leaves it just
    // under: a bare comparison would call that room again, and every
    // thumbnail of a relaunch would be decoded only to push the previous
    // one out. An eighth of the budget kept free ends that.
    return thumbnailBytes_ + thumbnailBudget_ / 8 < thumbnailBudget_;
}

void AppModel::forgetThumbnail(const Photo* photo) {
    const auto it = thumbnailHeld_.find(photo);
    if (it == thumbnailHeld_.end()) return;
    thumbnailBytes_ -= it->second->bytes;
    thumbnailOrder_.erase(it->second);
    thumbnailHeld_.erase(it);
    thumbnailRoom_ = hasThumbnailRoom();
}

ThumbnailPool::Job AppModel::thumbnailJob(const PhotoRef& photo, EditRecipe recipe, bool urgent) {
    if (!photo) return {};
    // The masks are taken now: the analysis may replace them on the main
    // thread while the job runs. A request still waiting for the same photo
    // is brought up to date instead of queued twice.
    if (!urgent)
        if (const auto it = thumbnailWaiting_.find(photo.get()); it != thumbnailWaiting_.end())
            if (const auto waiting = it->second.lock(); waiting && waiting->photo.lock() == photo) {
                std::lock_guard held(waiting->lock);
                if (!waiting->started) {
                    waiting->recipe = std::move(recipe);
                    waiting->masks = photo->masks;
                    waiting->generation = ++photo->thumbnailAsked;
                    return {};
                }
            }
    auto request = std::make_shared<ThumbnailRequest>();
    request->photo = photo;
    request->url = photo->url.native();
    request->recipe = std::move(recipe);
    request->masks = photo->masks;
    request->generation = ++photo->thumbnailAsked;
    std::shared_ptr<std::atomic<bool>> wanted;
    if (urgent) {
        wanted = std::make_shared<std::atomic<bool>>(true);
        if (const auto it = urgentWanted_.find(photo.get()); it != urgentWanted_.end()) it->second->store(false);
        urgentWanted_[photo.get()] = wanted;
    } else {
        thumbnailWaiting_[photo.get()] = request;
    }
    // A RAW file's camera preview stands in while it develops, where nothing
    // has been shown yet.
    return thumbnailWork(request, wanted, photo->isRAW && !photo->thumbnail() && !photo->thumbnailMade);
}

ThumbnailPool::Job AppModel::thumbnailWork(const std::shared_ptr<ThumbnailRequest>& request,
                                           std::shared_ptr<std::atomic<bool>> wanted, bool placeholder) {
    Renderer& renderer = service_->renderer();
    return [this, &renderer, request, wanted, placeholder, cache = thumbnailCache_,
            token = workToken()]() -> ThumbnailPool::Landing {
        EditRecipe recipe;
        MasksRef masks;
        {
            std::lock_guard held(request->lock);
            request->started = true;
            recipe = std::move(request->recipe);
            masks = std::move(request->masks);
        }
        // A row that scrolled away before its turn.
        if (wanted && !wanted->load()) return [this, request, wanted, token] { landUnwanted(request, wanted); };
        BitmapRef bitmap;
        Size full;
        bool made = false;
        std::optional<std::string> failure;
        if (!request->photo.expired()) {
            const std::filesystem::path url(request->url);
            // The disk cache first: a photo whose file and recipe are as they
            // were when its thumbnail was made is not read at all.
            const std::optional<std::string> key = cache ? ThumbnailCache::key(url, recipe) : std::nullopt;
            if (key) {
                // One made with the analysis serves a request without it too;
                // not the other way round.
                const bool needAnalysis = masks != nullptr;
                if (wanted || thumbnailRoom_.load()) {
                    if (auto entry = cache->read(*key, needAnalysis)) {
                        bitmap = std::make_shared<const Bitmap8>(std::move(entry->bitmap));
                        full = entry->fullSize;
                        made = true;
                    }
                } else if (const auto size = cache->peek(*key, needAnalysis)) {
                    full = *size;
                    made = true;
                }
            }
            // The camera's preview of an unedited photo (one of an edited
            // photo would show what the edit changes) lands at once; the
            // development follows as a job of its own, so a screenful of
            // previews comes before the first development.
            if (!made && placeholder && (wanted || thumbnailRoom_.load()) && recipe == EditRecipe())
                if (const Image preview = SourceImage::cameraPreview(url, thumbnailSide); !preview.empty())
                    if (BitmapRef shown = displayBitmap(renderer, preview)) {
                        std::lock_guard held(request->lock);
                        request->recipe = std::move(recipe);
                        request->masks = std::move(masks);
                        return [this, request, wanted, shown = std::move(shown), token] {
                            landPlaceholder(request, wanted, shown);
                        };
                    }
            if (!made) {
                // Each worker runs its own render on one core: the thumbnails
                // side by side use the machine better than one at a time
                // spread over it, and the preview keeps the engine's parallel
                // loops. Its decode waits for memory behind the current
                // photo's.
                const SerialLoops serial;
                const codecs::BackgroundDecodes background;
                try {
                    auto source = std::make_shared<SourceImage>(url, thumbnailSide);
                    bitmap = displayBitmap(renderer, renderer.process(recipe, source, masks.get(), 17));
                    full = source->fullSize();
                    made = bitmap != nullptr;
                    // A RAW file whose header reads but whose sensor data
                    // does not develops to nothing.
                    if (!bitmap) failure = DecodeFailure::noPicture;
                } catch (...) {
                    // The photo keeps the thumbnail it had, and is marked.
                    failure = openFailureReason(url, std::current_exception());
                }
                // Where the cache cannot be written, the thumbnail is only
                // made again next time.
                if (bitmap && key) cache->write(*key, {*bitmap, full, masks != nullptr});
            }
        }
        return [this, request, wanted, bitmap = std::move(bitmap), full, made, failure, token]() mutable {
            if (const auto it = thumbnailWaiting_.find(request->photo.lock().get());
                it != thumbnailWaiting_.end() && it->second.lock() == request)
                thumbnailWaiting_.erase(it);
            const PhotoRef photo = request->photo.lock();
            if (wanted)
                if (const auto it = urgentWanted_.find(photo.get()); it != urgentWanted_.end() && it->second == wanted)
                    urgentWanted_.erase(it);
            if (!photo) return;
            // A result older than the one shown (a newer recipe's thumbnail
            // landed first, out of order) changes nothing.
            if (request->generation < photo->thumbnailShown) return;
            if (made) {
                photo->thumbnailShown = request->generation;
                photo->thumbnailMade = true;
                photo->pixelSize = full;
                if (bitmap) {
                    photo->setThumbnail(std::move(bitmap));
                    holdThumbnail(photo);
                }
            }
            if (photo->failure() != failure) photo->setFailure(failure);
        };
    };
}

void AppModel::landPlaceholder(const std::shared_ptr<ThumbnailRequest>& request,
                               const std::shared_ptr<std::atomic<bool>>& wanted, const BitmapRef& shown) {
    const PhotoRef photo = request->photo.lock();
    if (!photo) return;
    // Nothing newer has landed: a rendered thumbnail is never covered.
    if (!photo->thumbnailMade && !photo->thumbnail() && request->generation >= photo->thumbnailShown) {
        photo->setThumbnail(shown);
        holdThumbnail(photo);
    }
    ThumbnailPool::Job develop = thumbnailWork(request, wanted, false);
    if (wanted) thumbnails_->submitUrgent(std::move(develop));
    else thumbnails_->submit(std::move(develop));
}

void AppModel::landUnwanted(const std::shared_ptr<ThumbnailRequest>& request,
                            const std::shared_ptr<std::atomic<bool>>& wanted) {
    const PhotoRef photo = request->photo.lock();
    if (const auto it = urgentWanted_.find(photo.get()); it != urgentWanted_.end() && it->second == wanted)
        urgentWanted_.erase(it);
}

void AppModel::landThumbnails() {
    // A few milliseconds of landings at a time; the rest after the event
    // loop has come round.
    if (thumbnails_ && thumbnails_->land(std::chrono::milliseconds(6))) runOn(this, [this] { landThumbnails(); });
}

} // namespace kesto::ui
