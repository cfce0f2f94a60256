#include "KestoUI/model/ThumbnailScheduler.h"

#include "KestoUI/model/MainThread.h"
#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include <QTimer>

#include <chrono>

namespace kesto::ui {

ThumbnailScheduler::ThumbnailScheduler(Renderer& renderer, WorkToken workToken, int workers, int ahead)
    : renderer_(renderer), workToken_(std::move(workToken)), context_(std::make_unique<QObject>()) {
    // One posted landing for whatever finishes until it runs.
    pool_ = std::make_unique<ThumbnailPool>(workers, ahead, [this] { runOn(context_.get(), [this] { land(); }); });
}

ThumbnailScheduler::~ThumbnailScheduler() {
    currentHold_.reset();
    pool_.reset();
    busy_.reset();
}

void ThumbnailScheduler::land() {
    // A few milliseconds of landings at a time; the rest after the event
    // loop has come round.
    if (pool_->land(std::chrono::milliseconds(6))) runOn(context_.get(), [this] { land(); });
}

void ThumbnailScheduler::began() {
    if (outstanding_++ == 0) busy_ = workToken_();
}

void ThumbnailScheduler::ended() {
    if (--outstanding_ == 0) busy_.reset();
}

void ThumbnailScheduler::holdForCurrent() {
    // The rows on screen go on: they are a screenful at most, and the photo
    // may wait a long time for its decode (behind an export, say).
    currentHold_ = pool_->hold(ThumbnailPool::Hold::ordered);
}

void ThumbnailScheduler::releaseForCurrent() { currentHold_.reset(); }

std::shared_ptr<void> ThumbnailScheduler::pauseInOrder() { return pool_->hold(ThumbnailPool::Hold::ordered); }

void ThumbnailScheduler::request(const PhotoRef& photo, EditRecipe recipe) {
    const bool urgent = photo && onScreen_.count(photo.get());
    ThumbnailPool::Job made = job(photo, std::move(recipe), urgent);
    if (!made) return;
    if (urgent) {
        // A new recipe's thumbnail is made even when its row leaves the
        // screen before it starts: the one in memory is out of date.
        urgentWanted_.erase(photo.get());
        pool_->submitUrgent(std::move(made));
    } else {
        pool_->submit(std::move(made));
    }
}

void ThumbnailScheduler::requestAll(std::vector<PhotoRef> photos) {
    if (!photos.empty()) handOver(std::make_shared<const std::vector<PhotoRef>>(std::move(photos)), 0);
}

void ThumbnailScheduler::handOver(std::shared_ptr<const std::vector<PhotoRef>> photos, size_t from) {
    // A thousand at a time (a few milliseconds), each on a timer of its
    // own: a hundred thousand requests made at once held the window for a
    // noticeable moment, and a timer of no delay is a posted call, which
    // ran two steps or more before the window had its turn. The first step
    // waits for a timer too, so that it is not added to the import that
    // asked.
    began();
    QTimer::singleShot(1, context_.get(), [this, photos, from] {
        const size_t next = std::min(photos->size(), from + 1024);
        std::vector<ThumbnailPool::Job> jobs;
        jobs.reserve(next - from);
        for (size_t i = from; i < next; ++i) {
            const PhotoRef& photo = (*photos)[i];
            if (ThumbnailPool::Job made = job(photo, photo->recipe(), false)) jobs.push_back(std::move(made));
        }
        pool_->submit(std::move(jobs));
        if (next < photos->size()) handOver(photos, next);
        ended();
    });
}

void ThumbnailScheduler::show(const std::vector<PhotoRef>& onScreen) {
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
        if (ThumbnailPool::Job made = job(photo, photo->recipe(), true)) pool_->submitUrgent(std::move(made));
    }
}

void ThumbnailScheduler::keep(const PhotoRef& photo) {
    const size_t bytes = photo->thumbnail() ? photo->thumbnail()->data.size() : 0;
    forget(photo.get());
    order_.push_back({photo, photo.get(), bytes});
    kept_[photo.get()] = std::prev(order_.end());
    bytes_ += bytes;
    // The oldest off screen go first; those on screen stay whatever they
    // cost (a screenful is bounded by the screen).
    for (auto it = order_.begin(); bytes_ > budget_ && it != order_.end();) {
        const PhotoRef held = it->photo.lock();
        if (held && onScreen_.count(held.get())) {
            ++it;
            continue;
        }
        if (held) held->releaseThumbnail();
        bytes_ -= it->bytes;
        if (const auto at = kept_.find(it->key); at != kept_.end() && at->second == it) kept_.erase(at);
        it = order_.erase(it);
    }
    room_->store(hasRoom());
}

