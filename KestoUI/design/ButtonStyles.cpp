/*
 * Paints two kinds of push button, a quiet translucent one and a gold one with a moving sheen,
 * over a shared base that measures and draws the symbol and text. Size hints and painting go
 * through the same label font and label measurement, so a change to either moves both. Setters
 * only store state and ask for a repaint, with new geometry where the size can change; the paint
 * events then read the enabled, pressed, active and sheen state afresh. For the gold button,
 * pointer events start an animation whose value is stored and drawn as the band's position.
 */
#include "KestoUI/design/ButtonStyles.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kesto::ui {

namespace {

constexpr double cornerRadius = 2;
constexpr double symbolSpacing = 5;

QPainterPath roundedBox(const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, cornerRadius, cornerRadius);
    return path;
}

QSize ceilSize(double w, double h) { return {int(std::ceil(w)), int(std::ceil(h))}; }

// The pressed and disabled looks of the metallic button: brightness lowered
// by a fixed amount, saturation scaled towards the luminance (Rec. 709).
// Both are linear in the colour, so applying them to every colour drawn gives
// the same result as applying them to the finished button, and the button
// stays sharp at any pixel ratio.
QColor adjusted(QColor c, double brightness, double saturation) {
    double r = c.redF(), g = c.greenF(), b = c.blueF();
    // The weights add up to 1, so a grey has itself as luminance and is not altered by the
    // saturation. A saturation of 1 leaves the colour alone, 0 would give pure grey.
    const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    r = l + saturation * (r - l);
    g = l + saturation * (g - l);
    b = l + saturation * (b - l);
    // Lowering the brightness can push a dark channel below zero, so each is clamped to the range
    // setRgbF accepts. Alpha passes through unchanged.
    c.setRgbF(float(std::clamp(r + brightness, 0.0, 1.0)), float(std::clamp(g + brightness, 0.0, 1.0)),
              float(std::clamp(b + brightness, 0.0, 1.0)), c.alphaF());
    return c;
}

} // namespace

double GlassButtonStyle::opacity(bool enabled, bool pressed) {
    if (!enabled) return 0.32;
    return pressed ? 0.7 : 1.0;
}

// Runs from -0.6 to 1.1; halfway the band's left edge is at 0.25 of the width.
double MetallicButtonStyle::sheenLeft(double progress) { return -0.6 + progress * (1.1 - -0.6); }

// ---- label -------------------------------------------------------------

StyledButton::StyledButton(QString text, QString symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(text);
    // The size hint is the least width, so a layout may widen the button but not squeeze its
    // label; the height stays fixed.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void StyledButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    updateGeometry();
    update();
}

// Subclasses add their padding to this size, and drawLabel uses its width to centre the symbol and
// text as one group.
QSizeF StyledButton::labelSize(const QFont& font) const {
    double w = trackedWidth(font, text());
    double h = lineHeight(font);
    if (!symbol_.isEmpty()) {
        const double e = Symbols::edge(KestoFonts::designSize(font));
        // The gap counts only when a text follows, so a button with a symbol alone is centred on
        // the symbol.
        w += e + (text().isEmpty() ? 0 : symbolSpacing);
        // Only 0.85 of the symbol's square counts towards the height, although drawLabel gives it
        // the full square: an edge of 20 beside a 15-point line makes the label 17 high.
        h = std::max(h, e * 0.85);
    }
    return {w, h};
}

void StyledButton::drawLabel(QPainter& p, const QRectF& box, const QFont& font, const QColor& color) const {
    const QSizeF size = labelSize(font);
    // x is the left end of the whole group and moves past the symbol before the text is placed.
    double x = box.center().x() - size.width() / 2;
    if (!symbol_.isEmpty()) {
        const double pt = KestoFonts::designSize(font);
        const double e = Symbols::edge(pt);
        Symbols::draw(p, QRectF(x, box.center().y() - e / 2, e, e), symbol_, pt, font.weight(), color);
        x += e + symbolSpacing;
    }
    if (text().isEmpty()) return;
    const double w = trackedWidth(font, text());
    p.setPen(color);
    drawCentredText(p, QRectF(x, box.top(), w, box.height()), font, text());
}

// ---- glass -------------------------------------------------------------

GlassButton::GlassButton(QString text, GlassButtonStyle style, QString symbol, QWidget* parent)
    : StyledButton(std::move(text), std::move(symbol), parent), style_(style) {}

void GlassButton::setButtonStyle(const GlassButtonStyle& style) {
    style_ = style;
    updateGeometry();
    update();
}

void GlassButton::setActive(bool active) {
    if (style_.active == active) return;
    style_.active = active;
    // Being active changes colours only, so no new geometry is needed here, unlike in
    // setButtonStyle, where the tracking may change the width.
    update();
}

QFont GlassButton::labelFont() const { return tracked(KestoFonts::ui(9.5, QFont::Medium), style_.tracking); }

QSize GlassButton::sizeHint() const {
    const QSizeF label = labelSize(labelFont());
    // Padding of 11 points at each side and 6 above and below.
    return ceilSize(label.width() + 22, label.height() + 12);
}

void GlassButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void GlassButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The painter multiplies this into the alpha of each colour drawn below, so the individual
    // colours need no disabled or pressed variants.
    p.setOpacity(GlassButtonStyle::opacity(isEnabled(), isDown()));
    const QRectF box(rect());
    const QPainterPath shape = roundedBox(box);
    p.setClipPath(shape);
    // The frosted plate: a translucent lift of the ground behind the label.
    p.fillPath(shape, withOpacity(QColor(64, 60, 56), 0.55 * 0.5));
    p.fillPath(shape, style_.active ? withOpacity(Palette::gold(), 0.12) : withOpacity(Qt::white, 0.03));
    drawLabel(p, box, labelFont(), style_.active ? Palette::goldLight() : withOpacity(Palette::ivory(), 0.88));
    // Stroked on the edge and clipped: only its inner half shows.
    QPen pen(style_.active ? withOpacity(Palette::gold(), 0.7) : Palette::goldWash(), 0.75);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// ---- metallic ----------------------------------------------------------

MetallicButton::MetallicButton(QString text, MetallicButtonStyle style, QString symbol, QWidget* parent)
    : StyledButton(std::move(text), std::move(symbol), parent), style_(style), sweep_(new QVariantAnimation(this)) {
    sweep_->setDuration(700);
    sweep_->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation's value reaches the painting only through sheen_, which is also where setHover
    // picks up a sweep that is cut short.
    connect(sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        sheen_ = v.toDouble();
        update();
    });
    setAttribute(Qt::WA_Hover);
}

MetallicButton::~MetallicButton() = default;

QFont MetallicButton::labelFont() const {
    return tracked(KestoFonts::ui(style_.fontSize(), QFont::Medium), style_.tracking());
}

QSize MetallicButton::sizeHint() const {
    const QSizeF label = labelSize(labelFont());
    return ceilSize(label.width() + 2 * style_.horizontalPadding(), label.height() + 2 * style_.verticalPadding());
}

void MetallicButton::setHover(bool hover) {
    if (hover_ == hover) return;
    hover_ = hover;
    sweep_->stop();
    sweep_->setStartValue(sheen_);
    sweep_->setEndValue(hover ? 1.0 : 0.0);
    sweep_->start();
}

void MetallicButton::enterEvent(QEnterEvent* event) {
    // A disabled button counts as not hovered, so entering it starts no sweep.
    setHover(isEnabled());
    StyledButton::enterEvent(event);
}

void MetallicButton::leaveEvent(QEvent* event) {
    setHover(false);
    StyledButton::leaveEvent(event);
}

void MetallicButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    StyledButton::changeEvent(event);
}

void MetallicButton::paintEvent(QPaintEvent*) {
    const double brightness = isDown() ? -0.06 : 0.0;
    const double saturation = isEnabled() ? 1.0 : 0.2;
    auto tone = [&](const QColor& c) { return adjusted(c, brightness, saturation); };

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QRectF box(rect());
    if (isDown()) {
        const QPointF c = box.center();
        // Scales about the centre: moving back by the centre is what applies first to each point.
        // A button 100 wide is drawn from 1.5 to 98.5 while pressed.
        p.translate(c);
        p.scale(0.97, 0.97);
        p.translate(-c);
    }
    const QPainterPath shape = roundedBox(box);
    // The clip keeps the metal, the sheen and the label inside the rounded corners. The restore
    // below lifts it before the outline is stroked and also brings back the painter's empty brush,
    // so drawPath does not fill over the button.
    p.save();
    p.setClipPath(shape);
    QLinearGradient metal(box.topLeft(), box.bottomRight());
    metal.setColorAt(0.0, tone(QColor(233, 214, 168)));
    metal.setColorAt(1.0 / 3, tone(Palette::gold()));
    metal.setColorAt(2.0 / 3, tone(QColor(168, 136, 80)));
    metal.setColorAt(1.0, tone(QColor(217, 192, 138)));
    p.fillRect(box, metal);
    // At progress 0.5 on a button 200 wide, the band covers 50 to 140.
    const double bandLeft = MetallicButtonStyle::sheenLeft(sheen_) * box.width();
    const QRectF band(bandLeft, 0, 0.45 * box.width(), box.height());
    // White fades in from nothing to the middle of the band and out again, so the band shows no
    // hard edges.
    QLinearGradient sheen(band.topLeft(), band.topRight());
    sheen.setColorAt(0.0, tone(withOpacity(Qt::white, 0)));
    sheen.setColorAt(0.5, tone(withOpacity(Qt::white, 0.45)));
    sheen.setColorAt(1.0, tone(withOpacity(Qt::white, 0)));
    p.fillRect(band, sheen);
    drawLabel(p, box, labelFont(), tone(Palette::ink()));
    p.restore();
    QPen pen(tone(withOpacity(Qt::white, 0.25)), 0.5);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.drawPath(shape);
}

} // namespace kesto::ui
