/*
 * Fills a strip of one point's thickness with the washed gold; the direction is settled in the
 * constructor, which fixes the thin side and lets the other stretch.
 */
#include "KestoUI/design/Hairline.h"

#include "KestoUI/design/Palette.h"

#include <QPainter>

namespace kesto::ui {

Hairline::Hairline(bool vertical, QWidget* parent) : QWidget(parent), vertical_(vertical) {
    if (vertical_) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

QSize Hairline::sizeHint() const { return vertical_ ? QSize(1, 1) : QSize(1, 1); }

void Hairline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::goldWash());
}

} // namespace kesto::ui
