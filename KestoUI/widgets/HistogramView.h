#pragma once

#include <QPolygonF>
#include <QWidget>

#include <vector>

namespace kesto::ui {

// A four-channel histogram (luminance, red, green, blue) drawn as
// overlapping filled areas on the darkest ground, luminance on top. Bin
// heights are 0...1; any number of channels but four draws only the ground
// and its border.
class HistogramView : public QWidget {
    Q_OBJECT
public:
    using Bins = std::vector<std::vector<float>>;

    explicit HistogramView(QWidget* parent = nullptr);

    const Bins& bins() const { return bins_; }
    void setBins(Bins bins);

    // The closed area under one channel in a box of the given size: from the
    // bottom-left corner through bin i of n at (i / (n - 1) * width,
    // height - v * (height - 2)) to the bottom-right corner. One bin spans
    // the whole width; no bins give an empty area.
    static QPolygonF area(const std::vector<float>& values, double width, double height);

    QSize sizeHint() const override { return {256, 80}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Bins bins_;
};

} // namespace kesto::ui
