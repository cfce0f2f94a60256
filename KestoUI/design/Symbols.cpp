/*
 * Turns named SVG line drawings into tinted images. draw() works out the pixel density from its
 * painter and asks image() for a bitmap; image() takes a parsed drawing from renderer(),
 * rasterises it and recolours it. Parsed drawings are cached by name and weight, while the tinted
 * bitmap is made anew on each call.
 */
#include "KestoUI/design/Symbols.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kesto::ui::Symbols {

namespace {

QString resourcePath(const QString& name) { return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"); }

// How much a weight thickens the strokes, the way a heavier font weight
// thickens its glyphs.
double strokeScale(QFont::Weight weight) {
    const int w = int(weight);
    if (w <= 100) return 0.55;
    if (w <= 200) return 0.68;
    if (w <= 300) return 0.82;
    if (w <= 400) return 1.0;
    if (w <= 500) return 1.12;
    if (w <= 600) return 1.26;
    if (w <= 700) return 1.4;
    if (w <= 800) return 1.55;
    return 1.7;
}

// One renderer per symbol and weight, made from the SVG with its stroke
// widths scaled. Main thread only, like every view.
QSvgRenderer* renderer(const QString& name, QFont::Weight weight) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const QString key = name + QLatin1Char('@') + QString::number(int(weight));
    // A null entry counts as a hit too, so a missing or invalid drawing is tried once per weight.
    // The cache keeps ownership of the renderer; callers must not delete it.
    if (auto it = cache.find(key); it != cache.end()) return it->get();
    QFile file(resourcePath(name));
    std::shared_ptr<QSvgRenderer> made;
    if (file.open(QIODevice::ReadOnly)) {
        QString svg = QString::fromUtf8(file.readAll());
        const double scale = strokeScale(weight);
        static const QRegularExpression strokeWidth(QStringLiteral("stroke-width=\"([0-9.]+)\""));
        QString scaled;
        qsizetype last = 0;
        // Copies the text between matches unchanged and rewrites each width: at Medium, 1.5
        // becomes 1.5 * 1.12, written as 1.680. Widths given in another form, such as inside a
        // style attribute, are not scaled.
        for (auto it = strokeWidth.globalMatch(svg); it.hasNext();) {
            const auto match = it.next();
            scaled += svg.mid(last, match.capturedStart() - last);
            scaled += QStringLiteral("stroke-width=\"%1\"").arg(match.captured(1).toDouble() * scale, 0, 'f', 3);
            last = match.capturedEnd();
        }
        scaled += svg.mid(last);
        made = std::make_shared<QSvgRenderer>(scaled.toUtf8());
        if (!made->isValid()) made.reset();
    }
    cache.insert(key, made);
    return made.get();
}

} // namespace

bool has(const QString& name) { return QFile::exists(resourcePath(name)); }

QStringList names() {
    QStringList out;
    for (const QString& file : QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        out << file.chopped(4);
    return out;
}

double edge(double pointSize) { return pointSize * 1.3; }

QImage image(const QString& name, double pointSize, QFont::Weight weight, const QColor& color,
             double devicePixelRatio) {
    QSvgRenderer* svg = renderer(name, weight);
    // Rounded up to whole pixels: 10.5 points give an edge of 13.65, at a ratio of 2 that is 27.3,
    // so 28 pixels.
    const int side = std::max(1, int(std::ceil(edge(pointSize) * devicePixelRatio)));
    if (!svg) return {};
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        svg->render(&p, QRectF(0, 0, side, side));
        // Keep the drawing's coverage, take the colour from `color`.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), color);
    }
    // Set only after painting: a painter opened on an image with a ratio of 2 counts in points,
    // and the drawing would overshoot the image.
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

void draw(QPainter& painter, const QRectF& box, const QString& name, double pointSize, QFont::Weight weight,
          const QColor& color) {
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double scale = painter.transform().m11();
    // A painter zoomed to 2 on a screen of ratio 2 gets 4 pixels a point, which keeps the symbol
    // sharp; zooming out never goes below the screen's own ratio.
    const QImage img = image(name, pointSize, weight, color, dpr * std::max(1.0, scale));
    if (img.isNull()) return;
    const double e = edge(pointSize);
    const QRectF target(box.center().x() - e / 2, box.center().y() - e / 2, e, e);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, img);
    painter.restore();
}

} // namespace kesto::ui::Symbols
