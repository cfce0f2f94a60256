/*
 * Paints a rotating ring of spokes whose phase comes from the system clock, not from a counter.
 * The timer merely asks for repaints while the widget is shown, so a late tick skips phases and
 * does not slow the rotation.
 */
#include "KestoUI/widgets/Spinner.h"

#include "KestoUI/design/Palette.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace kesto::ui {

namespace {
constexpr int spokes = 12;
constexpr int stepMillis = 80;
} // namespace

Spinner::Spinner(Size size, QWidget* parent) : QWidget(parent), size_(size), timer_(new QTimer(this)) {
    setFixedSize(sizeHint());
    // Clicks pass through to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(stepMillis);
    connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

double Spinner::edge(Size size) {
    switch (size) {
    case Size::regular: return 32;
    case Size::small: return 16;
    case Size::mini: return 12;
    }
    return 16;
}

QSize Spinner::sizeHint() const {
    const int e = int(edge(size_));
    return {e, e};
}

// A full turn takes 12 * 80 = 960 ms; at 1000 ms the step is 12 % 12 = 0 again.
int Spinner::currentStep() { return int((QDateTime::currentMSecsSinceEpoch() / stepMillis) % spokes); }

void Spinner::paint(QPainter& p, const QRectF& box, int step) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double r = std::min(box.width(), box.height()) / 2;
    p.translate(box.center());
    QPen pen(Palette::ivory(), std::max(1.0, r * 0.16), Qt::SolidLine, Qt::RoundCap);
    // Adding spokes keeps the age from going negative: at step 2, spoke 11 has age 3 and opacity
    // 0.85 - 0.18 = 0.67. The oldest, age 11, still has 0.19.
    for (int i = 0; i < spokes; ++i) {
        // The newest spoke is brightest; the others fade behind it.
        const int age = (step - i + spokes) % spokes;
        QColor c = Palette::ivory();
        c.setAlphaF(float(0.85 - age * 0.06));
        pen.setColor(c);
        p.setPen(pen);
        // The quarter-turn offset puts spoke 0 at the top; with y pointing down, growing angles
        // run clockwise.
        const double a = i * 2 * M_PI / spokes - M_PI / 2;
        p.drawLine(QPointF(std::cos(a) * r * 0.5, std::sin(a) * r * 0.5),
                   QPointF(std::cos(a) * r * 0.9, std::sin(a) * r * 0.9));
    }
    p.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), currentStep());
}

void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

} // namespace kesto::ui
