#pragma once

#include "KestoCore/recipe/Look.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace kesto::ui {

class TestAnchorModifier;

// The help text of a look tile: the titles of the look's groups in
// ascending text order, joined with ", "; empty for a look without groups.
QString lookTileHelpText(const Look& look);

// The hovered look after the pointer enters or leaves a tile of `look`:
// entering sets it; leaving clears it only while it is still this tile's
// look, so leaving a tile never clears a look another tile has set since.
std::optional<Look> hoverLookAfter(const std::optional<Look>& current, const Look& look, bool inside);

// Whether a recipe shows a look as applied: its look layer carries the
// look's name (looks with the same name show as applied together).
bool isLookApplied(const EditRecipe& recipe, const Look& look);

// One entry of the looks grid: the current photo rendered with the look,
// letterboxed on the darkest ground, and the look's name below it. Drawn
// highlighted while the pointer is on it or while its look is applied. A
// click applies the look; the context menu offers Apply, Export and, for the
// user's own looks, Delete. The tile only reports: the owner applies,
// exports, deletes and previews.
class LookTile : public QWidget {
    Q_OBJECT
public:
    explicit LookTile(Look look, QWidget* parent = nullptr);

    const Look& look() const { return look_; }
    void setThumbnail(const QImage& image);
    void setApplied(bool applied);
    bool isApplied() const { return applied_; }
    bool isHovered() const { return hover_; }
    bool isHighlighted() const { return hover_ || applied_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The context menu's actions, in order, for this tile's look.
    QStringList menuItems() const;

    // Looks again whether the pointer is on the tile. Qt reports entering and
    // leaving only when the pointer itself moves, so a scroll that carries
    // the tile away from (or under) a resting pointer calls this; the
    // scroll areas the tile sits in do so on their own once it is shown.
    // While hovered the tile also looks again at every pointer move in the
    // program: a tile that came under a resting pointer by a scroll, or that
    // opened a menu or a dialog, gets no leave event from Qt.
    void followPointer();

signals:
    void hoverChanged(bool inside);
    void applyRequested();
    void exportRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFont nameFont() const;
    // True when the hover changed.
    bool setHover(bool hover);

    Look look_;
    QImage thumbnail_;
    bool applied_ = false;
    bool hover_ = false;
    bool pressed_ = false;
};

} // namespace kesto::ui
