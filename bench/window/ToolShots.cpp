// Pictures of the canvas tools in the real main window, for looking at by
// eye: crop mode with a straightened frame, the handles of a radial and a
// linear mask, a brush stroke with its ring, retouch spots with their
// sources, and the edited photo rendered at the end. The pointer input goes
// through the tool layers themselves. Run under a display (Xvfb will do):
//
//   orvane-tool-shots OUT_DIR PHOTO
//
// Point XDG_DATA_HOME and XDG_CONFIG_HOME at a scratch folder first: the
// program's library and recipes are written there.

#include "ShotSupport.h"

#include "KestoUI/KestoApp.h"
#include "KestoUI/canvas/CanvasView.h"
#include "KestoUI/canvas/ToolLayerWidgets.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/InspectorState.h"
#include "KestoUI/window/ContentView.h"

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <functional>

using namespace kesto;
using namespace kesto::ui;
using namespace kesto::ui::shots;

namespace {

// A press, a drag through `points` and a release on the layer, in its points.
void stroke(QWidget* layer, const std::vector<QPointF>& points, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(layer, Qt::LeftButton, modifiers, points.front().toPoint());
    for (size_t i = 1; i < points.size(); ++i) QTest::mouseMove(layer, points[i].toPoint());
    QTest::mouseRelease(layer, Qt::LeftButton, modifiers, points.back().toPoint());
}

void hoverAt(QWidget* layer, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, layer->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(layer, &move);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvane-tool-shots OUT_DIR PHOTO\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    int programArgc = 1;
    QApplication app(programArgc, argv);
    KestoApp orvane(app);
    AppModel& model = orvane.model();
    launchWithTourSeen(orvane);

    model.open({std::filesystem::path(argv[2])});
    auto idle = [&] { return model.preview() && model.pendingWork() == 0 && !model.analyzing(); };
    waitUntil(idle, 60000);
    CanvasView* canvas = orvane.content().canvas();
    auto layer = [&] { return canvas->toolLayer(); };
    auto rendered = [&] {
        const BitmapRef before = model.preview();
        waitUntil([&] { return model.preview() != before && model.pendingWork() == 0; }, 20000);
        settle();
    };

    // Crop: straightened, then the top-left corner pulled in and the frame
    // moved, through the overlay.
    InspectorState::shared().setOpen("crop", true);
    model.enterCropMode();
    model.setCropAspect(CropAspect::free);
    model.setStraightenAngle(4);
    rendered();
    if (auto* overlay = qobject_cast<CropOverlay*>(layer())) {
        const QPointF corner = cornerPoint(overlay->cropViewRect(), CropCorner::topLeft);
        stroke(overlay, {corner, corner + QPointF(30, 20), corner + QPointF(60, 40)});
        const QPointF middle = overlay->cropViewRect().center();
        stroke(overlay, {middle, middle + QPointF(10, 5), middle + QPointF(20, 10)});
    }
    shoot(orvane.window(), out / "10-crop.png");
    model.exitCropMode();
    InspectorState::shared().setOpen("crop", false);
    waitUntil(idle);

    // A radial mask with its handles, the width handle dragged out.
    model.addMask(MaskKind::radial);
    waitUntil(idle);
    if (auto* handles = qobject_cast<MaskHandles*>(layer())) {
        const MaskLayer& radial = model.recipe().masks.back();
        const QSizeF size(handles->size());
        const QPointF centre = toView(radial.radialCenter(), size);
        stroke(handles, {centre, centre + QPointF(-40, 10), centre + QPointF(-80, 20)});
        const auto all = maskHandles(model.recipe().masks.back(), size);
        stroke(handles, {all[1].at, all[1].at + QPointF(30, 0)});
    }
    shoot(orvane.window(), out / "11-radial.png");

    model.addMask(MaskKind::linear);
    waitUntil(idle);
    if (auto* handles = qobject_cast<MaskHandles*>(layer())) {
        const QPointF end = toView(model.recipe().masks.back().linearEnd(), QSizeF(handles->size()));
        stroke(handles, {end, end + QPointF(40, 20)});
    }
    shoot(orvane.window(), out / "12-linear.png");

    // A brush stroke across the lower third, the ring left under the pointer.
    model.addMask(MaskKind::brush);
    waitUntil(idle);
    if (QWidget* brush = layer()) {
        const double w = brush->width(), h = brush->height();
        std::vector<QPointF> path;
        for (int i = 0; i <= 60; ++i) path.emplace_back(w * (0.2 + 0.5 * i / 60.0), h * (0.7 + 0.08 * std::sin(i / 9.0)));
        stroke(brush, path);
        hoverAt(brush, path.back() + QPointF(60, -30));
    }
    waitUntil(idle);
    shoot(orvane.window(), out / "13-brush.png");

    // Retouch: three spots, one source dragged, the size ring under the pointer;
    // the crop section open above the retouch section, out of crop mode.
    InspectorState::shared().setOpen("retouch", true);
    InspectorState::shared().setOpen("crop", true);
    model.toggleRetouchMode();
    waitUntil(idle);
    if (auto* retouch = qobject_cast<RetouchCanvas*>(layer())) {
        const double w = retouch->width(), h = retouch->height();
        for (QPointF at : {QPointF(w * 0.3, h * 0.35), QPointF(w * 0.55, h * 0.3), QPointF(w * 0.7, h * 0.6)})
            QTest::mouseClick(retouch, Qt::LeftButton, {}, at.toPoint());
        const QPointF source = retouch->places().front().source;
        stroke(retouch, {source, source + QPointF(5, 5), QPointF(w * 0.2, h * 0.2)});
        hoverAt(retouch, QPointF(w * 0.45, h * 0.5));
    }
    waitUntil(idle);
    shoot(orvane.window(), out / "14-retouch.png");

    // The edit itself: every mode off, the preview rendered from the recipe.
    model.toggleRetouchMode();
    model.setOverlayMask(std::nullopt);
    InspectorState::shared().setOpen("crop", false);
    InspectorState::shared().setOpen("retouch", false);
    waitUntil(idle);
    rendered();
    shoot(orvane.window(), out / "15-edited.png");
    if (const BitmapRef preview = model.preview()) {
        QImage image(preview->data.data(), preview->width, preview->height, preview->width * 4,
                     QImage::Format_RGBA8888);
        image.save(QString::fromStdString((out / "16-edited-preview.png").string()));
        std::printf("wrote %s\n", (out / "16-edited-preview.png").c_str());
    }
    return 0;
}
