#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace kesto::ui {

// The program's own symbol set: small line drawings (SVG, under the
// resources' Icons folder, built into the library) addressed by the names the
// views use ("arrow.counterclockwise", "chevron.right", "sparkles", ...).
// A symbol is drawn like a glyph of a font: at a point size and a weight,
// which thickens its strokes, in one colour.
namespace Symbols {

bool has(const QString& name);
// Every name of the set, sorted.
QStringList names();

// Edge of the square a symbol takes at this point size.
double edge(double pointSize);

// The symbol tinted with `color`, `edge(pointSize)` design points square,
// at `devicePixelRatio` pixels a point. A null image for an unknown name.
QImage image(const QString& name, double pointSize, QFont::Weight weight, const QColor& color,
             double devicePixelRatio = 1.0);

// Draws the symbol centred in `box`. Unknown names draw nothing.
void draw(QPainter& painter, const QRectF& box, const QString& name, double pointSize, QFont::Weight weight,
          const QColor& color);

} // namespace Symbols

} // namespace kesto::ui
