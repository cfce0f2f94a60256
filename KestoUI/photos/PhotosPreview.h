#pragma once

#include <QPixmap>
#include <QPointF>
#include <QWidget>

class QTimer;

namespace kesto::ui {

class CapsLabel;
class PhotosEditorModel;

// The "Hold to compare" plate: while it is pressed (and the pointer stays
// within 10 points of where the press began) the model shows the untouched
// photo.
class PhotosCompareControl : public QWidget {
    Q_OBJECT
public:
    static constexpr double maximumMovement = 10;

    explicit PhotosCompareControl(PhotosEditorModel* model, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void endPress();
    QFont labelFont() const;

    PhotosEditorModel* model_;
    bool pressing_ = false;
    QPointF pressedAt_;
};

// The extension's preview: the photo as edited (or, while the compare plate
// is held, as it was) fitted into the area with a 24-point margin, a
// spinning progress indicator while there is nothing to show, and a caption
// row along the bottom with the compare plate on the right.
class PhotosPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr double imageInset = 24;

    explicit PhotosPreview(PhotosEditorModel* model, QWidget* parent = nullptr);

    // The image shown now, or a null image while the indicator spins.
    QImage shownImage() const;
    // Where the image is drawn, in the widget's coordinates.
    QRectF imageRect() const;
    bool isSpinning() const;
    const CapsLabel* caption() const { return caption_; }
    PhotosCompareControl* compareControl() const { return compare_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void placeCaptionRow();

    PhotosEditorModel* model_;
    CapsLabel* caption_;
    PhotosCompareControl* compare_;
    QTimer* spin_;
    int spinStep_ = 0;
    // The shown image scaled once to its place on the screen.
    QPixmap scaled_;
    qint64 scaledKey_ = 0;
};

} // namespace kesto::ui
