#pragma once

// The 54-point strip across the top of the main window: the brand, the name
// and format of the current photo, and the window's main commands (import,
// crop, compare mode, one-tap enhance, export). HDRChip is the small tag of a
// photo with HDR highlights that switches the HDR preview.

#include "KestoUI/widgets/ElidedLabel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>
#include <string>

class QLabel;

namespace kesto::ui {

class AppModel;
class CapsLabel;
class GlassButton;
class MetallicButton;
class Photo;
enum class CompareMode;

// "RAW" or the file's extension in capitals, then " · " and the pixel size
// ("RAW · 6000×4000", "JPG · 0×0" before the photo is decoded).
std::string formatLine(const Photo& photo);

// The HDR chip's decision: the screen shows HDR when its headroom is above 1.05.
bool screenShowsHDR(double headroom);
// The chip's help text for the screen's ability and the preview switch.
std::string hdrChipHelp(bool screenShowsHDR, bool hdrPreview);

class HDRChip : public QAbstractButton {
    Q_OBJECT
public:
    HDRChip(AppModel& model, QWidget* parent = nullptr);

    // The chip looks switched on (ink on gold).
    bool looksOn() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    AppModel& model_;
};

// One segment of the compare control.
class CompareSegment : public QAbstractButton {
    Q_OBJECT
public:
    CompareSegment(const char* title, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont labelFont() const;
    bool selected_ = false;
};

class TopBar : public QWidget {
    Q_OBJECT
public:
    // Room before the brand. The window manager draws the window's buttons in
    // its own title bar here, so the bar starts with its trailing padding.
    static constexpr int leadingPadding = 18;
    static constexpr int barHeight = 54;

    explicit TopBar(AppModel& model, QWidget* parent = nullptr);

    GlassButton* importButton() const { return import_; }
    GlassButton* cropButton() const { return crop_; }
    MetallicButton* enhanceButton() const { return enhance_; }
    GlassButton* exportButton() const { return export_; }
    CompareSegment* compareSegment(CompareMode mode) const;
    QWidget* photoInfo() const { return info_; }
    MiddleElidedLabel* fileNameLabel() const { return name_; }
    CapsLabel* formatLabel() const { return format_; }
    HDRChip* hdrChip() const { return chip_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void watchCurrentPhoto();

    AppModel& model_;
    QWidget* info_;
    MiddleElidedLabel* name_;
    CapsLabel* format_;
    HDRChip* chip_;
    GlassButton* import_;
    GlassButton* crop_;
    std::array<CompareSegment*, 3> segments_{};
    MetallicButton* enhance_;
    GlassButton* export_;
    QPointer<Photo> watched_;
};

} // namespace kesto::ui
