/*
 * Stores histogram channels and, on each repaint, turns them into closed polygons filled with
 * translucent colours over a dark ground, then draws the border over them.
 */
#include "KestoUI/widgets/HistogramView.h"

#include "KestoUI/design/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace kesto::ui {

HistogramView::HistogramView(QWidget* parent) : QWidget(parent) {}

void HistogramView::setBins(Bins bins) {
    bins_ = std::move(bins);
    update();
}

QPolygonF HistogramView::area(const std::vector<float>& values, double width, double height) {
    QPolygonF shape;
    if (values.empty()) return shape;
    const size_t n = values.size();
    // Two units stay free at the top: at height 80, a value of 1 lands at y = 2 and a value of 0
    // at y = 80.
    auto y = [&](float v) { return height - double(v) * (height - 2); };
    shape << QPointF(0, height);
    // A single bin is handled apart because n - 1 would be a zero divisor below.
    if (n == 1) {
        shape << QPointF(0, y(values[0])) << QPointF(width, y(values[0]));
    } else {
        for (size_t i = 0; i < n; ++i) shape << QPointF(double(i) / double(n - 1) * width, y(values[i]));
    }
    shape << QPointF(width, height);
    return shape;
}

void HistogramView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(rect());
    p.fillRect(box, Palette::ink());
    // The exact count also guarantees that the indices 0 to 3 used below exist.
    if (bins_.size() == 4) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        struct Channel {
            size_t index;
            QColor fill;
        };
        // Painting order, not index order: channel 0 comes last so that it lies over the others.
        const Channel order[] = {
            {1, withOpacity(QColor(255, 59, 48), 0.42)},
            {2, withOpacity(QColor(52, 199, 89), 0.38)},
            {3, withOpacity(QColor(0, 122, 255), 0.48)},
            {0, withOpacity(Palette::ivory(), 0.5)},
        };
        for (const Channel& c : order) {
            const QPolygonF shape = area(bins_[c.index], box.width(), box.height());
            if (shape.isEmpty()) continue;
            p.setBrush(c.fill);
            p.drawPolygon(shape, Qt::WindingFill);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Palette::goldWash(), 1));
    p.setBrush(Qt::NoBrush);
    // The half-unit inset keeps the one-unit stroke inside the widget's edges.
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace kesto::ui
