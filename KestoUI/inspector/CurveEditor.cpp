/*
 * Draws a tone curve over a grid and lets the pointer reshape its point list. Press and move both
 * go through dragTo, which picks or inserts a point on the first call of a gesture and moves that
 * same point on later ones; the release may then erase it. dragIndex_ carries the point from one
 * event to the next, and dragging_ tells whether a gesture is under way. Edits by pointer end in
 * store, which repaints and emits the whole list, whereas setPoints repaints without emitting.
 */
#include "KestoUI/inspector/CurveEditor.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/CurveEdit.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kesto::ui {

const std::array<CurveChannel, 4>& allCurveChannels() {
    static const std::array<CurveChannel, 4> all{CurveChannel::master, CurveChannel::red, CurveChannel::green,
                                                 CurveChannel::blue};
    return all;
}

QString rawValue(CurveChannel channel) {
    switch (channel) {
    case CurveChannel::master: return QStringLiteral("RGB");
    case CurveChannel::red: return QStringLiteral("R");
    case CurveChannel::green: return QStringLiteral("G");
    case CurveChannel::blue: return QStringLiteral("B");
    }
    // Only a value outside the enumerators gets here.
    return {};
}

// Searches through rawValue, so both directions share one set of names. The match is
// case-sensitive: "rgb" finds nothing.
std::optional<CurveChannel> curveChannelFromRawValue(const QString& raw) {
    for (CurveChannel c : allCurveChannels())
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

CurveEditor::CurveEditor(QColor color, QWidget* parent)
    : QWidget(parent), points_(CurveEdit::identity()), color_(color.isValid() ? color : Palette::ivory()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setToolTip(localized("Click to add a point, drag to shape, drag a point off the box to remove it, "
                         "double-click to reset"));
    TestAnchorModifier::attach(this, QStringLiteral("curve.editor"));
}

// dragIndex_ is left alone, so a drag under way goes on with the same index in the new list.
// CurveEdit::drag turns down an index past the end.
void CurveEditor::setPoints(Points points) {
    points_ = std::move(points);
    update();
}

void CurveEditor::setColor(const QColor& color) {
    color_ = color;
    update();
}

void CurveEditor::store() {
    update();
    emit pointsEdited(points_);
}

void CurveEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double w = width(), h = height();
    // Filled before the opacity is lowered, so the background stays solid when the editor is
    // disabled.
    p.fillRect(rect(), Palette::ink());
    // Only when disabled itself: a control inside a disabled panel takes
    // the panel's dimming and is not faded twice.
    if (testAttribute(Qt::WA_ForceDisabled)) p.setOpacity(0.45);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath grid;
    for (double t : {0.25, 0.5, 0.75}) {
        grid.moveTo(t * w, 0);
        grid.lineTo(t * w, h);
        grid.moveTo(0, t * h);
        grid.lineTo(w, t * h);
    }
    p.strokePath(grid, QPen(withOpacity(Palette::ivory(), 0.06), 1));

    QPen diagonal(withOpacity(Palette::ivory(), 0.1), 1);
    diagonal.setDashPattern({3, 3});
    // The default square cap would lengthen each dash by half the pen at both ends, turning 3 on
    // and 3 off into 4 and 2.
    diagonal.setCapStyle(Qt::FlatCap);
    p.setPen(diagonal);
    p.drawLine(QPointF(0, h), QPointF(w, 0));

    QPen curve(color_, 1.5);
    curve.setJoinStyle(Qt::RoundJoin);
    p.setPen(curve);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(CurveEdit::path(points_, w, h));

    for (const CurvePoint& pt : points_) {
        // The dot is 8 points across and centred on its point: at height 240 a y of 0.75 puts the
        // centre at 60 and the top at 56. The ink fill goes first so the curve does not show
        // inside the ring.
        const QRectF dot(pt.x * w - 4, (1 - pt.y) * h - 4, 8, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::ink());
        p.drawEllipse(dot);
        p.setPen(QPen(color_, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(dot);
    }

    // The border over everything, inside the edge.
    p.setPen(QPen(Palette::goldWash(), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void CurveEditor::dragTo(QPointF pointer) {
    const QPointF p = CurveEdit::normalised(pointer, width(), height());
    // Empty only until begin has chosen a point. The drag below runs for the press too, so a
    // grabbed point jumps to the pointer at once.
    if (!dragIndex_) {
        dragIndex_ = CurveEdit::begin(points_, p);
    }
    if (dragIndex_ && CurveEdit::drag(points_, *dragIndex_, p)) store();
}

void CurveEditor::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    dragging_ = true;
    dragIndex_.reset();
    dragTo(event->position());
}

void CurveEditor::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) dragTo(event->position());
}

void CurveEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    // Takes the raw pointer position, since normalised clamps to the box and would lose the
    // distance outside it. At height 240 a release at 253 removes the point and one at 252 does
    // not.
    if (dragIndex_ && CurveEdit::removesOnRelease(points_, *dragIndex_, event->position().y(), height())) {
        points_.erase(points_.begin() + std::ptrdiff_t(*dragIndex_));
        store();
    }
    dragIndex_.reset();
}

// Qt sends an ordinary press and release before this event, so the first click may already have
// added and reported a point, which the reset throws away. With dragging_ cleared, the release
// that follows does nothing.
void CurveEditor::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    dragging_ = false;
    dragIndex_.reset();
    points_ = CurveEdit::identity();
    store();
}

} // namespace kesto::ui
