// Crop and straighten operations on the current recipe.

#include "KestoUI/model/AppModel.h"

#include "KestoCore/analysis/AutoEnhance.h"
#include "KestoCore/recipe/Localized.h"
#include "KestoCore/render/Framing.h"

#include <cmath>
#include <utility>

namespace kesto::ui {

namespace {

// This value doubles as the mark of an untouched crop: dropUntouchedCrop compares against it, so
// changing it here changes which crops are removed on leaving crop mode.
CropSpec fullFrame() { return CropSpec(0, 0, 1, 1, 0, CropAspect::original); }

const Rect unitSquare{0, 0, 1, 1};

// Halves away from zero, as the sliders round.
double roundAway(double v) { return std::round(v); }

} // namespace

// Without a loaded source a 3:2 frame stands in, so ratio arithmetic still has nonzero sides to
// divide by.
Size AppModel::geometrySize() const { return source_ ? source_->size() : Size{3, 2}; }

void AppModel::store(EditRecipe recipe) {
    if (!(recipe == recipe_)) setRecipe(std::move(recipe));
}

void AppModel::storeCrop(const std::optional<CropSpec>& crop) {
    EditRecipe changed = recipe_;
    changed.crop = crop;
    store(std::move(changed));
}

void AppModel::enterCropMode() {
    if (!current()) return;
    setCompare(CompareMode::off);
    if (!recipe_.crop) {
        const PhotoRef photo = current();
        // The stacks must be copied before storeCrop, whose commit pushes an undo step and clears
        // the redo steps. A photo that already has a crop gets no snapshot.
        cropEntry_ = CropEntry{photo->id, recipe_, photo->undo, photo->redo};
        startOwnUndoStep();
        storeCrop(fullFrame());
    }
    setCropMode(true);
    render();
}

void AppModel::exitCropMode() {
    // Crop mode goes off first. While it is on, commit skips renderBefore for crop changes, so the
    // before picture is brought up to date at the end here.
    setCropMode(false);
    dropUntouchedCrop();
    render();
    renderBefore();
}

void AppModel::dropUntouchedCrop() {
    // The snapshot is taken out even when the crop turns out to be changed, so a later exit can't
    // restore stale stacks.
    std::optional<CropEntry> entry = std::exchange(cropEntry_, std::nullopt);
    if (!recipe_.crop || !(*recipe_.crop == fullFrame())) return;
    EditRecipe uncropped = recipe_;
    uncropped.crop.reset();
    const PhotoRef photo = current();
    // Looking at the crop without changing it is no edit: the step that
    // entering made is taken back, with the redo steps it cleared.
    if (entry && photo && photo->id == entry->photo && uncropped == entry->recipe &&
        photo->undo.size() <= entry->undo.size() + 1) {
        // Reached when at most one step was added since entering: with 4 undo steps then, 5 now
        // still passes, while 6 goes to the else branch and removes the crop as an ordinary edit.
        photo->undo = std::move(entry->undo);
        photo->redo = std::move(entry->redo);
        // Going through commit would push a new step and clear the redo steps just restored, so
        // the photo's recipe and the save are handled by hand.
        assignWithoutCommit(uncropped);
        photo->setRecipe(std::move(uncropped));
        startOwnUndoStep();
        scheduleSave(photo);
    } else {
        storeCrop(std::nullopt);
    }
}

// In crop mode the crop becomes the full frame instead of vanishing, because setCropRect and
// dragCropCorner do nothing without one.
void AppModel::resetCrop() {
    startOwnUndoStep();
    storeCrop(cropMode_ ? std::optional<CropSpec>(fullFrame()) : std::nullopt);
    if (!cropMode_) renderBefore();
}

// Takes fractions of the frame and accepts negative extents: x 0.8 with width -0.3 becomes x 0.5,
// width 0.3. A refused rectangle is dropped, not clipped, so the last accepted crop stays.
void AppModel::setCropRect(double x, double y, double width, double height) {
    if (!recipe_.crop) return;
    const Rect r{std::min(x, x + width), std::min(y, y + height), std::abs(width), std::abs(height)};
    // Written as negated comparisons so that a NaN extent is refused too.
    if (!(r.width > 0.02) || !(r.height > 0.02)) return;
    if (!Framing::isInside(r, recipe_.crop->angle, geometrySize())) return;
    CropSpec crop = *recipe_.crop;
    crop.x = r.x;
    crop.y = r.y;
    crop.w = r.width;
    crop.h = r.height;
    storeCrop(crop);
}

void AppModel::dragCropCorner(Point anchor, Point to) {
    if (!recipe_.crop) return;
    const double dw = std::abs(to.x - anchor.x), dh = std::abs(to.y - anchor.y);
    const Size size = geometrySize();
    double w = dw, h = dh;
    if (const auto r = ratio(recipe_.crop->aspect, size)) {
        // The ratio is in pixels but the crop in fractions, so k is the wanted width over height
        // in fractions. A square on 6000x4000 gives 4000/6000, about 0.667.
        double k;
        if (!source_)
            k = *r * 2.0 / 3.0;
        else if (size.width >= 1)
            k = *r * size.height / size.width;
        else
            k = *r * size.height;
        // Picks the largest shape of that ratio inside the dragged box. With k 0.667, a drag of
        // 0.3 by 0.6 keeps the width and gets height 0.45; 0.6 by 0.3 keeps the height and gets
        // width 0.2.
        if (k >= dw / std::max(dh, 1e-6)) {
            w = dw;
            h = dw / k;
        } else {
            w = k * dh;
            h = dh;
        }
    }
    // The floor lies above the 0.02 that setCropRect refuses, so a tiny drag still gives a crop.
    w = std::max(w, 0.04);
    h = std::max(h, 0.04);
    // The anchor corner stays put: dragging left from 0.8 with width 0.2 gives x 0.6, so the right
    // edge remains at 0.8.
    const double x = to.x < anchor.x ? anchor.x - w : anchor.x;
    const double y = to.y < anchor.y ? anchor.y - h : anchor.y;
    setCropRect(x, y, w, h);
}

void AppModel::setCropAspect(CropAspect aspect) {
    if (!cropMode_) enterCropMode();
    if (!recipe_.crop) return;
    CropSpec crop = *recipe_.crop;
    const Size size = geometrySize();
    // With a ratio, only the centre of the old rectangle carries over; without one the rectangle
    // stays and just the aspect changes.
    if (const auto r = ratio(aspect, size)) {
        const Point centre{crop.x + crop.w / 2, crop.y + crop.h / 2};
        const Rect grown = Framing::rect(*r, centre, size, unitSquare);
        const Rect fitted = Framing::fit(grown, crop.angle, size);
        crop.x = fitted.x;
        crop.y = fitted.y;
        crop.w = fitted.width;
        crop.h = fitted.height;
    }
    crop.aspect = aspect;
    startOwnUndoStep();
    storeCrop(crop);
}

// Starts no undo step of its own, so a run of slider changes merges while the gaps stay within the
// merge window.
void AppModel::setStraightenAngle(double degrees) {
    if (!cropMode_) enterCropMode();
    if (!recipe_.crop) return;
    CropSpec crop = *recipe_.crop;
    // Kept to tenths of a degree: 1.26 becomes 1.3 and -0.25 becomes -0.3.
    const double angle = roundAway(degrees * 10) / 10;
    const Size size = geometrySize();
    const Point centre{crop.x + crop.w / 2, crop.y + crop.h / 2};
    double r;
    if (const auto aspectRatio = ratio(crop.aspect, size))
        r = *aspectRatio;
    else
        r = (crop.w * size.width) / std::max(crop.h * size.height, 1e-6);
    const Rect fitted = Framing::fit(Framing::rect(r, centre, size, unitSquare), angle, size);
    crop.x = fitted.x;
    crop.y = fitted.y;
    crop.w = fitted.width;
    crop.h = fitted.height;
    crop.angle = angle;
    storeCrop(crop);
}

void AppModel::levelHorizon() {
    const PhotoRef photo = current();
    if (!photo) return;
    if (!photo->masks || !photo->masks->horizonDegrees) {
        setNotes({L("The horizon already looks level (or no horizon was found).")});
        return;
    }
    // The analysis reports the horizon's tilt counter-clockwise positive,
    // and a positive crop angle turns the photo counter-clockwise as well:
    // levelling turns the photo back by the tilt.
    const double straighten = -*photo->masks->horizonDegrees;
    // Needed here because setStraightenAngle would otherwise let the levelling merge into an edit
    // made just before.
    startOwnUndoStep();
    setStraightenAngle(straighten);
    setNotes({LF("Straightened %@° to level the horizon.", AutoEnhance::plainNumber(straighten, 1, true))});
}

// An empty argument leaves that axis as it was. The values live in the crop, so a photo without
// one gets a full-frame crop first, without entering crop mode.
void AppModel::setPerspective(std::optional<double> vertical, std::optional<double> horizontal) {
    if (!recipe_.crop) storeCrop(fullFrame());
    if (!recipe_.crop) return;
    CropSpec crop = *recipe_.crop;
    if (vertical) crop.vertical = roundAway(*vertical);
    if (horizontal) crop.horizontal = roundAway(*horizontal);
    storeCrop(crop);
}

void AppModel::autoFrameFaces() {
    if (!cropMode_) enterCropMode();
    const PhotoRef photo = current();
    if (!recipe_.crop || !photo) return;
    CropSpec crop = *recipe_.crop;
    // Framing needs a definite ratio, so a free crop is framed as original and is stored with that
    // aspect afterwards.
    const CropAspect used = crop.aspect == CropAspect::free ? CropAspect::original : crop.aspect;
    const Size size = geometrySize();
    const double r = ratio(used, size).value_or(1.0);
    std::vector<Rect> faces;
    std::optional<Rect> subject;
    // Without an analysis the framing still runs, with no faces and no subject.
    if (photo->masks) {
        faces = photo->masks->faces;
        subject = photo->masks->subjectBox;
    }
    const Rect framed = Framing::autoFrame(r, faces, subject, crop.angle, size, unitSquare);
    crop.x = framed.x;
    crop.y = framed.y;
    crop.w = framed.width;
    crop.h = framed.height;
    crop.aspect = used;
    startOwnUndoStep();
    storeCrop(crop);
}

} // namespace kesto::ui
