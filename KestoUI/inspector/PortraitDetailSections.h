#pragma once

// The Portrait and Detail sections. Both are whole sections (frame, reset
// and content) that follow the current photo: what the analysis found
// decides which portrait controls take input and which text explains them;
// a RAW photo adds colour-noise reduction and lens correction.

#include "KestoUI/inspector/InspectorSection.h"

class QCheckBox;
class QLabel;

namespace kesto::ui {

class AppModel;
class InspectorState;
class VxSlider;

// What the analysis of the current photo found; nothing without a current
// photo or before its analysis has arrived.
struct PortraitFindings {
    bool people = false;
    bool subject = false; // a subject or a person
    bool eyes = false;
    bool mouths = false;
    bool depth = false;

    static PortraitFindings of(const AppModel& model);
    // Whether the portrait slider with this title takes input.
    bool enables(const std::string& sliderTitle) const;
};

QString portraitExplanation(const PortraitFindings& found);

class PortraitSection : public InspectorSection {
    Q_OBJECT
public:
    PortraitSection(AppModel& model, InspectorState& state, QWidget* parent = nullptr);

    // Null until the section has been opened once.
    VxSlider* slider(const std::string& title) const;
    // The row holding a slider: disabled and faded while not usable.
    QWidget* sliderRow(const std::string& title) const;
    QWidget* depthGroup() const { return depthGroup_; }
    QLabel* explanationText() const { return explanation_; }
    QLabel* depthText() const { return depthText_; }

    static constexpr double unusableOpacity = 0.4;

private:
    void build(class QVBoxLayout& content);
    void refresh();

    AppModel& model_;
    std::vector<std::pair<std::string, QWidget*>> rows_;
    QWidget* depthGroup_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* depthText_ = nullptr;
};

class DetailSection : public InspectorSection {
    Q_OBJECT
public:
    DetailSection(AppModel& model, InspectorState& state, QWidget* parent = nullptr);

    QWidget* rawGroup() const { return rawGroup_; }
    QCheckBox* lensCorrection() const { return lens_; }
    QLabel* explanationText() const { return explanation_; }

private:
    void build(class QVBoxLayout& content);
    void refresh();

    AppModel& model_;
    QWidget* rawGroup_ = nullptr;
    QCheckBox* lens_ = nullptr;
    QLabel* explanation_ = nullptr;
};

} // namespace kesto::ui
