#pragma once

#include "KestoCore/recipe/Localized.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <string_view>

class QPainter;

namespace kesto::ui {

// L for the views: the English wording looked up in the localized strings.
QString localized(std::string_view english);

// `font` with `tracking` design points of space after every letter.
QFont tracked(QFont font, double tracking);

// Width of a tracked text without the space after its last letter, so that
// centring a tracked label centres its letters.
double trackedWidth(const QFont& font, const QString& text);

// Height of one line of the font (ascent plus descent), in design points.
double lineHeight(const QFont& font);

// Text with monospaced digits: every digit takes the width of the widest, so
// a number that changes as a slider moves keeps its width. (The font system
// here offers no tabular-figure feature to ask the font for.)
double tabularWidth(const QFont& font, const QString& text);
// Draws such text with its baseline starting at `origin`.
void drawTabular(QPainter& painter, QPointF origin, const QFont& font, const QString& text);

// Draws one line of text centred in `box` (horizontally by its letters,
// vertically by ascent and descent).
void drawCentredText(QPainter& painter, const QRectF& box, const QFont& font, const QString& text);

} // namespace kesto::ui
