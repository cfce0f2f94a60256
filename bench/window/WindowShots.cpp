// Pictures of the real main window for looking at by eye: the window empty,
// with photos imported, in split and side-by-side compare, with the filter
// menu open, with the other scopes, with the export sheet and with the tour. Run under a display (Xvfb will do):
//
//   orvane-window-shots OUT_DIR PHOTO...
//
// Point XDG_DATA_HOME and XDG_CONFIG_HOME at a scratch folder first: the
// program's library and recipes are written there.

#include "ShotSupport.h"

#include "KestoUI/KestoApp.h"
#include "KestoUI/canvas/CanvasView.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/window/ContentView.h"
#include "KestoUI/window/LibraryPanel.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTimer>

#include <cstdio>
#include <filesystem>

using namespace kesto::ui;
using namespace kesto::ui::shots;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvane-window-shots OUT_DIR [PHOTO...]\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    // The program's own command line would open the photos at launch.
    int programArgc = 1;
    QApplication app(programArgc, argv);
    KestoApp orvane(app);
    AppModel& model = orvane.model();
    launchWithTourSeen(orvane);
    shoot(orvane.window(), out / "01-empty.png");
    if (argc < 3) return 0;

    std::vector<std::filesystem::path> photos(argv + 2, argv + argc);
    model.open(photos);
    auto idle = [&] { return model.preview() && model.pendingWork() == 0 && !model.analyzing(); };
    waitUntil(idle, 60000);
    if (model.photos().size() > 2) {
        model.setSelection({model.photos()[0]->id, model.photos()[1]->id, model.photos()[2]->id});
        model.photos()[1]->setRating(4);
        model.photos()[2]->setFlag(1);
    }
    shoot(orvane.window(), out / "02-photos.png");

    // An edit, so the comparisons have two different pictures to show.
    model.autoEnhance();
    waitUntil(idle, 60000);
    model.setCompare(CompareMode::split);
    waitUntil([&] { return model.before() != nullptr && model.pendingWork() == 0; });
    shoot(orvane.window(), out / "03-split.png");

    model.setCompare(CompareMode::sideBySide);
    shoot(orvane.window(), out / "04-side-by-side.png");

    model.setCompare(CompareMode::off);
    model.setScopeMode(ScopeMode::parade);
    shoot(orvane.window(), out / "05-parade.png");
    model.setScopeMode(ScopeMode::vector);
    shoot(orvane.window(), out / "06-vectorscope.png");
    model.setScopeMode(ScopeMode::histogram);

    orvane.content().libraryPanel()->filterButton()->popUp();
    shoot(orvane.window(), out / "07-filter-menu.png");
    orvane.content().libraryPanel()->filterButton()->menu()->close();

    model.setHoldBefore(true);
    shoot(orvane.window(), out / "08-hold-before.png");
    model.setHoldBefore(false);

    model.setShowExport(true);
    shoot(orvane.window(), out / "09-export-sheet.png");
    model.setShowExport(false);

    model.setTourStep(0);
    model.setShowTour(true);
    shoot(orvane.window(), out / "10-tour.png");
    model.setShowTour(false);
    return 0;
}
