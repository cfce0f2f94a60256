#pragma once

// The export sheet: every export option over the model's export settings, and
// the button that exports the selected photos. Each control shows the stored
// settings and writes every change straight back into them (the model saves
// the file on each write); the sheet keeps only the chosen long-edge segment.

#include "KestoUI/window/SheetParts.h"

#include <array>
#include <cstdint>

class QComboBox;
class QLineEdit;

namespace kesto::ui {

class AppModel;
class CapsLabel;
class GlassButton;
class MetallicButton;
class VxSlider;

class ExportSheet : public Sheet {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 520;
    // The long edges offered, in pixels; 0 keeps the original size.
    static constexpr std::array<int64_t, 4> sizes = {0, 4096, 2048, 1080};

    // `hdrAvailable`: whether this build writes HDR files; the HDR row is
    // left out without it.
    ExportSheet(AppModel& model, QWidget* parent = nullptr, bool hdrAvailable = defaultHdrAvailable());

    static bool defaultHdrAvailable();
    // "1 photo", "%ld photos" (also for none).
    static QString countText(int photos);

    int sizeChoice() const { return sizeChoice_; }

    // The controls, for tests and the self-test.
    SegmentedPicker* formatPicker() const { return format_; }
    VxSlider* qualitySlider() const { return quality_; }
    SegmentedPicker* longEdgePicker() const { return longEdge_; }
    QComboBox* colorPicker() const { return color_; }
    TintCheckBox* hdrBox() const { return hdr_; }
    QWidget* hdrRow() const { return hdrRow_; }
    QLineEdit* suffixField() const { return suffix_; }
    TintCheckBox* keepMetadataBox() const { return keepMetadata_; }
    TintCheckBox* removeLocationBox() const { return removeLocation_; }
    TintCheckBox* watermarkBox() const { return watermark_; }
    GlassButton* logoButton() const { return logoButton_; }
    TextBlock* logoName() const { return logoName_; }
    TextBlock* logoProblem() const { return logoProblem_; }
    QComboBox* positionPicker() const { return position_; }
    VxSlider* sizeSlider() const { return watermarkSize_; }
    VxSlider* opacitySlider() const { return watermarkOpacity_; }
    TintCheckBox* socialPackBox() const { return socialPack_; }
    TextBlock* header() const { return header_; }
    CapsLabel* progressLabel() const { return progress_; }
    GlassButton* cancelButton() const { return cancel_; }
    MetallicButton* exportButton() const { return export_; }

private:
    void buildOptions();
    QWidget* buildLogoBlock();
    void refreshSettings();
    void refreshCount();
    void refreshProgress();
    void pickSize(int index);
    void chooseLogo();

    AppModel& model_;
    const bool hdrAvailable_;
    int sizeChoice_ = 0;

    TextBlock* header_ = nullptr;
    SegmentedPicker* format_ = nullptr;
    VxSlider* quality_ = nullptr;
    SegmentedPicker* longEdge_ = nullptr;
    QComboBox* color_ = nullptr;
    QWidget* hdrRow_ = nullptr;
    TintCheckBox* hdr_ = nullptr;
    QLineEdit* suffix_ = nullptr;
    TintCheckBox* keepMetadata_ = nullptr;
    TintCheckBox* removeLocation_ = nullptr;
    TintCheckBox* watermark_ = nullptr;
    GlassButton* logoButton_ = nullptr;
    TextBlock* logoName_ = nullptr;
    TextBlock* logoProblem_ = nullptr;
    QComboBox* position_ = nullptr;
    VxSlider* watermarkSize_ = nullptr;
    VxSlider* watermarkOpacity_ = nullptr;
    TintCheckBox* socialPack_ = nullptr;
    CapsLabel* progress_ = nullptr;
    GlassButton* cancel_ = nullptr;
    MetallicButton* export_ = nullptr;
};

} // namespace kesto::ui
