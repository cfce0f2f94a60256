#pragma once

#include "KestoCore/recipe/Look.h"

#include <QAbstractButton>
#include <QImage>

namespace kesto::ui {

// One look of the extension's looks grid: the photo rendered with the look,
// filling a 44-point box as wide as the column (cropped), or the darkest
// ground until the thumbnail arrives; outlined in gold while the recipe
// carries the look; the look's name below in the display face.
class PhotosLookButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double thumbnailHeight = 44;
    static constexpr double spacing = 3;
    static constexpr double outlineWidth = 1.5;

    explicit PhotosLookButton(Look look, QWidget* parent = nullptr);

    const Look& look() const { return look_; }
    void setThumbnail(const QImage& image);
    bool hasThumbnail() const { return !thumbnail_.isNull(); }
    void setApplied(bool applied);
    bool isApplied() const { return applied_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont nameFont() const;

    Look look_;
    QImage thumbnail_;
    bool applied_ = false;
};

} // namespace kesto::ui
