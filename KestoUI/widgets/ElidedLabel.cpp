#include "KestoUI/widgets/ElidedLabel.h"

#include <QEvent>

#include <algorithm>

namespace kesto::ui {

void MiddleElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setToolTip(text);
    updateGeometry();
    elide();
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize MiddleElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        elide();
    }
}

void MiddleElidedLabel::elide() {
    // Not laid out yet: the resize that comes with showing shortens it.
    if (!isVisible()) {
        setText(full_);
        return;
    }
    const QMargins m = contentsMargins();
    const int room = std::max(0, width() - m.left() - m.right() - 2 * margin());
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, room));
}

} // namespace kesto::ui
