// Mask layers, brush strokes and retouch spots of the current recipe.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"

#include "KestoCore/render/Framing.h"
#include "KestoCore/render/RetouchSpots.h"

#include <QtGlobal>

#include <cmath>
#include <map>

namespace kesto::ui {

namespace {

constexpr double sampleSide = 1024;
constexpr double brushPointStep = 0.002;

MaskLayer* layerWithId(EditRecipe& recipe, const Uuid& id) {
    for (MaskLayer& layer : recipe.masks)
        if (layer.id == id) return &layer;
    return nullptr;
}

// The default recipe carrying only the spots: the picture clone sources are
// looked for in, with the spots already placed healed.
Bitmap8 renderSamplePixels(Renderer& renderer, const std::vector<RetouchSpot>& spots,
                           const std::shared_ptr<SourceImage>& source) {
    EditRecipe recipe;
    recipe.spots = spots;
    return renderer.pixels(renderer.process(recipe, source, nullptr, 17), sampleSide);
}

Point autoSourceOn(const Bitmap8& pixels, const RetouchSpot& spot) {
    const cv::Mat mat(pixels.height, pixels.width, CV_8UC4, const_cast<uint8_t*>(pixels.data.data()));
    return Retouch::autoSource({spot.x, spot.y}, spot.r, mat);
}

} // namespace

// Lives on the background queue: its jobs run one at a time in the order they
// were queued, so nothing here is locked. The main thread only holds it, to
// tell whether a result still belongs to the decode on screen.
class RetouchSampler {
public:
    explicit RetouchSampler(std::shared_ptr<SourceImage> source) : source(std::move(source)) {}

    const std::shared_ptr<SourceImage> source;

    // The last render is kept: a click that comes while the prefetch of the
    // same spots is queued or running does not render them again.
    const Bitmap8& pixels(Renderer& renderer, const std::vector<RetouchSpot>& spots) {
        if (!pixels_ || spots_ != spots) {
            pixels_.reset();
            pixels_ = renderSamplePixels(renderer, spots, source);
            spots_ = spots;
        }
        return *pixels_;
    }

