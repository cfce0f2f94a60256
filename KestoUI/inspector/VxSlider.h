#pragma once

#include "KestoUI/inspector/SliderMath.h"
#include "KestoUI/widgets/ValueFormats.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <string>

namespace kesto::ui {

class TestAnchorModifier;

// The labelled slider of every editing panel: the title and the value text
// above a thin track with a round thumb. A press anywhere on the track sets
// the value at the pointer (it does not drag relative to the thumb), a drag
// follows the pointer, a double-click restores the default. A gold bar shows
// how far the value lies from its default, and the value text turns light
// gold while they differ.
//
// The slider owns no value: it shows what it was last given and reports
// every value the pointer sets through valueEdited; the owner stores it and
// hands the stored value back with setValue.
class VxSlider : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::string title;           // English; shown localized
        double lower = -100, upper = 100;
        double defaultValue = 0;
        double step = 1;
        ValueFormat format;           // standardFormat when empty
        QList<QColor> track;          // a gradient track when not empty
    };

    explicit VxSlider(Options options, QWidget* parent = nullptr);

    const std::string& title() const { return options_.title; }
    double value() const { return value_; }
    void setValue(double value);
    double defaultValue() const { return options_.defaultValue; }
    const SliderScale& scale() const { return scale_; }
    QString valueText() const;
    bool isChanged() const; // the value differs from the default

    // The 14-point track area, which takes the pointer; in the slider's own
    // coordinates.
    QRectF trackArea() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void valueEdited(double value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFromPointer(double x);
    void store(double value);
    QFont titleFont() const;
    QFont valueFont() const;
    double labelRowHeight() const;

    Options options_;
    SliderScale scale_;
    double value_;
    bool dragging_ = false;
    TestAnchorModifier* anchor_ = nullptr;
};

} // namespace kesto::ui
