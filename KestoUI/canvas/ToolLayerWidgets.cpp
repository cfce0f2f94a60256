/*
 * Turns pointer input over the shown photo into model operations, and paints the model's recipe
 * with the geometry from ToolGeometry. A press records what was grabbed, moves send changes to the
 * model, and a release ends the gesture; the model's recipeChanged signal then schedules the
 * repaint, so the widgets hold no copy of the edited result. Crop and mask drags measure each move
 * from the press point against a snapshot of the starting shape, whereas brush strokes and retouch
 * sources follow the pointer's current position. Presses a layer has no use for are ignored, which
 * lets Qt offer them to the parent widget.
 */
#include "KestoUI/canvas/ToolLayerWidgets.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kesto::ui {

namespace {

// A stroke `width` points wide, dashed `on` points on and `off` off when
// given (Qt measures dashes in line widths).
QPen toolPen(const QColor& color, double width, double on = 0, double off = 0) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    // Dividing by the width converts points to Qt's unit: 4 on and 3 off at a width of 0.8 become
    // 5 and 3.75. The flat cap keeps dashes from growing by the pen width.
    if (on > 0) pen.setDashPattern({on / width, off / width});
    return pen;
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The pointer refers into the recipe's own list, so it must not be kept across a change to the
// recipe. Null means that no layer has this id.
const MaskLayer* findLayer(const EditRecipe& recipe, const Uuid& id) {
    for (const MaskLayer& layer : recipe.masks)
        if (layer.id == id) return &layer;
    return nullptr;
}

} // namespace

// ==== Crop overlay =========================================================

CropOverlay::CropOverlay(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("CropOverlay"));
    setMouseTracking(true);
    // The callback works out the handle's rectangle when it is called, so it follows later changes
    // of crop and size. `corner` is captured by value because the loop variable is gone by then.
    for (CropCorner corner : allCropCorners)
        if (auto* anchor =
                TestAnchorModifier::attach(this, QStringLiteral("crop.corner.") + QLatin1String(cornerName(corner)),
                                           [this, corner] { return cornerHandleRect(cropViewRect(), corner); }))
            anchors_.push_back(anchor);
    connect(&model_, &AppModel::recipeChanged, this, [this] {
        refreshAnchors();
        update();
    });
}

QRectF CropOverlay::cropViewRect() const {
    // The call must be qualified, because inside the class the member hides the free function of
    // the same name.
    return kesto::ui::cropViewRect(cropRectOrFull(model_.recipe().crop), QSizeF(size()));
}

void CropOverlay::refreshAnchors() {
    for (TestAnchorModifier* anchor : anchors_) anchor->refresh();
}

// The handles' places depend on the widget's size as well as on the recipe, so recipeChanged alone
// would leave the anchors behind.
void CropOverlay::resizeEvent(QResizeEvent*) { refreshAnchors(); }

void CropOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF v = cropViewRect();

    QPainterPath dim;
    // With the odd-even rule the crop, covered by both rectangles, counts as outside the path and
    // stays clear. A full-frame crop therefore dims nothing.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(rect()));
    dim.addRect(v);
    p.fillPath(dim, QColor(0, 0, 0, int(std::lround(cropDimOpacity * 255))));

    p.setPen(toolPen(withOpacity(Palette::ivory(), 0.35), 0.5));
    // The lines lie at thirds of the crop, not of the photo: a crop 90 points wide has them 30 and
    // 60 points from its left edge.
    for (int i = 1; i <= 2; ++i) {
        const double x = v.x() + v.width() * i / 3, y = v.y() + v.height() * i / 3;
        p.drawLine(QPointF(x, v.top()), QPointF(x, v.top() + v.height()));
        p.drawLine(QPointF(v.left(), y), QPointF(v.left() + v.width(), y));
    }

    p.setPen(toolPen(Palette::gold(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(v);

    p.setPen(toolPen(Palette::ink(), 1));
    p.setBrush(Palette::goldLight());
    // Drawing in this order puts the bottom-right handle on top, in step with cropGrabAt, which
    // searches from the end.
    for (CropCorner corner : allCropCorners) p.drawRect(cornerHandleRect(v, corner));
}

void CropOverlay::hover(QPointF at) {
    // The crop stops at the photo's edge while the pointer can go on, so during a move drag the
    // cursor stays as it is even outside the move area.
    if (dragging_ && grab_.kind == CropGrab::Kind::move) return;
    if (cropGrabAt(cropViewRect(), at).kind == CropGrab::Kind::move)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

// What is grabbed is settled here for the whole gesture. A corner press goes straight on to
// mouseMoveEvent: buttons() already includes the left button on a press, so the model receives a
// corner drag with zero translation.
void CropOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    grab_ = cropGrabAt(cropViewRect(), event->position());
    if (grab_.kind == CropGrab::Kind::none) return event->ignore();
    press_ = event->position();
    dragging_ = false;
    start_.reset();
    // A corner drag starts at once; the move drag after one point.
    if (grab_.kind == CropGrab::Kind::corner) mouseMoveEvent(event);
}

void CropOverlay::mouseMoveEvent(QMouseEvent* event) {
    // This also catches a grab whose button is no longer down, so a missed release can't go on
    // dragging the crop.
    if (grab_.kind == CropGrab::Kind::none || !(event->buttons() & Qt::LeftButton)) return hover(event->position());
    const QPointF translation = event->position() - press_;
    // A plain click in the move area thus leaves the crop untouched. Once the drag has begun the
    // threshold no longer applies, so the crop can be brought back to exactly where it started.
    if (!dragging_ && grab_.kind == CropGrab::Kind::move && distance(event->position(), press_) < 1) return;
    dragging_ = true;
    // The snapshot must be taken before the first model call. Later translations still count from
    // the press, and adding them to an already moved crop would count the movement twice.
    if (!start_) start_ = cropRectOrFull(model_.recipe().crop);
    const QSizeF layer(size());
    if (grab_.kind == CropGrab::Kind::move) {
        const Rect r = movedCrop(*start_, translation, layer);
        model_.setCropRect(r.x, r.y, r.width, r.height);
    } else {
        const auto [fixed, moved] = cornerDragPoints(*start_, grab_.corner, translation, layer);
        model_.dragCropCorner(fixed, moved);
    }
}

void CropOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The grab and the drag flag are cleared before hover, which would otherwise return early
    // after a move drag and leave the cursor unsettled.
    grab_ = {};
    dragging_ = false;
    start_.reset();
    hover(event->position());
}

void CropOverlay::leaveEvent(QEvent*) {
    if (grab_.kind == CropGrab::Kind::none) unsetCursor();
}

// ==== Mask handles =========================================================

MaskHandles::MaskHandles(AppModel& model, Uuid layer, QWidget* parent)
    : QWidget(parent), model_(model), layerID_(layer) {
    setObjectName(QStringLiteral("MaskHandles"));
    // The constructor's parameter hides the method, hence this->layer(). A layer that isn't radial
    // gets no anchor, so anchor_ stays null and is checked before each refresh.
    if (const MaskLayer* l = this->layer(); l && l->kind == MaskKind::radial)
        anchor_ = TestAnchorModifier::attach(this, QStringLiteral("mask.radial.center"), [this]() -> QRectF {
            // The layer is looked up again because it may have left the recipe since construction;
            // the rectangle is then empty.
            const MaskLayer* l = this->layer();
            if (!l) return {};
            const QPointF c = radialShape(*l, QSizeF(size())).center;
            return {c.x() - maskHandleSize / 2, c.y() - maskHandleSize / 2, maskHandleSize, maskHandleSize};
        });
    connect(&model_, &AppModel::recipeChanged, this, [this] {
        if (anchor_) anchor_->refresh();
        update();
    });
}

const MaskLayer* MaskHandles::layer() const { return findLayer(model_.recipe(), layerID_); }

void MaskHandles::paintEvent(QPaintEvent*) {
    const MaskLayer* l = layer();
    if (!l) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A linear layer's lines reach 2000 points each way from their handles, usually far past the
    // widget, and are cut off here.
    p.setClipRect(rect());
    p.setBrush(Qt::NoBrush);
    const QSizeF s(size());
    if (l->kind == MaskKind::radial) {
        const RadialShape r = radialShape(*l, s);
        p.setPen(toolPen(Palette::gold(), 1.2));
        p.drawEllipse(r.center, r.radii.width(), r.radii.height());
        p.setPen(toolPen(withOpacity(Palette::gold(), 0.6), 0.8, 4, 3));
        p.drawEllipse(r.center, r.featherRadii.width(), r.featherRadii.height());
    } else {
        const LinearShape g = linearShape(*l, s);
        p.setPen(toolPen(Palette::gold(), 1.2));
        // Adding and subtracting the normal centres the line on the start point, at a right angle
        // to the start-to-end axis.
        p.drawLine(g.start - g.normal, g.start + g.normal);
        p.setPen(toolPen(withOpacity(Palette::gold(), 0.6), 0.8, 4, 3));
        p.drawLine(g.end - g.normal, g.end + g.normal);
        p.setPen(toolPen(withOpacity(Palette::gold(), 0.5), 0.8));
        p.drawLine(g.start, g.end);
    }
    // The ring is drawn inside the 11-point circle, as a stroked circle of
    // that size would be clipped to it.
    const double r = maskHandleSize / 2 - 0.6;
    // The radius is 5.5 − 0.6 = 4.9, and half the 1.2 pen brings the outer edge back to 5.5, the
    // reach maskHandleAt uses. The primary handle swaps the ring and fill colours of the others.
    for (const PlacedHandle& h : maskHandles(*l, s)) {
        p.setPen(toolPen(h.primary ? Palette::ink() : Palette::goldLight(), 1.2));
        p.setBrush(h.primary ? Palette::goldLight() : Palette::ink());
        p.drawEllipse(h.at, r, r);
    }
}

void MaskHandles::mousePressEvent(QMouseEvent* event) {
    const MaskLayer* l = layer();
    if (event->button() != Qt::LeftButton || !l) return event->ignore();
    grabbed_ = maskHandleAt(*l, QSizeF(size()), event->position());
    if (!grabbed_) return event->ignore();
    press_ = event->position();
    startLayer_.reset();
    // This first call has zero translation and takes the snapshot. It changes the layer only if a
    // value of the grabbed handle is outside its limits, such as an rx of 0.01, which becomes
    // 0.02.
    drag(event->position());
}

void MaskHandles::mouseMoveEvent(QMouseEvent* event) {
    if (grabbed_ && (event->buttons() & Qt::LeftButton)) drag(event->position());
}

// A handle must be grabbed, as grabbed_ is dereferenced without a test; both callers make sure of
// it.
void MaskHandles::drag(QPointF to) {
    const MaskLayer* current = layer();
    if (!current) return;
    if (!startLayer_) startLayer_ = *current;
    // The edit is made on a copy of the whole recipe, so the model receives one complete
    // replacement.
    EditRecipe changed = model_.recipe();
    for (MaskLayer& l : changed.masks)
        if (l.id == layerID_) {
            applyHandleDrag(l, *startLayer_, *grabbed_, to - press_, QSizeF(size()));
            break;
        }
    // Equal recipes are not sent, so a press without movement or a handle held at its limit
    // doesn't set the recipe again.
    if (!(changed == model_.recipe())) model_.setRecipe(std::move(changed));
}

void MaskHandles::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    grabbed_.reset();
    startLayer_.reset();
}

