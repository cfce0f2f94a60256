/*
 * Turns pointer positions into slider values and paints the track and knob. Presses and drags go
 * through setFromPointer to store, which repaints and emits valueEdited; setValue is the way in
 * for the owner and emits nothing, so showing a model value does not echo back as an edit.
 */
#include "KestoUI/inspector/MiniSlider.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/ControlPainting.h"
#include "KestoUI/inspector/SliderMath.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kesto::ui {

MiniSlider::MiniSlider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(localized("Luminance (double-click to reset)"));
}

void MiniSlider::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    update();
}

void MiniSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only when disabled itself: a control inside a disabled panel takes
    // the panel's dimming and is not faded twice.
    if (testAttribute(Qt::WA_ForceDisabled)) p.setOpacity(0.45);
    const double w = width();
    const double midY = height() / 2.0;
    QLinearGradient track(0, 0, w, 0);
    track.setColorAt(0, Qt::black);
    track.setColorAt(1, Palette::ivory());
    p.save();
    // setOpacity replaces the current value, so it is multiplied in: a disabled track draws at
    // 0.45 * 0.6 = 0.27, and restore brings back 0.45 for the knob.
    p.setOpacity(p.opacity() * 0.6);
    p.fillRect(QRectF(0, midY - 1, w, 2), track);
    p.restore();
    drawKnob(p, QPointF(miniSliderPosition(value_, w), midY), 8);
}

void MiniSlider::store(double value) {
    value_ = value;
    update();
    emit valueEdited(value);
}

void MiniSlider::setFromPointer(double x) {
    // When no value can be worked out for the position, the old one stays and nothing is emitted.
    if (auto v = miniSliderValueAt(x, width())) store(*v);
}

void MiniSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    dragging_ = true;
    setFromPointer(event->position().x());
}

void MiniSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) setFromPointer(event->position().x());
}

void MiniSlider::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void MiniSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    // The first press of the double-click has already set a value at the pointer. Ending the drag
    // here keeps small movements before the final release from overwriting the 0.
    dragging_ = false;
    store(0);
}

} // namespace kesto::ui
