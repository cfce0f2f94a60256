/*
 * Builds and drives the inspector for the tests. The fixture opens a photo, lets the model settle
 * and then creates the view, so the view starts from a finished state. The helpers find sliders by
 * title and drag them with simulated mouse events.
 */
#include "InspectorTestSupport.h"

#include "support/TestSupport.h"

#include "KestoUI/inspector/InspectorSection.h"

#include <QTest>

namespace kesto::test {

namespace {

// A blank image is enough where a mask merely has to be present.
Image plane() { return Image(8, 8); }

} // namespace

InspectorFixture::InspectorFixture(const std::string& name, bool withPhoto) {
    if (withPhoto) {
        model->open({copyInto(samplePhoto(), freshFolder("photos"), name)});
        settle(*model);
    }
    view = std::make_unique<ui::InspectorView>(*model, state);
    view->resize(318, 900);
}

// The view refers to the model, so it goes first; work still running is then finished before the
// model is destroyed.
InspectorFixture::~InspectorFixture() {
    view.reset();
    if (model) settle(*model);
}

void InspectorFixture::setFindings(const Findings& found) {
    PhotoMasks masks;
    if (found.person) {
        masks.person = plane();
        masks.faces = {Rect{0.4, 0.4, 0.2, 0.2}};
        masks.humanCount = 1;
    }
    if (found.subject) masks.subject = plane();
    if (found.eyes) masks.eyes = {{{0.45, 0.55}, {0.47, 0.56}, {0.46, 0.54}}};
    if (found.mouths) masks.mouths = {{{0.45, 0.45}, {0.55, 0.45}, {0.5, 0.42}}};
    if (found.depth) masks.depth = plane();
    if (found.sky) {
        masks.skyScore = 0.5;
        masks.skyRegion = plane();
    }
    // The masks are in place before setAnalyzing, so whatever reacts to that call reads the new
    // findings.
    const ui::PhotoRef p = photo();
    p->masks = std::make_shared<const PhotoMasks>(std::move(masks));
    p->analyzed = true;
    model->setAnalyzing(false);
}

void InspectorFixture::openOnly(std::set<std::string> ids) { state.setOpen(std::move(ids)); }

void InspectorFixture::openAll() {
    std::set<std::string> all;
    for (const char* id : ui::inspectorSectionIds()) all.insert(id);
    state.setOpen(all);
}

ui::VxSlider* findSlider(QWidget* root, const std::string& title) {
    if (!root) return nullptr;
    for (ui::VxSlider* slider : root->findChildren<ui::VxSlider*>())
        if (slider->title() == title) return slider;
    return nullptr;
}

ui::VxSlider* sectionSlider(ui::InspectorView& view, const std::string& section, const std::string& title) {
    // A null section is passed on, and findSlider answers it with null.
    return findSlider(view.section(section), title);
}

// The release repeats the last position and so adds no value of its own. The list needs at least
// one position, or a release is sent without a press.
void dragSlider(ui::VxSlider& slider, std::initializer_list<double> xs) {
    const double y = slider.trackArea().center().y();
    bool first = true;
    QPoint last;
    for (double x : xs) {
        last = QPointF(x, y).toPoint();
        if (first)
            QTest::mousePress(&slider, Qt::LeftButton, {}, last);
        else
            QTest::mouseMove(&slider, last);
        first = false;
    }
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, last);
}

} // namespace kesto::test
