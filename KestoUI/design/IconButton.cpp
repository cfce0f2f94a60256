/*
 * Shows one tinted symbol on a fixed-size button; the symbol and active setters store state and
 * schedule a repaint, which hands that state to Symbols::draw.
 */
#include "KestoUI/design/IconButton.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"

#include <QPainter>

namespace kesto::ui {

IconButton::IconButton(QString symbol, std::string help, bool active, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), active_(active) {
    setFixedSize(20, 18);
    // A click leaves the keyboard focus where it was, for example in a text field.
    setFocusPolicy(Qt::NoFocus);
    setHelp(std::move(help));
}

void IconButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void IconButton::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
}

void IconButton::setHelp(std::string help) { setToolTip(localized(help)); }

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Symbols::draw(p, QRectF(rect()), symbol_, 10.5, QFont::Normal, active_ ? Palette::goldLight() : Palette::muted());
}

} // namespace kesto::ui
