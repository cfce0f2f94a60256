// Pictures of the inspector for looking at by eye: without a photo, with a
// photo and every section open (drawn full length, as if the column did not
// scroll), with mask layers and one shown, with a look and a LUT applied.
// Run under a display (Xvfb will do):
//
//   orvane-inspector-shots OUT_DIR PHOTO [DEPTH_PHOTO] [LUT]
//
// Point XDG_DATA_HOME and XDG_CONFIG_HOME at a scratch folder first: the
// model writes its files there.

#include "KestoUI/design/DarkLook.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/InspectorView.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"

#include "KestoCore/recipe/HouseLooks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <functional>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

void waitUntil(const std::function<bool()>& done, int millis = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < millis) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

void settle(int millis = 400) { waitUntil([] { return false; }, millis); }

// The panel at its window width; `full` makes it as tall as its open
// sections need, so the picture shows all of them.
void shoot(InspectorView& view, const fs::path& file, bool full) {
    settle();
    int height = 900;
    if (full) {
        QWidget* column = view.scrollArea()->widget();
        column->adjustSize();
        height = view.height() - view.scrollArea()->height() + column->sizeHint().height() + 4;
    }
    view.resize(318, height);
    settle();
    // Wrapped texts may need more than the first guess: grow until
    // nothing is left to scroll.
    for (int i = 0; full && i < 5 && view.scrollArea()->verticalScrollBar()->maximum() > 0; ++i) {
        view.resize(318, view.height() + view.scrollArea()->verticalScrollBar()->maximum());
        settle(100);
    }
    view.scrollArea()->verticalScrollBar()->setValue(0);
    view.grab().save(QString::fromStdString(file.string()));
    std::printf("wrote %s\n", file.c_str());
}

void openOnly(InspectorState& state, std::set<std::string> ids) { state.setOpen(std::move(ids)); }

std::set<std::string> everySection() {
    std::set<std::string> all;
    for (const char* id : inspectorSectionIds()) all.insert(id);
    return all;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvane-inspector-shots OUT_DIR PHOTO [DEPTH_PHOTO] [LUT]\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    QApplication app(argc, argv);
    applyDarkLook(app);
    KestoFonts::registerFonts();

    AppModel model;
    model.ephemeralLibrary = true;
    InspectorState state(InspectorState::startSections());
    InspectorView view(model, state);
    view.resize(318, 900);
    view.show();
    shoot(view, out / "01-no-photo.png", false);
    openOnly(state, everySection());
    shoot(view, out / "01b-no-photo-every-section.png", true);
    openOnly(state, InspectorState::startSections());

    std::vector<fs::path> photos{argv[2]};
    if (argc > 3) photos.emplace_back(argv[3]);
    model.open(photos);
    auto idle = [&] { return model.preview() && model.pendingWork() == 0 && !model.analyzing(); };
    waitUntil(idle);
    shoot(view, out / "02-photo-start.png", false);

    // Every section open, with an edit in most of them.
    EditRecipe r = model.recipe();
    r.exposure = 0.35;
    r.contrast = 12;
    r.shadows = 20;
    r.temperature = 8;
    r.curve.master = {{0, 0}, {0.3, 0.25}, {0.7, 0.78}, {1, 1}};
    r.hsl[0].saturation = -15;
    r.hsl[5].saturation = 20;
    r.gradeShadows = GradeWheel(210, 30, -5);
    r.gradeHighlights = GradeWheel(40, 25, 0);
    r.vibrance = 18;
    r.clarity = 15;
    r.vignette = -20;
    r.grain = 12;
    if (argc > 4) r.lutPath = fs::absolute(argv[4]).string();
    r = HouseLooks::all().front().apply(r, 60);
    MaskLayer radial(MaskKind::radial);
    radial.exposure = 0.4;
    r.masks.push_back(radial);
    model.setRecipe(r);
    model.setNotes({"Exposure +0.35: the photo was a little dark.", "Shadows +20 to open the faces."});
    model.saveVersion("Warm");
    model.saveVersion("");
    openOnly(state, everySection());
    waitUntil(idle);
    shoot(view, out / "03-every-section.png", true);

    // Each section alone, as a user opens them one by one.
    int n = 0;
    for (const char* id : inspectorSectionIds()) {
        openOnly(state, {id});
        char name[64];
        std::snprintf(name, sizeof name, "03-%02d-%s.png", ++n, id);
        shoot(view, out / name, true);
    }

    // Mask layers, the brush one shown.
    r = model.recipe();
    r.masks.clear();
    MaskLayer linear(MaskKind::linear);
    MaskLayer brush(MaskKind::brush);
    brush.strokes.push_back(BrushStroke({{0.4, 0.5}, {0.45, 0.52}}, 0.04, 0.8));
    brush.invert = true;
    r.masks = {MaskLayer(MaskKind::subject), linear, brush};
    model.setRecipe(r);
    model.setOverlayMask(brush.id);
    openOnly(state, {"masks"});
    waitUntil(idle);
    shoot(view, out / "04-masks.png", true);

    if (model.photos().size() > 1) {
        model.select(model.photos()[1]->id);
        waitUntil(idle);
        openOnly(state, {"portrait", "detail", "wb"});
        shoot(view, out / "05-depth-photo.png", true);
    }
    return 0;
}
