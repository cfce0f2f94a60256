#pragma once

#include <QWidget>

namespace kesto::ui {

// A one-point divider in the washed gold: as wide as offered and one point
// high, or, vertical, one point wide and as high as offered.
class Hairline : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(bool vertical = false, QWidget* parent = nullptr);

    bool isVertical() const { return vertical_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool vertical_;
};

} // namespace kesto::ui
