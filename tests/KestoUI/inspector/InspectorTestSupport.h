#pragma once

#include "../model/ModelTestSupport.h"

#include "KestoUI/inspector/InspectorView.h"
#include "KestoUI/inspector/VxSlider.h"
#include "KestoUI/model/InspectorState.h"

#include "KestoCore/image/PhotoMasks.h"

#include <memory>
#include <string>

namespace kesto::test {

// What the analysis of the current photo should have found.
struct Findings {
    bool person = false;
    bool subject = false;
    bool eyes = false;
    bool mouths = false;
    bool depth = false;
    bool sky = false;
};

// A model with one photo (a copy of the sample JPEG named `name`; a RAW
// extension makes it a RAW photo that does not decode) made current and
// settled, and the inspector built over it, 318 points wide.
struct InspectorFixture : ModelFixture {
    explicit InspectorFixture(const std::string& name = "photo.jpg", bool withPhoto = true);
    ~InspectorFixture();

    ui::PhotoRef photo() const { return model->current(); }
    // Replaces the current photo's analysis and tells the views.
    void setFindings(const Findings& found);
    // Opens exactly these sections.
    void openOnly(std::set<std::string> ids);
    void openAll();

    ui::InspectorState state{ui::InspectorState::startSections()};
    std::unique_ptr<ui::InspectorView> view;
};

// The first slider with this title inside `root` (null when there is none).
ui::VxSlider* findSlider(QWidget* root, const std::string& title);
ui::VxSlider* sectionSlider(ui::InspectorView& view, const std::string& section, const std::string& title);

// Drags a slider's thumb across the given positions (points from the track's
// leading edge): one press, moves, one release.
void dragSlider(ui::VxSlider& slider, std::initializer_list<double> xs);

} // namespace kesto::test
