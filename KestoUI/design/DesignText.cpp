#include "KestoUI/design/DesignText.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kesto::ui {

QString localized(std::string_view english) { return QString::fromStdString(L(english)); }

QFont tracked(QFont font, double tracking) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

double trackedWidth(const QFont& font, const QString& text) {
    if (text.isEmpty()) return 0;
    const QFontMetricsF fm(font);
    return std::max(0.0, fm.horizontalAdvance(text) - font.letterSpacing());
}

double lineHeight(const QFont& font) {
    const QFontMetricsF fm(font);
    return fm.ascent() + fm.descent();
}

void drawCentredText(QPainter& painter, const QRectF& box, const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    const double x = box.center().x() - trackedWidth(font, text) / 2;
    const double baseline = box.center().y() + (fm.ascent() - fm.descent()) / 2;
    painter.setFont(font);
    painter.drawText(QPointF(x, baseline), text);
}

} // namespace kesto::ui