// ==== Brush canvas =========================================================

BrushCanvas::BrushCanvas(AppModel& model, Uuid layer, QWidget* parent)
    : QWidget(parent), model_(model), layerID_(layer) {
    setObjectName(QStringLiteral("BrushCanvas"));
    // Without tracking, Qt sends moves only while a button is down, and the ring could not follow
    // a hovering pointer.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    TestAnchorModifier::attach(this, QStringLiteral("brush.canvas"));
    // Both signals have the same type and can share a loop. QWidget::update is overloaded, so
    // qOverload<>() picks the form without arguments.
    for (auto signal : {&AppModel::recipeChanged, &AppModel::brushEraseChanged})
        connect(&model_, signal, this, qOverload<>(&QWidget::update));
}

void BrushCanvas::paintEvent(QPaintEvent*) {
    const MaskLayer* l = findLayer(model_.recipe(), layerID_);
    if (!hover_ || !l) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    p.setBrush(Qt::NoBrush);
    // brushSize is relative to the scale returned by the model: at 800 points a size of 0.05 draws
    // a ring with a radius of 40.
    const double radius = model_.canvasScale(width()).first * l->brushSize;
    p.setPen(model_.brushErase() ? toolPen(Palette::muted(), 1, 3, 3) : toolPen(Palette::goldLight(), 1));
    p.drawEllipse(*hover_, radius, radius);
}

void BrushCanvas::setHover(std::optional<QPointF> at) {
    if (hover_ == at) return;
    hover_ = at;
    update();
}

// painting_ tells the first point of a stroke from the rest. Erasing is decided only on that first
// point, so pressing or releasing Alt midway has no effect, and the move handler can simply pass
// false.
void BrushCanvas::paintTo(QPointF at, bool altHeld) {
    const Point p = toNormalised(at, QSizeF(size()));
    if (painting_) {
        model_.continueBrushStroke(layerID_, p);
    } else {
        painting_ = true;
        model_.beginBrushStroke(layerID_, strokeErases(model_.brushErase(), altHeld), p);
    }
    setHover(at);
}

void BrushCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    // Clearing the flag makes each left press begin a new stroke, even if the last one never saw
    // its release.
    painting_ = false;
    paintTo(event->position(), event->modifiers().testFlag(Qt::AltModifier));
}

void BrushCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (painting_ && (event->buttons() & Qt::LeftButton))
        paintTo(event->position(), false);
    else
        setHover(event->position());
}

void BrushCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) painting_ = false;
}

void BrushCanvas::leaveEvent(QEvent*) {
    // The ring stays while a stroke is under way, because a held button keeps the moves coming
    // from outside the widget.
    if (!painting_) setHover(std::nullopt);
}

// ==== Retouch canvas =======================================================

namespace {
// A press that travels further than this is no click.
constexpr double clickSlop = 4;
} // namespace

