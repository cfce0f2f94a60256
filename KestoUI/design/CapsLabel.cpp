/*
 * Shows a one-line caption that adapts to the width it is given. The source wording is kept beside
 * the displayed string, which is rebuilt when the text or the case setting changes. Fitting
 * happens at paint time from the current width, so a resize needs no stored state, and the fit
 * mode also decides the minimum width offered to layouts.
 */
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
    shown_ = upperCase_ ? localized(text_).toUpper() : localized(text_);
    updateGeometry();
    update();
}

void CapsLabel::setUpperCase(bool upper) {
    upperCase_ = upper;
    // Rebuilds from the source wording, because capitals cannot be turned back into the original
    // letters.
    setText(std::move(text_));
}

void CapsLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

void CapsLabel::setTracking(double tracking) {
    if (tracking == tracking_) return;
    tracking_ = tracking;
    updateGeometry();
    update();
}

// The fraction becomes points here: size 10 with tracking 0.2 puts 2 points after each letter.
QFont CapsLabel::font() const { return tracked(KestoFonts::ui(size_, QFont::Medium), size_ * tracking_); }

QSize CapsLabel::sizeHint() const {
    const QFont f = font();
    return {int(std::ceil(trackedWidth(f, shown_))), int(std::ceil(lineHeight(f)))};
}

QSize CapsLabel::minimumSizeHint() const {
    if (fit_ == Fit::whole) return sizeHint();
    // A minimum width of zero lets a layout squeeze the label; fittedText then shortens what is
    // drawn.
    return {0, sizeHint().height()};
}

void CapsLabel::setFit(Fit fit) {
    fit_ = fit;
    if (fit == Fit::whole) setSizePolicy(QSizePolicy::Minimum, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

QString CapsLabel::fittedText() const {
    const QFont f = font();
    // Half a point of slack keeps a tiny excess from cutting the text: 50.4 still counts as
    // fitting a width of 50.
    if (trackedWidth(f, shown_) <= width() + 0.5) return shown_;
    if (fit_ == Fit::shortenNames)
        return fitListedMessage(shown_, width() + 0.5, [&f](const QString& t) { return trackedWidth(f, t); });
    return QFontMetricsF(f).elidedText(shown_, Qt::ElideRight, width());
}

void CapsLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = font();
    const QFontMetricsF fm(f);
    const QString text = fittedText();
    p.setFont(f);
    p.setPen(color_);
    const double baseline = height() / 2.0 + (fm.ascent() - fm.descent()) / 2;
    p.drawText(QPointF(0, baseline), text);
}

} // namespace kesto::ui
