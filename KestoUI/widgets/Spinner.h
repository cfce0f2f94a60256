#pragma once

#include <QWidget>

class QTimer;

namespace kesto::ui {

// The indeterminate progress indicator: twelve spokes fading round a circle,
// at the regular (32 points), small (16) or mini (12) control size.
class Spinner : public QWidget {
    Q_OBJECT
public:
    enum class Size { regular, small, mini };

    explicit Spinner(Size size, QWidget* parent = nullptr);

    static double edge(Size size);
    // Paints the spinner into `box` at animation phase `step` (0...11).
    static void paint(QPainter& painter, const QRectF& box, int step);
    // The phase of the shared clock: every spinner turns in step.
    static int currentStep();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    Size size_;
    QTimer* timer_;
};

} // namespace kesto::ui
