/*
 * Draws the scopes and switches between them. A click on a mode button only stores the mode in the
 * model; the model's change signal then leads to refresh, which marks the button, shows the
 * matching scope and hides the other two. New scope data takes the same path. The histogram is
 * handed its bins, while the parade and the vectorscope read their images from the model each time
 * they paint.
 */
#include "KestoUI/canvas/ScopesPanel.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/Scopes.h"
#include "KestoUI/widgets/BitmapImage.h"
#include "KestoUI/widgets/HistogramView.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kesto::ui {

// ---- graticule -----------------------------------------------------------------

QPointF VectorGraticule::targetPosition(double r, double g, double b) {
    // The result is a fraction of the scope's size, not pixels: 0.25 across a scope 150 wide is
    // 37.5.
    const VectorPosition p = vectorPosition(r, g, b);
    return {p.u, p.v};
}

// Draws from the painter's origin, so the scope's top left corner must be at (0, 0). The save and
// restore pair keeps the caller's pen, brush and render hints unchanged.
void VectorGraticule::paint(QPainter& p, QSizeF size) {
    const double w = size.width(), h = size.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(Palette::ivory(), 0.1), 0.5));
    p.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
    p.drawLine(QPointF(w / 2, 0), QPointF(w / 2, h));

    // Where skin of every complexion falls: towards the upper left.
    const double sx = -0.07565412804483723, sy = -0.09945148590297181;
    // Only the direction of (sx, sy) matters, so it is scaled to length 1. The lower bound keeps
    // the division below from dividing by zero if both values are ever set to 0.
    const double length = std::max(std::hypot(sx, sy), 1e-6);
    QPen skin(withOpacity(Palette::goldLight(), 0.7), 1);
    skin.setDashPattern({3, 2});
    skin.setMiterLimit(10);
    p.setPen(skin);
    const QPointF centre(w / 2, h / 2);
    // Half the size turns the unit vector into a line from the centre to the rim. In a scope of
    // 150 by 150 the direction is about (-0.61, -0.80), so the line runs from (75, 75) to about
    // (29.6, 15.3); y grows downwards, so negative is up.
    p.drawLine(centre, centre + QPointF(sx / length * w * 0.5, sy / length * h * 0.5));

    struct Target {
        const char* label;
        double r, g, b;
    };
    static constexpr Target targets[] = {{"R", 0.75, 0, 0},    {"Y", 0.75, 0.75, 0}, {"G", 0, 0.75, 0},
                                         {"C", 0, 0.75, 0.75}, {"B", 0, 0, 0.75},    {"M", 0.75, 0, 0.75}};
    const QFont font = KestoFonts::sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), 7);
    for (const Target& t : targets) {
        const QPointF unit = targetPosition(t.r, t.g, t.b);
        const QPointF point(unit.x() * w, unit.y() * h);
        p.setPen(QPen(withOpacity(Palette::ivory(), 0.35), 0.75));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(point.x() - 4, point.y() - 4, 8, 8));
        p.setPen(withOpacity(Palette::ivory(), 0.45));
        // The letter sits on the side of the square that faces away from the vertical axis: a
        // target at x = 45 in a scope 150 wide has its letter centred at 36. A target exactly on
        // the axis gets it on the left.
        const QPointF labelCentre(point.x() + (unit.x() <= 0.5 ? -9 : 9), point.y());
        drawCentredText(p, QRectF(labelCentre - QPointF(6, 6), QSizeF(12, 12)), font, QString::fromLatin1(t.label));
    }
    p.restore();
}

// ---- mode bar ------------------------------------------------------------------

ScopeModeButton::ScopeModeButton(ScopeMode mode, QWidget* parent) : QAbstractButton(parent), mode_(mode) {
    setText(localized(rawValue(mode)));
    // Without focus, a click on the mode bar leaves the keyboard with the widget that had it.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont ScopeModeButton::labelFont() const { return tracked(KestoFonts::ui(8.5, QFont::Medium), 1.4); }

void ScopeModeButton::setSelected(bool selected) {
    // refresh calls this for every button on each data change, so an unchanged state returns early
    // and causes no repaint.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize ScopeModeButton::sizeHint() const {
    const QFont f = labelFont();
    return {int(std::ceil(trackedWidth(f, text()))), int(std::ceil(lineHeight(f) + 8))};
}

void ScopeModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (selected_) p.fillRect(rect(), Palette::gold());
    p.setPen(selected_ ? Palette::ink() : Palette::muted());
    drawCentredText(p, QRectF(rect()), labelFont(), text());
}

namespace {

// A pen straddles its path, so the rectangle is moved in by half the pen width. With width 1 on a
// frame of 150 by 96 the path runs from 0.5 to 149.5 and the whole stroke stays inside; otherwise
// its outer half would be clipped at the widget's edge.
void strokeFrame(QPainter& p, const QRectF& r, const QColor& color, double width) {
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(width / 2, width / 2, -width / 2, -width / 2));
}

// An overlay that covers the bar without being in its layout. It lets mouse events through, or the
// buttons beneath would get no clicks.
class ModeBarOutline : public QWidget {
public:
    explicit ModeBarOutline(QWidget* bar) : QWidget(bar) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        bar->installEventFilter(this);
    }

