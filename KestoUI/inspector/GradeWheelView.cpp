/*
 * Paints a hue disc with a puck above a caption and a luminance slider, and turns pointer
 * positions on the disc into hue and amount. Painting, hit tests, edits and child placement all
 * start from the square that wheelArea returns, and WheelGeometry converts between positions in
 * that square and wheel values. The disc and the slider write into the same wheel_, and
 * wheelEdited carries the whole of it whichever part changed. setWheel replaces wheel_, passes the
 * luminance on to the slider and repaints.
 */
#include "KestoUI/inspector/GradeWheelView.h"

#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/ControlPainting.h"
#include "KestoUI/inspector/MiniSlider.h"
#include "KestoUI/inspector/WheelMath.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QConicalGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace kesto::ui {

namespace {
// The gap above and below the caption. heightForWidth and layoutChildren both count it twice and
// must stay in step, or the slider would not fit the height asked for.
constexpr double spacing = 6;
} // namespace

GradeWheelView::GradeWheelView(std::string title, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Reads title_ because the parameter has been moved from by now.
    caption_ = new CapsLabel(title_, 8.5, Palette::muted(), 0.3, this);
    luminance_ = new MiniSlider(this);
    // No repaint is needed here, since the disc shows only hue and amount.
    connect(luminance_, &MiniSlider::valueEdited, this, [this](double v) {
        wheel_.luminance = v;
        emit wheelEdited(wheel_);
    });
    anchor_ = TestAnchorModifier::attach(this, QStringLiteral("wheel.") + QString::fromStdString(title_),
                                         [this] { return wheelArea(); });
    layoutChildren();
}

void GradeWheelView::setWheel(const GradeWheel& wheel) {
    wheel_ = wheel;
    luminance_->setValue(wheel.luminance);
    update();
}

QRectF GradeWheelView::wheelArea() const {
    // Square, as wide as the view, centred.
    const double side = width();
    return {0, 0, side, side};
}

// The square disc takes as much height as width. At width 90, a caption 12 high and a slider 14
// high give 90 + 6 + 12 + 6 + 14 = 128.
int GradeWheelView::heightForWidth(int w) const {
    return int(std::ceil(w + spacing + caption_->sizeHint().height() + spacing + luminance_->sizeHint().height()));
}

QSize GradeWheelView::sizeHint() const { return {90, heightForWidth(90)}; }
QSize GradeWheelView::minimumSizeHint() const { return {40, heightForWidth(40)}; }

void GradeWheelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
    // The anchor's area comes from wheelArea, which follows the width.
    if (anchor_) anchor_->refresh();
}

void GradeWheelView::layoutChildren() {
    const QRectF area = wheelArea();
    const QSize caption = caption_->sizeHint();
    // A caption wider than the view is cut to the view's width and starts at 0; one of 50 in a
    // view of 90 starts at 20.
    const int captionWidth = std::min(caption.width(), width());
    // For a QRectF, bottom() is the exact lower edge, without the one-pixel offset of QRect.
    double y = area.bottom() + spacing;
    caption_->setGeometry(int(std::round((width() - captionWidth) / 2.0)), int(std::round(y)), captionWidth,
                          caption.height());
    y += caption.height() + spacing;
    luminance_->setGeometry(0, int(std::round(y)), width(), luminance_->sizeHint().height());
}

void GradeWheelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only when disabled itself: a control inside a disabled panel takes
    // the panel's dimming and is not faded twice.
    if (testAttribute(Qt::WA_ForceDisabled)) p.setOpacity(0.45);
    const QRectF area = wheelArea();
    const WheelGeometry g(area.size());
    const QPointF c = area.topLeft() + g.centre;
    const double R = g.radius;
    // A view too small for a disc shows no puck either.
    if (R <= 0) return;
    const QRectF disc(c.x() - R, c.y() - R, 2 * R, 2 * R);

    // Qt's conical gradient runs counter-clockwise from its start angle, the
    // sense in which the puck's hue is measured.
    QConicalGradient hues(c, 0);
    // Stops sit every 30 degrees. The modulo brings the last one, 360, back to hue 0, so both ends
    // of the gradient match and no seam shows.
    for (int k = 0; k <= 12; ++k) hues.setColorAt(k / 12.0, QColor::fromHsvF(float(k * 30 % 360) / 360.f, 0.55f, 0.8f));
    p.save();
    // Multiplied rather than set, so a disabled wheel keeps its dimming: 0.45 * 0.55 is about
    // 0.25. The restore brings back the earlier opacity for the layers above.
    p.setOpacity(p.opacity() * 0.55);
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawEllipse(disc);
    p.restore();

    QRadialGradient centre(c, R);
    centre.setColorAt(0, withOpacity(Palette::ink(), 0.95));
    centre.setColorAt(1, withOpacity(Palette::ink(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(centre);
    p.drawEllipse(disc);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Palette::goldWash(), 1));
    // Inset by half the pen so the rim stays inside the disc.
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));

    drawKnob(p, area.topLeft() + g.puck(wheel_.hue, wheel_.amount), 9);
}

void GradeWheelView::editAt(QPointF pointer) {
    const QRectF area = wheelArea();
    const WheelGeometry g(area.size());
    const auto edit = g.editAt(pointer - area.topLeft());
    // Hue and amount are two separate stores, as two bound fields would be.
    wheel_.hue = edit.hue;
    // Listeners first receive the new hue with the old amount, then both new values. The edit was
    // computed beforehand, so a setWheel call made in answer to the first signal does not change
    // the amount written next.
    emit wheelEdited(wheel_);
    wheel_.amount = edit.amount;
    emit wheelEdited(wheel_);
    update();
}

void GradeWheelView::mousePressEvent(QMouseEvent* event) {
    const QRectF area = wheelArea();
    if (event->button() != Qt::LeftButton ||
        !WheelGeometry(area.size()).contains(event->position() - area.topLeft()))
        return event->ignore();
    dragging_ = true;
    editAt(event->position());
}

void GradeWheelView::mouseMoveEvent(QMouseEvent* event) {
    // There is no hit test here, so a drag that began on the disc goes on when the pointer leaves
    // it.
    if (dragging_) editAt(event->position());
}

void GradeWheelView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// The press before a double-click has already moved the puck and reported it. Clearing dragging_
// keeps later moves from editing the neutral wheel, and the signal comes last, when wheel_ and
// slider agree.
void GradeWheelView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QRectF area = wheelArea();
    if (event->button() != Qt::LeftButton ||
        !WheelGeometry(area.size()).contains(event->position() - area.topLeft()))
        return event->ignore();
    dragging_ = false;
    wheel_ = GradeWheel(0, 0, 0);
    luminance_->setValue(0);
    update();
    emit wheelEdited(wheel_);
}

} // namespace kesto::ui
