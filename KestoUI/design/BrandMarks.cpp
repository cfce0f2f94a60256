/*
 * Draws the letter mark and the lockup that sets it beside the name. One static routine holds the
 * mark's geometry, and both widgets call it from their paint events, so the mark looks the same
 * alone and in the lockup. The sizes reported to layouts are rounded up to whole pixels from the
 * same proportions the painting uses, so the two must change together.
 */
#include "KestoUI/design/BrandMarks.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kesto::ui {

Monogram::Monogram(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(sizeHint());
}

QSize Monogram::sizeHint() const { return {int(std::ceil(size_)), int(std::ceil(size_))}; }

void Monogram::paint(QPainter& p, QPointF origin, double size) {
    // Coordinates are on a 30-unit grid; at size 60 one unit is 2 points.
    const double s = size / 30;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(origin);
    p.setBrush(Qt::NoBrush);

    // The frame is one unit thick but never under 0.75 points, a limit that applies below size
    // 22.5.
    QPen frame(withOpacity(Palette::gold(), 0.55), std::max(s, 0.75));
    frame.setJoinStyle(Qt::MiterJoin);
    p.setPen(frame);
    p.drawRect(QRectF(0.5 * s, 0.5 * s, 29 * s, 29 * s));

    // The letter fills x 7...23 and y 8.5...22, symmetric about x = 15: a
    // crossbar with short drops at its ends, the stem, and a foot.
    const double w = 1.2 * s;
    QPen letter(Palette::goldLight(), w);
    letter.setCapStyle(Qt::FlatCap);
    letter.setJoinStyle(Qt::MiterJoin);
    p.setPen(letter);
    // The path is the centre line of the stroke, so edges are moved inward by half its width: the
    // bar's upper edge lies at 8.5 units.
    const double bar = 8.5 * s + w / 2;
    QPainterPath path;
    path.moveTo(7 * s + w / 2, 11.2 * s);
    path.lineTo(7 * s + w / 2, bar);
    path.lineTo(23 * s - w / 2, bar);
    path.lineTo(23 * s - w / 2, 11.2 * s);
    path.moveTo(15 * s, bar);
    path.lineTo(15 * s, 22 * s - w / 2);
    path.moveTo(12.2 * s, 22 * s - w / 2);
    path.lineTo(17.8 * s, 22 * s - w / 2);
    p.drawPath(path);
    p.restore();
}

void Monogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QPointF(0, 0), size_);
}

Wordmark::Wordmark(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont Wordmark::nameFont() const { return tracked(KestoFonts::display(size_, QFont::Medium), 0.38 * size_); }

QString Wordmark::name() const { return localized("TARNHOLM"); }

QSize Wordmark::sizeHint() const {
    const QFont f = nameFont();
    // Mark, gap and name; at size 20 that is 42 + 19 points before the name begins. Painting uses
    // the same two factors.
    const double w = 2.1 * size_ + 0.95 * size_ + QFontMetricsF(f).horizontalAdvance(name());
    const double h = std::max(2.1 * size_, lineHeight(f));
    return {int(std::ceil(w)), int(std::ceil(h))};
}

void Wordmark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mark = 2.1 * size_;
    const double midY = height() / 2.0;
    Monogram::paint(p, QPointF(0, midY - mark / 2), mark);
    const QFont f = nameFont();
    const QFontMetricsF fm(f);
    p.setFont(f);
    p.setPen(Palette::ivory());
    // Centres ascent plus descent on the middle: with ascent 16 and descent 4 the baseline sits 6
    // below it.
    p.drawText(QPointF(mark + 0.95 * size_, midY + (fm.ascent() - fm.descent()) / 2), name());
}

} // namespace kesto::ui