    // The source of a new spot, found on the spots placed before it. Earlier
    // spots still carrying the fallback source were queued earlier, so their
    // choice is known here even if it has not landed yet.
    Point choose(Renderer& renderer, const RetouchSpot& spot, std::vector<RetouchSpot> before) {
        for (RetouchSpot& s : before) {
            const auto choice = chosen_.find(s.id);
            if (choice == chosen_.end() || Point{s.sx, s.sy} != choice->second.first) continue;
            s.sx = choice->second.second.x;
            s.sy = choice->second.second.y;
        }
        const Point source = autoSourceOn(pixels(renderer, before), spot);
        chosen_[spot.id] = {Point{spot.sx, spot.sy}, source};
        return source;
    }

private:
    std::vector<RetouchSpot> spots_;
    std::optional<Bitmap8> pixels_;
    // Spot id to (fallback source, chosen source).
    std::map<Uuid, std::pair<Point, Point>> chosen_;
};

Point AppModel::toFull(Point display) const { return Framing::displayToFull(display, recipe_.crop, geometrySize()); }

bool AppModel::canAddMask(MaskKind kind) const {
    const PhotoRef photo = current();
    if (!photo || !photo->analyzed) return false;
    const PhotoMasks* masks = photo->masks.get();
    switch (kind) {
    case MaskKind::subject: return masks && masks->subject;
    case MaskKind::person: return masks && masks->person;
    case MaskKind::background: return masks && (masks->subject || masks->person);
    case MaskKind::sky: return masks && masks->hasSky();
    case MaskKind::radial:
    case MaskKind::linear:
    case MaskKind::brush: return true;
    }
    return false;
}

void AppModel::addMask(MaskKind kind) {
    MaskLayer layer(kind);
    switch (kind) {
    case MaskKind::subject:
    case MaskKind::person: layer.exposure = 0.25; break;
    case MaskKind::background:
        layer.exposure = -0.35;
        layer.saturation = -15;
        break;
    case MaskKind::sky:
        layer.exposure = -0.3;
        layer.saturation = 10;
        layer.richness = 15;
        break;
    case MaskKind::radial: {
        const Size size = geometrySize();
        layer.exposure = 0.35;
        layer.feather = 55;
        layer.rx = 0.22;
        layer.ry = std::min(0.22 * size.width / std::max(size.height, 1.0), 0.45);
        break;
    }
    case MaskKind::linear:
        layer.exposure = -0.5;
        layer.saturation = 8;
        break;
    case MaskKind::brush:
        layer.exposure = 0.3;
        layer.feather = 12;
        break;
    }
    setRetouchMode(false);
    startOwnUndoStep();
    setOverlayMask(layer.id);
    EditRecipe changed = recipe_;
    changed.masks.push_back(std::move(layer));
    store(std::move(changed));
}

void AppModel::beginBrushStroke(const Uuid& layerId, bool erase, Point at) {
    const Point p = toFull(at);
    startOwnUndoStep();
    EditRecipe changed = recipe_;
    if (MaskLayer* layer = layerWithId(changed, layerId))
        layer->strokes.emplace_back(std::vector<CurvePoint>{CurvePoint(p.x, p.y)}, layer->brushSize,
                                    layer->brushFlow, erase);
    store(std::move(changed));
}

void AppModel::continueBrushStroke(const Uuid& layerId, Point to) {
    const Point p = toFull(to);
    EditRecipe changed = recipe_;
    MaskLayer* layer = layerWithId(changed, layerId);
    if (!layer || layer->strokes.empty()) return;
    BrushStroke& stroke = layer->strokes.back();
    if (!stroke.points.empty()) {
        const CurvePoint& last = stroke.points.back();
        if (std::hypot(p.x - last.x, p.y - last.y) < brushPointStep) return;
    }
    stroke.points.emplace_back(p.x, p.y);
    store(std::move(changed));
}

void AppModel::clearBrushStrokes(const Uuid& layerId) {
    startOwnUndoStep();
    EditRecipe changed = recipe_;
    if (MaskLayer* layer = layerWithId(changed, layerId)) layer->strokes.clear();
    store(std::move(changed));
}

void AppModel::scaleBrush(double factor) {
    if (retouchMode_) {
        setRetouchRadius(std::min(std::max(retouchRadius_ * factor, 0.004), 0.12));
        return;
    }
    if (!overlayMask_) return;
    EditRecipe changed = recipe_;
    MaskLayer* layer = layerWithId(changed, *overlayMask_);
    if (!layer || layer->kind != MaskKind::brush) return;
    layer->brushSize = std::min(std::max(layer->brushSize * factor, 0.004), 0.25);
    store(std::move(changed));
}

void AppModel::toggleRetouchMode() {
    if (!current()) return;
    if (cropMode_) exitCropMode();
    setRetouchMode(!retouchMode_);
    if (retouchMode_) {
        setOverlayMask(std::nullopt);
        setCompare(CompareMode::off);
        prefetchRetouchPixels();
    }
}

const std::optional<Bitmap8>& AppModel::retouchSamplePixels() const {
    static const std::optional<Bitmap8> none;
    return retouchPixelsSpots_ == recipe_.spots ? retouchPixels : none;
}

std::shared_ptr<RetouchSampler> AppModel::retouchSampler() {
    if (!retouchSampler_ || retouchSampler_->source != source_)
        retouchSampler_ = std::make_shared<RetouchSampler>(source_);
    return retouchSampler_;
}

void AppModel::prefetchRetouchPixels() {
    // While a spot waits for its source the recipe holds its fallback one:
    // pixels rendered now would be stale as soon as it lands.
    if (!source_ || !current() || !retouchMode_ || !retouchPending_.empty()) return;
    if (retouchPixels && retouchPixelsSpots_ == recipe_.spots) return;
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, sampler = retouchSampler(), spots = recipe_.spots] {
        Bitmap8 pixels = sampler->pixels(renderer, spots);
        runOn(this, [this, sampler, spots, pixels = std::move(pixels)]() mutable {
            // Only while it still shows what a new spot would sample.
            if (sampler != retouchSampler_ || spots != recipe_.spots) return;
            retouchPixels = std::move(pixels);
            retouchPixelsSpots_ = std::move(spots);
        });
    });
}

void AppModel::addRetouchSpot(Point at) {
    const Point p = toFull(at);
    if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1) return;
    RetouchSpot spot(p.x, p.y, std::min(p.x + 3 * retouchRadius_, 0.98), p.y, retouchRadius_, retouchHeal_);
    // Choosing on pixels already here is cheap; rendering them is not, and
    // never happens on this thread.
    const std::optional<Bitmap8>& pixels = retouchSamplePixels();
    const bool later = !pixels && source_;
    if (pixels) {
        const Point source = autoSourceOn(*pixels, spot);
        spot.sx = source.x;
        spot.sy = source.y;
    }
    std::vector<RetouchSpot> before = recipe_.spots;
    startOwnUndoStep();
    EditRecipe changed = recipe_;
    changed.spots.push_back(spot);
    store(std::move(changed));
    retouchPixels.reset();
    if (later) chooseRetouchSource(current(), spot, std::move(before));
    prefetchRetouchPixels();
}