bool ThumbnailScheduler::hasRoom() const {
    // Room means a thumbnail can come into memory without pushing another
    // out. Once the budget has been reached, the trim above leaves it just
    // under: a bare comparison would call that room again, and every
    // thumbnail of a relaunch would be decoded only to push the previous
    // one out. An eighth of the budget kept free ends that.
    return bytes_ + budget_ / 8 < budget_;
}

void ThumbnailScheduler::forget(const Photo* photo) {
    const auto it = kept_.find(photo);
    if (it == kept_.end()) return;
    bytes_ -= it->second->bytes;
    order_.erase(it->second);
    kept_.erase(it);
    room_->store(hasRoom());
}

ThumbnailScheduler::Made ThumbnailScheduler::make(Renderer& renderer, ThumbnailCache* cache, const std::string& path,
                                                  const EditRecipe& recipe, const MasksRef& masks, bool bringIn,
                                                  bool placeholder) {
    Made result;
    const std::filesystem::path url(path);
    // The disk cache first: a photo whose file and recipe are as they were
    // when its thumbnail was made is not read at all.
    const std::optional<std::string> key = cache ? ThumbnailCache::key(url, recipe) : std::nullopt;
    if (key) {
        // One made with the analysis serves a request without it too; not
        // the other way round.
        const bool needAnalysis = masks != nullptr;
        if (bringIn) {
            if (auto entry = cache->read(*key, needAnalysis)) {
                result.bitmap = std::make_shared<const Bitmap8>(std::move(entry->bitmap));
                result.fullSize = entry->fullSize;
                result.made = true;
                return result;
            }
        } else if (const auto size = cache->peek(*key, needAnalysis)) {
            result.fullSize = *size;
            result.made = true;
            return result;
        }
    }
    // The camera's preview of an unedited photo (one of an edited photo
    // would show what the edit changes) lands at once; the development
    // follows as a job of its own, so a screenful of previews comes before
    // the first development.
    if (placeholder && bringIn && recipe == EditRecipe())
        if (const Image preview = SourceImage::cameraPreview(url, side); !preview.empty())
            if (auto bitmap = renderer.bitmap(preview, BitmapColorSpace::displayP3)) {
                result.placeholder = std::make_shared<const Bitmap8>(std::move(*bitmap));
                return result;
            }
    // Each worker runs its own render on one core: the thumbnails side by
    // side use the machine better than one at a time spread over it, and
    // the preview keeps the engine's parallel loops. Its decode waits for
    // memory behind the current photo's.
    const SerialLoops serial;
    const codecs::BackgroundDecodes background;
    try {
        auto source = std::make_shared<SourceImage>(url, side);
        if (auto bitmap = renderer.bitmap(renderer.process(recipe, source, masks.get(), 17),
                                          BitmapColorSpace::displayP3))
            result.bitmap = std::make_shared<const Bitmap8>(std::move(*bitmap));
        result.fullSize = source->fullSize();
        result.made = result.bitmap != nullptr;
        // A RAW file whose header reads but whose sensor data does not
        // develops to nothing.
        if (!result.bitmap) result.failure = DecodeFailure::noPicture;
    } catch (...) {
        // The photo keeps the thumbnail it had, and is marked.
        result.failure = openFailureReason(url, std::current_exception());
    }
    // Where the cache cannot be written, the thumbnail is only made again
    // next time.
    if (result.bitmap && key) cache->write(*key, {*result.bitmap, result.fullSize, masks != nullptr});
    return result;
}