protected:
    // Follows the bar's size by watching its events, since no layout does so. Raising it keeps the
    // outline above the buttons' gold fill, and returning false lets the bar handle the event as
    // usual.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize || e->type() == QEvent::Show) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        strokeFrame(p, QRectF(rect()), Palette::goldWash(), 0.75);
    }
};

class ParadeView : public QWidget {
public:
    ParadeView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        setFixedHeight(96);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF r(rect());
        p.fillRect(r, Palette::ink());
        const QImage image = imageOf(model_.scopes().parade, false);
        // With no image yet, the dark ground, grid and frame are still drawn.
        if (!image.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(r, image);
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withOpacity(Palette::ivory(), 0.12), 0.5));
        const double w = r.width(), h = r.height();
        // Level lines at the quarters, 24, 48 and 72 in a height of 96; the upright lines below
        // split the width into thirds.
        for (double f : {0.25, 0.5, 0.75}) p.drawLine(QPointF(0, f * h), QPointF(w, f * h));
        for (double f : {1.0 / 3, 2.0 / 3}) p.drawLine(QPointF(f * w, 0), QPointF(f * w, h));
        strokeFrame(p, r, Palette::goldWash(), 1);
    }

private:
    AppModel& model_;
};

class VectorScopeView : public QWidget {
public:
    VectorScopeView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) { setFixedSize(150, 150); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        QPainterPath circle;
        circle.addEllipse(r);
        p.fillPath(circle, Palette::ink());
        const QImage image = imageOf(model_.scopes().vector, false);
        if (!image.isNull()) {
            // Restoring drops the clip along with the smoothing hint, so neither reaches the later
            // steps.
            p.save();
            p.setClipPath(circle);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(r, image);
            p.restore();
        }
        p.save();
        p.setClipPath(circle);
        VectorGraticule::paint(p, r.size());
        p.restore();
        // Smooths the clipped edge: the ground of the column outside the circle.
        QPainterPath corners;
        corners.addRect(r);
        corners = corners.subtracted(circle);
        // Painted after the image and graticule, to cover their hard clipped edge, and before the
        // rim, which has to stay on top. The colour must match what lies behind the widget, or the
        // corners show as a square.
        p.fillPath(corners, palette().color(QPalette::Window));
        p.setPen(QPen(Palette::goldWash(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    AppModel& model_;
};

} // namespace

// ---- panel ---------------------------------------------------------------------

ScopesPanel::ScopesPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(0);
    for (size_t i = 0; i < 3; ++i) {
        // allScopeModes must supply at least three modes; its order is the order of the buttons
        // from left to right.
        const ScopeMode mode = allScopeModes()[i];
        buttons_[i] = new ScopeModeButton(mode, bar);
        barRow->addWidget(buttons_[i], 1);
        connect(buttons_[i], &QAbstractButton::clicked, &model_, [this, mode] { model_.setScopeMode(mode); });
    }
    // The bar owns the outline as its parent, so no pointer is kept.
    new ModeBarOutline(bar);
    column->addWidget(bar);

    histogram_ = new HistogramView(this);
    histogram_->setFixedHeight(74);
    histogram_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(histogram_);
    parade_ = new ParadeView(model_, this);
    column->addWidget(parade_);
    // The scope has a fixed size, so a row with a stretch on both sides centres it. refresh hides
    // the whole row, not just the scope in it.
    vectorRow_ = new QWidget(this);
    auto* vectorLayout = new QHBoxLayout(vectorRow_);
    vectorLayout->setContentsMargins(0, 0, 0, 0);
    vector_ = new VectorScopeView(model_, vectorRow_);
    vectorLayout->addStretch(1);
    vectorLayout->addWidget(vector_);
    vectorLayout->addStretch(1);
    column->addWidget(vectorRow_);

    connect(&model_, &AppModel::scopeModeChanged, this, &ScopesPanel::refresh);
    connect(&model_, &AppModel::scopesChanged, this, &ScopesPanel::refresh);
    // Sets the first state. It must come last, because refresh uses every button and view created
    // above.
    refresh();
}

ScopeModeButton* ScopesPanel::modeButton(ScopeMode mode) const {
    for (ScopeModeButton* b : buttons_)
        if (b->mode() == mode) return b;
    return nullptr;
}

// For the vectorscope this is the scope itself, not the row that centres it.
QWidget* ScopesPanel::currentScope() const {
    switch (model_.scopeMode()) {
    case ScopeMode::histogram: return histogram_;
    case ScopeMode::parade: return parade_;
    case ScopeMode::vector: return vector_;
    }
    return histogram_;
}

void ScopesPanel::refresh() {
    const ScopeMode mode = model_.scopeMode();
    for (ScopeModeButton* b : buttons_) b->setSelected(b->mode() == mode);
    histogram_->setVisible(mode == ScopeMode::histogram);
    parade_->setVisible(mode == ScopeMode::parade);
    vectorRow_->setVisible(mode == ScopeMode::vector);
    // The bins are passed on even while the histogram is hidden, so it is up to date when its mode
    // is chosen.
    histogram_->setBins(model_.scopes().histogram);
    parade_->update();
    vector_->update();
}

} // namespace kesto::ui
