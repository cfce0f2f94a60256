#pragma once

// Everything about when the library's thumbnails are made and where they go:
// the requests waiting (a newer recipe brings a waiting one up to date), the
// urgent ones of rows on screen (dropped when their row leaves first), the
// holds that keep the workers off the cores while the user waits for
// something else, the memory bound of the thumbnails kept, and landing the
// results on their photos. The model asks; this decides; the pool runs.
//
// Main thread only, apart from what the jobs do on the pool's workers (they
// read their own request and the disk cache, and write nothing the main
// thread reads except through their landing).

#include "KestoUI/model/ModelTypes.h"
#include "KestoUI/model/Photo.h"
#include "KestoUI/model/ThumbnailCache.h"
#include "KestoUI/model/ThumbnailPool.h"

#include "KestoCore/recipe/EditRecipe.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kesto {
class Renderer;
}

namespace kesto::ui {

class ThumbnailScheduler {
public:
    // A token that counts the model's pending work while it lives. One is
    // held while any thumbnail is on its way, not one each.
    using WorkToken = std::function<std::shared_ptr<void>()>;

    ThumbnailScheduler(Renderer& renderer, WorkToken workToken, int workers, int ahead);
    // Jobs not started are dropped; running ones finish and land nothing.
    ~ThumbnailScheduler();
    ThumbnailScheduler(const ThumbnailScheduler&) = delete;
    ThumbnailScheduler& operator=(const ThumbnailScheduler&) = delete;

    static constexpr int side = 360;
    // Thumbnails kept in memory beside those on screen: a few screens of
    // rows either way (about 280 thumbnails of 360 × 240).
    static constexpr size_t memoryBudget = 96u << 20;

    // One thumbnail of the photo with this recipe, landing on the photo
    // whatever is current by then. A photo on screen goes ahead of the rest.
    void request(const PhotoRef& photo, EditRecipe recipe);
    // Each photo's with its present recipe, in order. Handed over in steps
    // between which the event loop comes round.
    void requestAll(std::vector<PhotoRef> photos);
    // The photos shown and those just around them: their thumbnails stay in
    // memory, and those missing are asked for ahead of every other.
    void show(const std::vector<PhotoRef>& onScreen);

    // While the current photo loads only the thumbnails on screen start;
    // let go once it shows, fails, or another becomes current.
    void holdForCurrent();
    void releaseForCurrent();
    // No thumbnail in order starts while the token lives; those on screen
    // still do.
    std::shared_ptr<void> pauseInOrder();

    size_t memoryBytes() const { return bytes_; }
    void setMemoryBudget(size_t bytes) { budget_ = bytes; }
    const std::shared_ptr<ThumbnailCache>& cache() const { return cache_; }
    void setCache(std::shared_ptr<ThumbnailCache> cache) { cache_ = std::move(cache); }

private:
    // A thumbnail asked for. Waiting in order it can still be brought up to
    // date (a newer recipe for the same photo) instead of made twice.
    struct Request {
        std::weak_ptr<Photo> photo;
        // As text: copying a path copies its parts too, thousands of times
        // on the main thread for a large import.
        std::string url;
        std::mutex lock; // guards the three below: the main thread updates, a worker takes
        EditRecipe recipe;
        MasksRef masks;
        bool started = false;
        uint64_t generation = 0; // the photo's thumbnailAsked when made or brought up to date
    };
    // What a worker made of a request.
    struct Made {
        BitmapRef bitmap;
        Size fullSize;
        bool made = false;
        std::optional<std::string> failure;
        // A RAW file's camera preview, standing in while it develops.
        BitmapRef placeholder;
    };
    // On a worker: the disk cache, else (`placeholder`) a RAW file's camera
    // preview, else a decode and a render.
    static Made make(Renderer& renderer, ThumbnailCache* cache, const std::string& url, const EditRecipe& recipe,
                     const MasksRef& masks, bool bringIn, bool placeholder);

    // The job of a request, or none when a waiting one of the photo was
    // brought up to date instead.
    ThumbnailPool::Job job(const PhotoRef& photo, EditRecipe recipe, bool urgent);
    // The request's work on a worker; with `placeholder`, a RAW file's
    // camera preview first, whose landing shows it and submits the
    // development.
    ThumbnailPool::Job work(const std::shared_ptr<Request>& request, std::shared_ptr<std::atomic<bool>> wanted,
                            bool placeholder);
    void landPlaceholder(const std::shared_ptr<Request>& request, const std::shared_ptr<std::atomic<bool>>& wanted,
                         const BitmapRef& shown);
    void landMade(const std::shared_ptr<Request>& request, const std::shared_ptr<std::atomic<bool>>& wanted,
                  Made made);
    void handOver(std::shared_ptr<const std::vector<PhotoRef>> photos, size_t from);
    // Each job and each step of a hand-over counts until it has landed;
    // the model counts one piece of pending work while any does.
    void began();
    void ended();
    void land();
    void keep(const PhotoRef& photo);
    void forget(const Photo* photo);
    bool hasRoom() const;

    Renderer& renderer_;
    const WorkToken workToken_;
    std::shared_ptr<ThumbnailCache> cache_;
    // Posted landings and steps go through it; they are dropped with it.
    std::unique_ptr<QObject> context_;
    std::unordered_map<const Photo*, std::weak_ptr<Request>> waiting_;
    std::unordered_set<const Photo*> onScreen_;
    // Urgent requests of photos on screen not landed yet, by photo.
    std::unordered_map<const Photo*, std::shared_ptr<std::atomic<bool>>> urgentWanted_;
    // Thumbnails in memory, least recently landed first, with their bytes.
    struct Kept {
        std::weak_ptr<Photo> photo;
        const Photo* key = nullptr;
        size_t bytes = 0;
    };
    std::list<Kept> order_;
    std::unordered_map<const Photo*, std::list<Kept>::iterator> kept_;
    size_t bytes_ = 0;
    size_t budget_ = memoryBudget;
    // Read by the workers: whether a thumbnail found in the disk cache is
    // worth bringing into memory before anyone asks for it.
    std::shared_ptr<std::atomic<bool>> room_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<void> currentHold_;
    int outstanding_ = 0;
    std::shared_ptr<void> busy_;
    // Last: its workers use everything above, so it goes first.
    std::unique_ptr<ThumbnailPool> pool_;
};

} // namespace kesto::ui
