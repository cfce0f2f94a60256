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

// Draws one line of text centred in `box` (horizontally by its letters,
// vertically by ascent and descent).
void drawCentredText(QPainter& painter, const QRectF& box, const QFont& font, const QString& text);

} // namespace kesto::ui
