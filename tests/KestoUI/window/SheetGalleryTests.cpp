// Pictures of the export and Save-a-Look sheets and of every tour step, with
// the real sample photos in the library, for a person to look at. Runs only
// when ORVANE_GALLERY_DIR names a folder; run it on a real display server
// (xvfb-run) to see the program's fonts as a user would.
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/window/ExportSheet.h"
#include "KestoUI/window/SaveLookSheet.h"
#include "KestoUI/window/TourView.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace kesto;
using namespace kesto::ui;

namespace {

QString galleryDir() {
    const char* dir = std::getenv("ORVANE_GALLERY_DIR");
    return dir && *dir ? QString::fromLocal8Bit(dir) : QString();
}

void settle(AppModel& model) {
    QElapsedTimer clock;
    clock.start();
    while (model.pendingWork() > 0 && clock.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void save(QWidget& widget, const QString& name) {
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Palette::ink());
    widget.render(&image);
    const QString path = QDir(galleryDir()).filePath(name + ".png");
    ASSERT_TRUE(image.save(path)) << path.toStdString();
}

// A window-sized stand-in for the main window: the current preview filling
// it, so the tour's dimming shows over a real photo.
class Backdrop : public QWidget {
public:
    explicit Backdrop(AppModel& model) : model_(model) { resize(1440, 900); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Palette::ink());
        if (const auto& preview = model_.preview()) {
            const QImage image(preview->data.data(), preview->width, preview->height, preview->width * 4,
                               QImage::Format_RGBA8888);
            const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()) - QSizeF(80, 80), Qt::KeepAspectRatio);
            p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                        image);
        }
    }

private:
    AppModel& model_;
};

} // namespace

TEST(SheetGallery, WritesPictures) {
    if (galleryDir().isEmpty()) GTEST_SKIP() << "set ORVANE_GALLERY_DIR to write the pictures";
    AppModel model(test::freshFolder("gallery-support"));
    model.loadSamplePhotos();
    settle(model);
    ASSERT_GE(model.photos().size(), 3u);
    model.select(model.photos()[1]->id, true);
    model.select(model.photos()[2]->id, true);
    settle(model);

    {
        ExportSheet sheet(model);
        save(sheet, "export-sheet");
    }
    {
        // A chosen logo, TIFF (no quality), an export under way.
        const auto logo = test::freshFolder("logo") / "brand.png";
        QImage mark(64, 64, QImage::Format_ARGB32);
        mark.fill(Qt::white);
        ASSERT_TRUE(mark.save(QString::fromStdString(logo.string())));
        struct OnePick : FilePicker {
            std::filesystem::path file;
            std::vector<std::filesystem::path> pick(const PickRequest&) override { return {file}; }
        };
        auto picker = std::make_shared<OnePick>();
        picker->file = logo;
        model.setFilePicker(picker);
        // The long edge is read when the sheet opens, so set it first.
        ExportSettings s = model.exportSettings();
        s.format = ExportFormat::tiff;
        s.longEdge = 2048;
        model.setExportSettings(s);
        ExportSheet sheet(model);
        sheet.logoButton()->click();
        model.setExportProgress(Progress{3, 12});
        save(sheet, "export-sheet-logo-progress");
        model.setExportProgress(std::nullopt);
        picker->file = logo.parent_path() / "missing.png";
        sheet.logoButton()->click();
        save(sheet, "export-sheet-logo-failed");
    }
    {
        EditRecipe r = model.recipe();
        r.exposure = 0.4;
        r.saturation = 12;
        r.vignette = -20;
        model.setRecipe(r);
        SaveLookSheet sheet(model);
        save(sheet, "save-look-sheet");
    }

    Backdrop window(model);
    model.render();
    settle(model);
    window.show();
    auto* tour = new TourView(model, &window);
    tour->setGeometry(window.rect());
    tour->show();
    for (int step = 0; step < AppModel::tourStepCount; ++step) {
        model.setTourStep(step);
        save(window, QStringLiteral("tour-%1").arg(step + 1));
    }
}
