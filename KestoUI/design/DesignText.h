#pragma once

#include "KestoCore/recipe/Localized.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <functional>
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

// `text` made to fit `room` as measured by `width`: its longest words (a
// file name, a path) are shortened in the middle first, one character at a
// time and never below `keep` characters, so that the short words round
// them (a reason, a count) stay whole; only when that is not enough is the
// end cut with an ellipsis.
QString shortenLongWordsToFit(const QString& text, double room, const std::function<double(const QString&)>& width,
                              int keep = 12);

// A message that names things with their reasons ("Couldn't import a.vxlook
// (the file is larger than 16 MB), b.vxlook (it is nested too deeply).")
// made to fit `room`: the names are shortened in the middle first, never
// the reasons in parentheses; then whole entries from the end give way to
// their count ("… and 2 more."); only then is the end cut.
QString fitListedMessage(const QString& text, double room, const std::function<double(const QString&)>& width,
                         int keep = 8);

// Draws one line of text centred in `box` (horizontally by its letters,
// vertically by ascent and descent).
void drawCentredText(QPainter& painter, const QRectF& box, const QFont& font, const QString& text);

} // namespace kesto::ui
