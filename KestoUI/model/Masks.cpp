// Mask layers, brush strokes and retouch spots of the current recipe.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"

#include "KestoCore/render/Framing.h"
#include "KestoCore/render/RetouchSpots.h"

#include <cmath>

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

} // namespace

Point AppModel::toFull(Point display) const { return Framing::displayToFull(display, recipe_.crop, geometrySize()); }

bool AppModel::canAddMask(MaskKind kind) const {
    const PhotoRef photo = current();
    if (!photo || !photo->analyzed) return false;
    const PhotoMasks* masks = photo->masks.get();
    switch (kind) {
    case MaskKind::subject: return masks && masks->subject;
    case MaskKind::person: return masks && masks->person;
    case MaskKind::background: return masks && (masks->subject || masks->person);
    case MaskKind::sky: return masks && (masks->skyScore >= 0.03 || masks->outdoorScore >= 0.3);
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

const std::optional<Bitmap8>& AppModel::retouchSamplePixels() {
    if (retouchPixels && retouchPixelsSpots_ == recipe_.spots) return retouchPixels;
    retouchPixels.reset();
    if (!source_) return retouchPixels;
    retouchPixels = renderSamplePixels(service_->renderer(), recipe_.spots, source_);
    retouchPixelsSpots_ = recipe_.spots;
    return retouchPixels;
}

void AppModel::prefetchRetouchPixels() {
    const PhotoRef photo = current();
    if (!source_ || !photo || !retouchMode_) return;
    if (retouchPixels && retouchPixelsSpots_ == recipe_.spots) return;
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, spots = recipe_.spots, source = source_, id = photo->id] {
        Bitmap8 pixels = renderSamplePixels(renderer, spots, source);
        runOn(this, [this, id, spots, source, pixels = std::move(pixels)]() mutable {
            // Only while it still shows what a new spot would sample.
            if (currentID_ != id || source != source_ || spots != recipe_.spots) return;
            retouchPixels = std::move(pixels);
            retouchPixelsSpots_ = std::move(spots);
        });
    });
}

void AppModel::addRetouchSpot(Point at) {
    const Point p = toFull(at);
    if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1) return;
    Point sourcePoint{std::min(p.x + 3 * retouchRadius_, 0.98), p.y};
    if (const auto& pixels = retouchSamplePixels()) {
        const cv::Mat mat(pixels->height, pixels->width, CV_8UC4, const_cast<uint8_t*>(pixels->data.data()));
        sourcePoint = Retouch::autoSource(p, retouchRadius_, mat);
    }
    startOwnUndoStep();
    EditRecipe changed = recipe_;
    changed.spots.emplace_back(p.x, p.y, sourcePoint.x, sourcePoint.y, retouchRadius_, retouchHeal_);
    store(std::move(changed));
    retouchPixels.reset();
    prefetchRetouchPixels();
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