ThumbnailPool::Job ThumbnailScheduler::job(const PhotoRef& photo, EditRecipe recipe, bool urgent) {
    if (!photo) return {};
    // The masks are taken now: the analysis may replace them on the main
    // thread while the job runs. A request still waiting for the same photo
    // is brought up to date instead of queued twice.
    if (!urgent)
        if (const auto it = waiting_.find(photo.get()); it != waiting_.end())
            if (const auto waiting = it->second.lock(); waiting && waiting->photo.lock() == photo) {
                // Only tried: a worker holding it is starting this very
                // request, and a new one is made instead.
                const std::unique_lock held(waiting->lock, std::try_to_lock);
                if (held.owns_lock() && !waiting->started) {
                    waiting->recipe = std::move(recipe);
                    waiting->masks = photo->masks;
                    waiting->generation = ++photo->thumbnailAsked;
                    return {};
                }
            }
    auto request = std::make_shared<Request>();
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
        waiting_[photo.get()] = request;
    }
    // A RAW file's camera preview stands in while it develops, where nothing
    // has been shown yet.
    return work(request, std::move(wanted), photo->isRAW && !photo->thumbnail() && !photo->thumbnailMade);
}

ThumbnailPool::Job ThumbnailScheduler::work(const std::shared_ptr<Request>& request,
                                            std::shared_ptr<std::atomic<bool>> wanted, bool placeholder) {
    began();
    // Always lands, so that it is counted off.
    return [this, request, wanted, placeholder, cache = cache_, room = room_]() -> ThumbnailPool::Landing {
        EditRecipe recipe;
        MasksRef masks;
        {
            std::lock_guard held(request->lock);
            request->started = true;
            recipe = std::move(request->recipe);
            masks = std::move(request->masks);
        }
        // A row that scrolled away before its turn makes nothing and
        // changes nothing of its photo.
        const auto unwanted = [this, request, wanted] {
            const auto it = urgentWanted_.find(request->photo.lock().get());
            if (it != urgentWanted_.end() && it->second == wanted) urgentWanted_.erase(it);
            ended();
        };
        if (wanted && !wanted->load()) return unwanted;
        try {
            Made made;
            if (!request->photo.expired())
                made = make(renderer_, cache.get(), request->url, recipe, masks, wanted || room->load(), placeholder);
            if (made.placeholder) {
                // The development that follows takes them again.
                {
                    std::lock_guard held(request->lock);
                    request->recipe = std::move(recipe);
                    request->masks = std::move(masks);
                }
                return [this, request, wanted, shown = std::move(made.placeholder)] {
                    landPlaceholder(request, wanted, shown);
                    ended();
                };
            }
            return [this, request, wanted, made = std::move(made)]() mutable {
                landMade(request, wanted, std::move(made));
                ended();
            };
        } catch (...) {
            // Out of memory, say: nothing made, the photo as it was.
            return unwanted;
        }
    };
}

void ThumbnailScheduler::landPlaceholder(const std::shared_ptr<Request>& request,
                                         const std::shared_ptr<std::atomic<bool>>& wanted, const BitmapRef& shown) {
    const PhotoRef photo = request->photo.lock();
    if (!photo) return;
    // Nothing newer has landed: a rendered thumbnail is never covered.
    if (!photo->thumbnailMade && !photo->thumbnail() && request->generation >= photo->thumbnailShown) {
        photo->setThumbnail(shown);
        keep(photo);
    }
    ThumbnailPool::Job develop = work(request, wanted, false);
    if (wanted)
        pool_->submitUrgent(std::move(develop));
    else
        pool_->submit(std::move(develop));
}

void ThumbnailScheduler::landMade(const std::shared_ptr<Request>& request,
                                  const std::shared_ptr<std::atomic<bool>>& wanted, Made made) {
    const PhotoRef photo = request->photo.lock();
    if (const auto it = waiting_.find(photo.get()); it != waiting_.end() && it->second.lock() == request)
        waiting_.erase(it);
    if (wanted)
        if (const auto it = urgentWanted_.find(photo.get()); it != urgentWanted_.end() && it->second == wanted)
            urgentWanted_.erase(it);
    if (!photo) return;
    // A result older than the one shown (a newer recipe's thumbnail landed
    // first, out of order) changes nothing.
    if (request->generation < photo->thumbnailShown) return;
    if (made.made) {
        photo->thumbnailShown = request->generation;
        photo->thumbnailMade = true;
        photo->pixelSize = made.fullSize;
        if (made.bitmap) {
            photo->setThumbnail(std::move(made.bitmap));
            keep(photo);
        }
    }
    if (photo->failure() != made.failure) photo->setFailure(made.failure);
}

} // namespace kesto::ui
