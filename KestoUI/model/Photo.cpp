/*
 * The signalling setters store the value, then emit the photo's own signal, and except for
 * setHdr() also tell the shared PhotoChanges unless a Quiet is alive. The bool sent along is true
 * for recipe, rating and flag, the values passes() reads, and false for thumbnail and failure.
 * setMarks() tells no one.
 */
#include "KestoUI/model/Photo.h"

#include "KestoCore/render/PhotoFormats.h"

namespace kesto::ui {

Photo::Photo(std::filesystem::path url_, EditRecipe recipe) : Photo(Uuid::random(), std::move(url_), std::move(recipe)) {}

// isRAW reads the member url, not the moved-from parameter, which works because url is declared
// before it.
Photo::Photo(Uuid id_, std::filesystem::path url_, EditRecipe recipe)
    : id(id_), url(std::move(url_)), isRAW(PhotoFormats::isRAW(url)), recipe_(std::move(recipe)) {}

PhotoChanges& PhotoChanges::shared() {
    static PhotoChanges* changes = new PhotoChanges;
    return *changes;
}

PhotoChanges::Quiet::Quiet() { ++quietDepth_; }

// Quiets nest: with two alive the depth goes 2, 1, 0, and manyChanged() comes once, at 0, even if
// nothing changed.
PhotoChanges::Quiet::~Quiet() {
    if (--quietDepth_ == 0) emit shared().manyChanged();
}

void Photo::setMarks(int rating, int flag) {
    rating_ = rating;
    flag_ = flag;
}

void Photo::setThumbnail(BitmapRef thumbnail) {
    thumbnail_ = std::move(thumbnail);
    emit thumbnailChanged();
    if (!PhotoChanges::quiet()) emit PhotoChanges::shared().changed(this, false);
}

void Photo::setRecipe(EditRecipe recipe) {
    recipe_ = std::move(recipe);
    emit recipeChanged();
    if (!PhotoChanges::quiet()) emit PhotoChanges::shared().changed(this, true);
}

void Photo::setHdr(bool hdr) {
    hdr_ = hdr;
    emit hdrChanged();
}

void Photo::setRating(int rating) {
    rating_ = rating;
    emit ratingChanged();
    if (!PhotoChanges::quiet()) emit PhotoChanges::shared().changed(this, true);
}

void Photo::setFlag(int flag) {
    flag_ = flag;
    emit flagChanged();
    if (!PhotoChanges::quiet()) emit PhotoChanges::shared().changed(this, true);
}

void Photo::setFailure(std::optional<std::string> failure) {
    failure_ = std::move(failure);
    emit failureChanged();
    if (!PhotoChanges::quiet()) emit PhotoChanges::shared().changed(this, false);
}

bool passes(LibraryFilter filter, const Photo& photo) {
    switch (filter) {
    case LibraryFilter::all: return true;
    case LibraryFilter::picks: return photo.flag() == 1;
    case LibraryFilter::threeStars: return photo.rating() > 2;
    case LibraryFilter::edited: return !photo.recipe().isNeutral();
    // Unmarked photos (0) pass as well as picks (1).
    case LibraryFilter::unrejected: return photo.flag() != -1;
    }
    return true;
}

} // namespace kesto::ui
