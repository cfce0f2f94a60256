#pragma once

// One library photo with its edit state, and the stored form of the library.
//
// A Photo lives on the main thread only: views read it and connect to its
// change signals, the model changes it. Background work receives copies of
// what it needs (url, recipe, a masks snapshot) and hands results back to the
// main thread, so nothing here is locked.

#include "KestoUI/model/ModelTypes.h"

#include "KestoCore/base/Geometry.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <QObject>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesto::ui {

// The analysis of a photo, immutable once published: the model swaps the
// whole snapshot, so a job that holds one never sees it change.
using MasksRef = std::shared_ptr<const PhotoMasks>;

class Photo : public QObject {
    Q_OBJECT
public:
    // A fresh random id; isRAW from the file extension alone.
    Photo(std::filesystem::path url, EditRecipe recipe);
    // With an id drawn beforehand (Uuid::random(count) for a whole import).
    Photo(Uuid id, std::filesystem::path url, EditRecipe recipe);

    const Uuid id;
    const std::filesystem::path url;
    const bool isRAW;

    // ---- published: each assignment emits its signal
    const BitmapRef& thumbnail() const { return thumbnail_; }
    void setThumbnail(BitmapRef thumbnail);
    // Lets the thumbnail go without a signal: it left the memory cache while
    // off screen, and whoever shows the photo again asks for it anew.
    void releaseThumbnail() { thumbnail_.reset(); }
    const EditRecipe& recipe() const { return recipe_; }
    void setRecipe(EditRecipe recipe);
    bool hdr() const { return hdr_; }
    void setHdr(bool hdr);
    int rating() const { return rating_; }
    void setRating(int rating);
    // Rating and flag without a signal, for a photo no one has seen yet
    // (made off the main thread while the library is read).
    void setMarks(int rating, int flag);
    // 1 pick, 0 none, -1 reject.
    int flag() const { return flag_; }
    void setFlag(int flag);
    // Why the file cannot be shown (an English reason, "the file is
    // damaged"), or none while it decodes or has decoded.
    const std::optional<std::string>& failure() const { return failure_; }
    void setFailure(std::optional<std::string> failure);

    // ---- plain
    // None until analysed.
    MasksRef masks;
    // True once this run's analysis has finished, even when it found nothing.
    bool analyzed = false;
    // Oldest first; the last element is the top of the stack.
    std::vector<EditRecipe> undo;
    std::vector<EditRecipe> redo;
    // Full pixel size of the file, 0 × 0 until a decode succeeds.
    Size pixelSize;
    // A thumbnail of the present recipe has been made in this run (it may
    // since have left memory for the disk cache). Plain: set on landing.
    bool thumbnailMade = false;
    // The newest thumbnail request of the photo and the request whose result
    // is shown: a result older than the one shown never replaces it.
    uint64_t thumbnailAsked = 0;
    uint64_t thumbnailShown = 0;
    // The stored bookmark bytes (none are made on this platform, but one read
    // from the library file is kept byte for byte).
    std::optional<std::string> bookmark;

    // Set (once a run) by the loading job that starts analysing the photo, on
    // the background queue; a later loading job of the photo then leaves the
    // analysis to it. A job of a photo no longer current never claims it, so
    // a photo passed while browsing is analysed when it is current again.
    const std::shared_ptr<std::atomic<bool>> analysisClaimed = std::make_shared<std::atomic<bool>>(false);

signals:
    void thumbnailChanged();
    void recipeChanged();
    void hdrChanged();
    void ratingChanged();
    void flagChanged();
    void failureChanged();

private:
    BitmapRef thumbnail_;
    EditRecipe recipe_;
    bool hdr_ = false;
    int rating_ = 0;
    int flag_ = 0;
    std::optional<std::string> failure_;
};

using PhotoRef = std::shared_ptr<Photo>;

// Every photo's shown changes (thumbnail, recipe, rating, flag, failure) in
// one place, for a view of the whole library: one connection rather than
// several to each of 100,000 photos, which took the window a noticeable
// moment whenever the library changed. Main thread, like the photos.
class PhotoChanges : public QObject {
    Q_OBJECT
public:
    static PhotoChanges& shared();

    // While one is alive, changes of single photos are not announced one by
    // one: a change of thousands at once (a rating of 20,000 selected photos)
    // is announced once, by manyChanged() when the last one goes, so that a
    // view lays the library out once rather than once a photo.
    class Quiet {
    public:
        Quiet();
        ~Quiet();
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;
    };
    static bool quiet() { return quietDepth_ > 0; }

signals:
    // `listing`: the change can let the photo through a filter or keep it
    // out (recipe, rating, flag).
    void changed(kesto::ui::Photo* photo, bool listing);
    // Any photo may have changed in any shown way.
    void manyChanged();

private:
    static inline int quietDepth_ = 0;
};

// Whether the filter lets the photo through.
bool passes(LibraryFilter filter, const Photo& photo);

} // namespace kesto::ui