RetouchCanvas::RetouchCanvas(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("RetouchCanvas"));
    setMouseTracking(true);
    TestAnchorModifier::attach(this, QStringLiteral("retouch.canvas"));
    for (auto signal : {&AppModel::recipeChanged, &AppModel::retouchRadiusChanged})
        connect(&model_, signal, this, qOverload<>(&QWidget::update));
}

double RetouchCanvas::pointsPerLongSide() const { return model_.canvasScale(width()).first; }

// The places are worked out anew on each call, so painting and hit tests agree with the current
// recipe, crop and widget size.
std::vector<SpotPlace> RetouchCanvas::places() const {
    return spotPlaces(model_.recipe().spots, model_.recipe().crop, model_.geometrySize(), QSizeF(size()),
                      pointsPerLongSide());
}

void RetouchCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    p.setBrush(Qt::NoBrush);
    // Later spots are painted over earlier ones, which is why sourceAt searches from the end.
    for (const SpotPlace& spot : places()) {
        p.setPen(toolPen(withOpacity(Palette::gold(), 0.45), 0.8));
        p.drawLine(spot.target, spot.source);
        p.setPen(toolPen(Palette::goldLight(), 1.2));
        p.drawEllipse(spot.target, spot.radius, spot.radius);
        p.setPen(toolPen(Palette::gold(), 1, 3, 3));
        p.drawEllipse(spot.source, spot.radius, spot.radius);
    }
    if (hover_) {
        const double radius = pointsPerLongSide() * model_.retouchRadius();
        p.setPen(toolPen(withOpacity(Palette::ivory(), 0.8), 1));
        p.drawEllipse(*hover_, radius, radius);
    }
}

void RetouchCanvas::setHover(std::optional<QPointF> at) {
    // The tooltip is settled before the early return, so a call with an unchanged point still
    // notices a source that has moved under it.
    if (at) {
        const bool onSource = sourceAt(places(), *at).has_value();
        setToolTip(onSource ? localized("Drag to choose where the replacement texture comes from") : QString());
    }
    if (hover_ == at) return;
    hover_ = at;
    update();
}

// A set press_ marks a left press under way, and source_ decides its meaning: a source drag if
// set, otherwise a possible click.
void RetouchCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    press_ = event->position();
    source_ = sourceAt(places(), event->position());
    dragging_ = false;
}

void RetouchCanvas::mouseMoveEvent(QMouseEvent* event) {
    setHover(event->position());
    if (!press_ || !(event->buttons() & Qt::LeftButton) || !source_) return;
    if (!dragging_ && distance(event->position(), *press_) < 1) return;
    dragging_ = true;
    // The source's centre goes to the pointer itself. The distance between the press and the
    // centre is not kept, so a circle grabbed near its rim jumps to the pointer on the first move.
    model_.setRetouchSource(*source_, toNormalised(event->position(), QSizeF(size())));
}

void RetouchCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !press_) return;
    // The values needed below are copied out first, so the gesture is already cleared whichever
    // way the method returns.
    const QPointF pressed = *press_;
    const bool onSource = source_.has_value();
    press_.reset();
    source_.reset();
    dragging_ = false;
    // A press on a source circle belongs to its drag, never to a click.
    if (onSource || distance(event->position(), pressed) > clickSlop) return;
    click(event->position(), event->modifiers().testFlag(Qt::AltModifier));
}

// Only targets count for removal, not source circles, and an Alt-click that hits none adds a spot
// like a plain click. The point passed on is normalised to the shown photo, so under a crop it is
// not a full-photo position.
void RetouchCanvas::click(QPointF at, bool altHeld) {
    if (altHeld) {
        if (const auto hit = spotAt(places(), at)) return model_.removeRetouchSpot(*hit);
    }
    model_.addRetouchSpot(toNormalised(at, QSizeF(size())));
}

// A target takes precedence over a source lying at the same point. The menu deletes itself when
// closed, so a caller should show it and not keep the pointer.
QMenu* RetouchCanvas::spotMenu(QPointF at) {
    const auto all = places();
    auto hit = spotAt(all, at);
    if (!hit) hit = sourceAt(all, at);
    if (!hit) return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The action captures the id, not a position in the list, so it still names the same spot if
    // the list changes while the menu is open.
    const Uuid id = *hit;
    menu->addAction(localized("Remove Spot"), this, [this, id] { model_.removeRetouchSpot(id); });
    return menu;
}

void RetouchCanvas::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = spotMenu(event->pos()))
        menu->popup(event->globalPos());
    else
        event->ignore();
}

// Only the ring goes; press_ and source_ are left alone, so a source drag continues when the
// pointer leaves the layer.
void RetouchCanvas::leaveEvent(QEvent*) { setHover(std::nullopt); }

} // namespace kesto::ui
