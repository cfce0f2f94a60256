/*
 * Draws a label's text shortened in the middle when it does not fit, while text() keeps the whole
 * string. Size hints, elision and painting all measure the same full text.
 */
#include "KestoUI/widgets/ElidedLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace kesto::ui {

void MiddleElidedLabel::setFullText(const QString& text) {
    // An unchanged text returns early, so callers may set it repeatedly without causing a new
    // layout.
    if (text == QLabel::text()) return;
    setText(text);
    setToolTip(text);
}

QRect MiddleElidedLabel::textRect() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString MiddleElidedLabel::shownText() const {
    // Measured in fractions of a point: whole-point widths round, and a name
    // given exactly its own width must not lose letters to the rounding.
    const QFontMetricsF metrics(font());
    const double room = std::max(0, textRect().width());
    // The half-point tolerance absorbs rounding between the layout's whole-point width and the
    // fractional text width.
    if (metrics.horizontalAdvance(text()) <= room + 0.5) return text();
    return metrics.elidedText(text(), Qt::ElideMiddle, room);
}

// A zero minimum width lets a layout squeeze the label below its text.
QSize MiddleElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize MiddleElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    // Rounded up, so a text 80.2 wide asks for 81 and is not elided at its own preferred size.
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + m.left() + m.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, textRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

} // namespace kesto::ui
