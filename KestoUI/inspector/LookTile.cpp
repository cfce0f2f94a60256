/*
 * A tile paints its look's thumbnail and name, and turns pointer events into signals for its
 * owner. Hover has two sources: Qt's enter and leave events, and followPointer, which works out
 * afresh whether the pointer is on the tile. The second is run by the scroll bars around the tile,
 * by an application-wide event filter that is installed only while the tile is hovered, and after
 * the context menu closes. setHover is the one place that changes the hover state, so the filter
 * and the highlight stay in step with it.
 */
#include "KestoUI/inspector/LookTile.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kesto::ui {

namespace {
constexpr double thumbnailHeight = 62;
constexpr double nameSpacing = 4;
} // namespace

QString lookTileHelpText(const Look& look) {
    std::vector<std::string> titles;
    for (RecipeGroup group : look.groups) titles.push_back(title(group));
    // The order is by character code and not by language rules, so an upper-case Z comes before a
    // lower-case a.
    std::sort(titles.begin(), titles.end());
    QStringList parts;
    for (const auto& t : titles) parts << QString::fromStdString(t);
    return parts.join(QStringLiteral(", "));
}

std::optional<Look> hoverLookAfter(const std::optional<Look>& current, const Look& look, bool inside) {
    if (inside) return look;
    if (current && *current == look) return std::nullopt;
    return current;
}

bool isLookApplied(const EditRecipe& recipe, const Look& look) { return recipe.look && recipe.look->name == look.name; }

LookTile::LookTile(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setToolTip(lookTileHelpText(look_));
    TestAnchorModifier::attach(this, QStringLiteral("look.") + QString::fromStdString(look_.name));
}

// A null image is allowed: paintEvent then leaves the dark ground empty.
void LookTile::setThumbnail(const QImage& image) {
    thumbnail_ = image;
    update();
}

void LookTile::setApplied(bool applied) {
    if (applied_ == applied) return;
    applied_ = applied;
    update();
}

QFont LookTile::nameFont() const { return KestoFonts::display(12, QFont::Medium); }

QSize LookTile::sizeHint() const {
    return {80, int(std::ceil(thumbnailHeight + nameSpacing + lineHeight(nameFont())))};
}

// The small minimum width lets the tiles shrink with a narrow grid, while the height stays that of
// the full tile.
QSize LookTile::minimumSizeHint() const { return {10, sizeHint().height()}; }

// contextMenuEvent builds its menu separately, so a change to the entries or their order must be
// made in both places.
QStringList LookTile::menuItems() const {
    QStringList items{localized("Apply"), localized("Export as .vxlook…")};
    if (!look_.builtIn) items << localized("Delete");
    return items;
}

void LookTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, width(), thumbnailHeight);
    p.fillRect(box, Palette::ink());
    if (!thumbnail_.isNull() && thumbnail_.width() > 0 && thumbnail_.height() > 0) {
        // Fitted, keeping its shape: letterboxed on the ground, never cropped.
        const QSizeF image = QSizeF(thumbnail_.size()) / thumbnail_.devicePixelRatio();
        // The smaller ratio makes the whole image fit. A 300 by 200 image in a box of 100 by 62
        // gets min(0.333, 0.31) = 0.31, so it is drawn 93 by 62 with 3.5 free on each side.
        const double scale = std::min(box.width() / image.width(), box.height() / image.height());
        const QSizeF shown = image * scale;
        const QRectF target(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2,
                            shown.width(), shown.height());
        p.drawImage(target, thumbnail_);
    }
    const bool lit = isHighlighted();
    const double border = lit ? 1.2 : 1.0;
    QPen pen(lit ? Palette::gold() : Palette::goldWash(), border);
    // Qt's default join would bevel the corners of the frame; the miter keeps them square.
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2));

    const QFont font = nameFont();
    const QFontMetricsF fm(font);
    const QString name = fm.elidedText(QString::fromStdString(look_.name), Qt::ElideRight, width());
    const double top = thumbnailHeight + nameSpacing;
    p.setFont(font);
    p.setPen(lit ? Palette::goldLight() : withOpacity(Palette::ivory(), 0.85));
    // drawText places the baseline at the given point, so the ascent is added to put the top of
    // the line at the wanted height.
    p.drawText(QPointF((width() - fm.horizontalAdvance(name)) / 2, top + fm.ascent()), name);
}

// The early return keeps the filter's install and remove calls paired, and its result lets
// followPointer stay silent when nothing changed.
bool LookTile::setHover(bool hover) {
    if (hover_ == hover) return false;
    hover_ = hover;
    if (hover)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    update();
    return true;
}

void LookTile::followPointer() {
    // The visible region leaves out what the scroll area clips, so a tile
    // scrolled under the inspector's edge is not "under" the pointer there.
    // A menu or a dialog over the tile hides it from the pointer too.
    const QPoint pointer = QCursor::pos();
    QWidget* under = QApplication::widgetAt(pointer);
    // A widget inside the tile doesn't count as covering it. When none of the program's widgets is
    // under the pointer, the visible region decides alone.
    const bool covered = under && under != this && !isAncestorOf(under);
    const bool inside = isVisible() && !covered && visibleRegion().contains(mapFromGlobal(pointer));
    if (setHover(inside)) emit hoverChanged(inside);
}

bool LookTile::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::WindowDeactivate:
        // followPointer may remove this filter while it is running, which Qt allows. The event
        // itself is passed on unchanged.
        if (hover_) followPointer();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void LookTile::showEvent(QShowEvent* event) {
    // Every scroll area above the tile is connected, since any of them can move it. This runs at
    // each showing, so the unique connection keeps the slots from adding up.
    for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(above);
        if (!area) continue;
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
            connect(bar, &QAbstractSlider::valueChanged, this, &LookTile::followPointer, Qt::UniqueConnection);
    }
    QWidget::showEvent(event);
}

// The signal goes out even if followPointer has already set the hover, so a receiver must cope
// with hearing the same state twice.
void LookTile::enterEvent(QEnterEvent* event) {
    setHover(true);
    emit hoverChanged(true);
    QWidget::enterEvent(event);
}

void LookTile::leaveEvent(QEvent* event) {
    setHover(false);
    emit hoverChanged(false);
    QWidget::leaveEvent(event);
}

void LookTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
}

void LookTile::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs the left button pressed and released on the tile. Letting go outside calls it
    // off.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit applyRequested();
}

void LookTile::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(localized("Apply"), this, &LookTile::applyRequested);
    menu.addAction(localized("Export as .vxlook…"), this, &LookTile::exportRequested);
    if (!look_.builtIn) menu.addAction(localized("Delete"), this, &LookTile::deleteRequested);
    menu.exec(event->globalPos());
    // The pointer may have gone anywhere while the menu (and the dialog it
    // opened) held it.
    followPointer();
}

} // namespace kesto::ui