void AppModel::chooseRetouchSource(const PhotoRef& photo, const RetouchSpot& spot, std::vector<RetouchSpot> before) {
    if (!photo || !source_) return;
    retouchPending_.insert(spot.id);
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, sampler = retouchSampler(), weak = std::weak_ptr<Photo>(photo), spot,
                     before = std::move(before)] {
        Point chosen{spot.sx, spot.sy};
        try {
            chosen = sampler->choose(renderer, spot, before);
        } catch (const std::exception& e) {
            // The spot keeps its fallback source; it still has to land so
            // that the next ones are not held back.
            qWarning("Orvane: no source chosen for a retouch spot: %s", e.what());
        }
        runOn(this, [this, sampler, weak, spot, chosen] { landRetouchSource(sampler, weak, spot, chosen); });
    });
}

void AppModel::landRetouchSource(const std::shared_ptr<RetouchSampler>& sampler, const std::weak_ptr<Photo>& weak,
                                 const RetouchSpot& spot, Point chosen) {
    if (sampler == retouchSampler_) retouchPending_.erase(spot.id);
    // A photo removed from the library meanwhile keeps what it had.
    const PhotoRef photo = weak.lock();
    if (!photo || this->photo(photo->id) != photo) return;
    // Only where the spot still has its fallback source: one moved by hand
    // meanwhile stays where it was put.
    const auto place = [&](EditRecipe& recipe) {
        for (RetouchSpot& s : recipe.spots)
            if (s.id == spot.id && s.sx == spot.sx && s.sy == spot.sy) {
                s.sx = chosen.x;
                s.sy = chosen.y;
                return true;
            }
        return false;
    };
    // Steps taken since the click (or undone since) hold the fallback too;
    // going back to them must not bring it back.
    for (EditRecipe& recipe : photo->undo) place(recipe);
    for (EditRecipe& recipe : photo->redo) place(recipe);

    if (currentID_ == photo->id) {
        EditRecipe changed = recipe_;
        if (place(changed)) {
            // Inside the step the recipe is in (the click's, unless another
            // edit followed), and without renewing the merge window the next
            // edit is measured against.
            const std::optional<TimePoint> since = lastUndoPush_;
            lastUndoPush_ = clock_();
            store(std::move(changed));
            lastUndoPush_ = since;
        }
        prefetchRetouchPixels();
        return;
    }
    // The photo was left first: its file and thumbnail hold the fallback.
    EditRecipe stored = photo->recipe();
    if (!place(stored)) return;
    photo->setRecipe(stored);
    recipes_.save(stored, photo->url);
    refreshThumbnail(photo);
}

void AppModel::setRetouchSource(const Uuid& spot, Point to) {
    const Point p = toFull(to);
    EditRecipe changed = recipe_;
    for (RetouchSpot& s : changed.spots)
        if (s.id == spot) {
            s.sx = std::clamp(p.x, 0.0, 1.0);
            s.sy = std::clamp(p.y, 0.0, 1.0);
            break;
        }
    store(std::move(changed));
    retouchPixels.reset();
}

void AppModel::removeRetouchSpot(const Uuid& spot) {
    startOwnUndoStep();
    EditRecipe changed = recipe_;
    std::erase_if(changed.spots, [&](const RetouchSpot& s) { return s.id == spot; });
    store(std::move(changed));
    retouchPixels.reset();
    prefetchRetouchPixels();
}

void AppModel::clearRetouchSpots() {
    startOwnUndoStep();
    EditRecipe changed = recipe_;
    changed.spots.clear();
    store(std::move(changed));
    retouchPixels.reset();
    prefetchRetouchPixels();
}

std::pair<double, double> AppModel::canvasScale(double width) const {
    const Size size = geometrySize();
    const double visible = recipe_.crop ? recipe_.crop->w * size.width : size.width;
    const double scale = visible >= 1 ? width / visible : width;
    return {std::max(size.width, size.height) * scale, scale};
}

} // namespace kesto::ui
