#pragma once

#include "KestoCore/recipe/RecipeParts.h"

#include <QWidget>

#include <string>

namespace kesto::ui {

class CapsLabel;
class MiniSlider;
class TestAnchorModifier;

// One colour-grading wheel: a hue disc that fades to a neutral centre, a puck
// at the wheel's hue (its angle, counter-clockwise from the right) and amount
// (its distance from the centre), the title below it and a mini slider for
// the luminance. A press or drag on the disc moves the puck to the pointer; a
// double-click returns the whole wheel, luminance included, to neutral.
//
// It shows the wheel it was last given and reports every edit through
// wheelEdited; the disc is as wide as the view.
class GradeWheelView : public QWidget {
    Q_OBJECT
public:
    explicit GradeWheelView(std::string title, QWidget* parent = nullptr);

    const std::string& title() const { return title_; }
    const GradeWheel& wheel() const { return wheel_; }
    void setWheel(const GradeWheel& wheel);

    // The square wheel area, in the view's own coordinates.
    QRectF wheelArea() const;
    MiniSlider* luminanceSlider() const { return luminance_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void wheelEdited(const kesto::GradeWheel& wheel);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void layoutChildren();
    void editAt(QPointF pointer);

    std::string title_;
    GradeWheel wheel_;
    CapsLabel* caption_;
    MiniSlider* luminance_;
    TestAnchorModifier* anchor_ = nullptr;
    bool dragging_ = false;
};

} // namespace kesto::ui
