#pragma once

// The tool layers the canvas lays exactly over the shown photo: the crop
// overlay, the mask handles of a radial or linear layer, the brush canvas of
// a brush layer and the retouch canvas. Each paints from the model's recipe
// and turns pointer input into the model's operations; the maths lives in
// ToolGeometry. A layer keeps only the state of the gesture under way and is
// made afresh whenever the canvas's choice of layer changes.

#include "KestoUI/canvas/ToolGeometry.h"

#include <QWidget>

#include <optional>

class QMenu;

namespace kesto::ui {

class AppModel;
class TestAnchorModifier;

// Crop mode: the crop rectangle over the whole straightened frame, dimmed
// outside, with thirds, a gold border, a move area and four corner handles.
class CropOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CropOverlay(AppModel& model, QWidget* parent = nullptr);

    // The crop on this layer now.
    QRectF cropViewRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void refreshAnchors();
    void hover(QPointF at);

    AppModel& model_;
    // The rectangle at the start of the drag; absent between drags.
    std::optional<Rect> start_;
    CropGrab grab_;
    QPointF press_;
    bool dragging_ = false;
    std::vector<TestAnchorModifier*> anchors_;
};

// The ellipse of a radial layer or the lines of a linear layer, with round
// handles that move and resize it.
class MaskHandles : public QWidget {
    Q_OBJECT
public:
    MaskHandles(AppModel& model, Uuid layer, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const MaskLayer* layer() const;
    void drag(QPointF to);

    AppModel& model_;
    Uuid layerID_;
    std::optional<MaskHandle> grabbed_;
    QPointF press_;
    // The layer as it was when the drag began; absent between drags.
    std::optional<MaskLayer> startLayer_;
    TestAnchorModifier* anchor_ = nullptr;
};

// Paints and erases a brush layer; a ring under the pointer shows the brush.
class BrushCanvas : public QWidget {
    Q_OBJECT
public:
    BrushCanvas(AppModel& model, Uuid layer, QWidget* parent = nullptr);

    const std::optional<QPointF>& hoverPoint() const { return hover_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;

private:
    void paintTo(QPointF at, bool altHeld);
    void setHover(std::optional<QPointF> at);

    AppModel& model_;
    Uuid layerID_;
    bool painting_ = false;
    std::optional<QPointF> hover_;
};

// Retouch mode: every spot with its source, a click adds a spot, Alt-click
// or the spot's context menu removes one, a source circle is dragged.
class RetouchCanvas : public QWidget {
    Q_OBJECT
public:
    explicit RetouchCanvas(AppModel& model, QWidget* parent = nullptr);

    std::vector<SpotPlace> places() const;
    // The context menu of the spot at the point, or null where there is none.
    QMenu* spotMenu(QPointF at);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent*) override;

private:
    void click(QPointF at, bool altHeld);
    void setHover(std::optional<QPointF> at);
    double pointsPerLongSide() const;

    AppModel& model_;
    std::optional<QPointF> hover_;
    std::optional<QPointF> press_;
    // The spot whose source the press grabbed.
    std::optional<Uuid> source_;
    bool dragging_ = false;
};

} // namespace kesto::ui
