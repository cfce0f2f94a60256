#pragma once

#include <QPointF>

class QPainter;

namespace kesto::ui {

// The round knob of the sliders and the grading wheel's puck: ivory with a
// one-point gold ring stroked on its outline, so half the ring lies outside
// the fill. Nothing is drawn at a centre that is not a number.
void drawKnob(QPainter& painter, QPointF centre, double diameter);

} // namespace kesto::ui
