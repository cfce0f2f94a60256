/*
 * Fills an ivory disc and strokes a gold ring on the same outline, with the painter state saved
 * and restored around both.
 */
#include "KestoUI/inspector/ControlPainting.h"

#include "KestoUI/design/Palette.h"

#include <QPainter>

#include <cmath>

namespace kesto::ui {

void drawKnob(QPainter& p, QPointF centre, double diameter) {
    // Infinite coordinates are turned away as well as NaN, before the painter is touched.
    if (!std::isfinite(centre.x()) || !std::isfinite(centre.y())) return;
    const QRectF knob(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::ivory());
    p.drawEllipse(knob);
    p.setPen(QPen(Palette::gold(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(knob);
    p.restore();
}

} // namespace kesto::ui
