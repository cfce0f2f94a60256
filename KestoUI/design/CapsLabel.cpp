#include "KestoUI/design/CapsLabel.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kesto::ui {

CapsLabel::CapsLabel(std::string text, double size, QColor color, double tracking, QWidget* parent)
    : QWidget(parent), size_(size), color_(std::move(color)), tracking_(tracking) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(std::move(text));
}

void CapsLabel::setText(std::string text) {
    text_ = std::move(text);
    // QString::toUpper applies the Unicode case mapping whatever the locale.
    shown_ = localized(text_).toUpper();
    updateGeometry();
    update();
}

void CapsLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

QFont CapsLabel::font() const { return tracked(KestoFonts::ui(size_, QFont::Medium), size_ * tracking_); }

QSize CapsLabel::sizeHint() const {
    const QFont f = font();
    return {int(std::ceil(trackedWidth(f, shown_))), int(std::ceil(lineHeight(f)))};
}

QSize CapsLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void CapsLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = font();
    const QFontMetricsF fm(f);
    QString text = shown_;
    if (trackedWidth(f, text) > width() + 0.5) text = fm.elidedText(shown_, Qt::ElideRight, width());
    p.setFont(f);
    p.setPen(color_);
    const double baseline = height() / 2.0 + (fm.ascent() - fm.descent()) / 2;
    p.drawText(QPointF(0, baseline), text);
}

} // namespace kesto::ui
