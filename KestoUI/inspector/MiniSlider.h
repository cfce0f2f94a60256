#pragma once

#include <QWidget>

namespace kesto::ui {

// The label-less slider under each grading wheel: whole numbers in
// -100...100 on a black-to-ivory track. Press or drag sets the value at the
// pointer; a double-click sets 0. Like VxSlider it shows the value it was
// given and reports what the pointer sets.
class MiniSlider : public QWidget {
    Q_OBJECT
public:
    explicit MiniSlider(QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);

    QSize sizeHint() const override { return {120, 12}; }
    QSize minimumSizeHint() const override { return {24, 12}; }

signals:
    void valueEdited(double value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void store(double value);
    void setFromPointer(double x);

    double value_ = 0;
    bool dragging_ = false;
};

} // namespace kesto::ui
