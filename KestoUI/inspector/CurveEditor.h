#pragma once

#include "KestoCore/recipe/RecipeParts.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

namespace kesto::ui {

class TestAnchorModifier;

// The four point lists of the tone curve; the raw value is also the short
// label of the channel buttons.
enum class CurveChannel { master, red, green, blue };

const std::array<CurveChannel, 4>& allCurveChannels();
QString rawValue(CurveChannel channel);
// Exactly "RGB", "R", "G" or "B".
std::optional<CurveChannel> curveChannelFromRawValue(const QString& raw);

// Edits one point list of the tone curve. A press on the box grabs the
// point under it or adds one there; a drag shapes the curve (the end points
// only move up and down); releasing an inner point more than 12 points above
// or below the box removes it; a double-click resets the list to the
// straight identity.
//
// Like the sliders it shows the list it was last given and reports every
// list the pointer makes through pointsEdited.
class CurveEditor : public QWidget {
    Q_OBJECT
public:
    using Points = std::vector<CurvePoint>;

    explicit CurveEditor(QColor color = {}, QWidget* parent = nullptr);

    const Points& points() const { return points_; }
    void setPoints(Points points);
    void setColor(const QColor& color);
    std::optional<size_t> dragIndex() const { return dragIndex_; }

    QSize sizeHint() const override { return {240, 240}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

signals:
    void pointsEdited(const std::vector<kesto::CurvePoint>& points);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void dragTo(QPointF pointer);
    void store();

    Points points_;
    QColor color_;
    std::optional<size_t> dragIndex_;
    bool dragging_ = false;
};

} // namespace kesto::ui
