#include "KestoUI/design/DesignText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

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

namespace {

double digitCell(const QFontMetricsF& fm) {
    double cell = 0;
    for (char d = '0'; d <= '9'; ++d) cell = std::max(cell, fm.horizontalAdvance(QChar(d)));
    return cell;
}

} // namespace

double tabularWidth(const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    const double cell = digitCell(fm);
    double width = 0;
    for (QChar c : text) width += c.isDigit() ? cell : fm.horizontalAdvance(c);
    return width;
}

void drawTabular(QPainter& painter, QPointF origin, const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    const double cell = digitCell(fm);
    painter.setFont(font);
    double x = origin.x();
    for (QChar c : text) {
        const double advance = fm.horizontalAdvance(c);
        if (c.isDigit()) {
            painter.drawText(QPointF(x + (cell - advance) / 2, origin.y()), QString(c));
            x += cell;
        } else {
            painter.drawText(QPointF(x, origin.y()), QString(c));
            x += advance;
        }
    }
}

void drawCentredText(QPainter& painter, const QRectF& box, const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    const double x = box.center().x() - trackedWidth(font, text) / 2;
    const double baseline = box.center().y() + (fm.ascent() - fm.descent()) / 2;
    painter.setFont(font);
    painter.drawText(QPointF(x, baseline), text);
}

} // namespace kesto::ui
