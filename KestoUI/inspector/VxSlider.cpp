#include "KestoUI/inspector/VxSlider.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/ControlPainting.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesto::ui {

namespace {
constexpr double trackHeight = 14;
constexpr double rowSpacing = 5;
// A slider that takes no input is drawn faded, like a disabled button.
constexpr double disabledOpacity = 0.45;
} // namespace

VxSlider::VxSlider(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), value_(options_.defaultValue) {
    scale_ = {options_.lower, options_.upper, options_.step};
    if (!options_.format) options_.format = standardFormat;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(localized("Double-click to reset"));
    anchor_ = TestAnchorModifier::attach(this, QStringLiteral("slider.") + QString::fromStdString(options_.title),
                                         [this] { return trackArea(); });
}

void VxSlider::setValue(double value) {
    // Compared bit for bit, so that a NaN handed in twice does not repaint.
    if (std::memcmp(&value, &value_, sizeof value) == 0) return;
    value_ = value;
    update();
}

QString VxSlider::valueText() const { return options_.format(value_); }

bool VxSlider::isChanged() const { return !(value_ == options_.defaultValue); }

QFont VxSlider::titleFont() const { return KestoFonts::ui(11, QFont::Normal); }
QFont VxSlider::valueFont() const { return KestoFonts::ui(10.5, QFont::Normal); }

double VxSlider::labelRowHeight() const { return std::ceil(std::max(lineHeight(titleFont()), lineHeight(valueFont()))); }

QRectF VxSlider::trackArea() const { return {0, labelRowHeight() + rowSpacing, double(width()), trackHeight}; }

QSize VxSlider::sizeHint() const { return {200, int(std::ceil(labelRowHeight() + rowSpacing + trackHeight))}; }

QSize VxSlider::minimumSizeHint() const { return {60, sizeHint().height()}; }

void VxSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (anchor_) anchor_->refresh();
}

void VxSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Only when disabled itself: a control inside a disabled panel takes
    // the panel's dimming and is not faded twice.
    if (testAttribute(Qt::WA_ForceDisabled)) p.setOpacity(disabledOpacity);

    // Label row: title on the left, value text on the right, centred on the
    // row's middle.
    const double row = labelRowHeight();
    const QFont title = titleFont();
    const QFont value = valueFont();
    const QString valueText = this->valueText();
    const QFontMetricsF tm(title), vm(value);
    const double valueWidth = tabularWidth(value, valueText);
    const double titleRoom = std::max(0.0, width() - valueWidth - 8);
    p.setFont(title);
    p.setPen(withOpacity(Palette::ivory(), 0.86));
    p.drawText(QPointF(0, row / 2 + (tm.ascent() - tm.descent()) / 2),
               tm.elidedText(localized(options_.title), Qt::ElideRight, titleRoom));
    p.setPen(isChanged() ? Palette::goldLight() : Palette::muted());
    drawTabular(p, QPointF(width() - valueWidth, row / 2 + (vm.ascent() - vm.descent()) / 2), value, valueText);

    // Track area.
    const QRectF area = trackArea();
    const double w = area.width();
    const double midY = area.center().y();
    const double vx = scale_.position(value_, w);
    const double dx = scale_.defaultPosition(options_.defaultValue, w);
    if (!options_.track.isEmpty()) {
        QLinearGradient gradient(0, 0, w, 0);
        const auto& colours = options_.track;
        for (qsizetype i = 0; i < colours.size(); ++i)
            gradient.setColorAt(colours.size() == 1 ? 0.0 : double(i) / double(colours.size() - 1), colours[i]);
        p.save();
        p.setOpacity(p.opacity() * 0.75);
        p.fillRect(QRectF(0, midY - 1, w, 2), gradient);
        p.restore();
    } else {
        p.fillRect(QRectF(0, midY - 0.5, w, 1), withOpacity(Palette::ivory(), 0.14));
    }
    const DeviationBar bar = deviationBar(vx, dx);
    if (std::isfinite(bar.left) && std::isfinite(bar.width))
        p.fillRect(QRectF(bar.left, midY - 0.75, bar.width, 1.5), Palette::gold());
    // The knob stays whole at the ends of the track: a widget clips what it
    // paints, so a knob centred on the edge would show only its inner half.
    constexpr double knob = 10;
    drawKnob(p, QPointF(w > knob ? std::clamp(vx, knob / 2, w - knob / 2) : w / 2, midY), knob);
}

void VxSlider::store(double value) {
    value_ = value;
    update();
    emit valueEdited(value);
}

void VxSlider::setFromPointer(double x) {
    if (auto v = scale_.valueAt(x, trackArea().width())) store(*v);
}

void VxSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !trackArea().contains(event->position())) {
        event->ignore();
        return;
    }
    dragging_ = true;
    setFromPointer(event->position().x());
}

void VxSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    setFromPointer(event->position().x());
}

void VxSlider::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void VxSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !trackArea().contains(event->position())) {
        event->ignore();
        return;
    }
    // The second press of a double-click resets and ends the drag, so that
    // the pointer's jitter before the release cannot undo the reset.
    dragging_ = false;
    store(options_.defaultValue);
}

} // namespace kesto::ui
