/*
 * Works the export sheet through its own controls and reads the result from the model. Settings
 * travel both ways: a control writes them to the model, which announces the change, and a change
 * made on the model shows up in the open sheet. Tests that look at visibility need the sheet on
 * screen and build it through SheetOnScreen, while others use a sheet that is never shown. The
 * model is created before the sheet, which is given a reference to it.
 */
#include "SheetTestSupport.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/inspector/VxSlider.h"
#include "KestoUI/window/ExportSheet.h"

#include "KestoCore/base/Files.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;
using kesto::test::SheetModel;

namespace {

// Double-clicking the track puts a slider back to its default. The click aims at the centre of the
// track, because the slider widget is larger than that.
void doubleClick(VxSlider* slider) {
    QTest::mouseDClick(slider, Qt::LeftButton, {}, slider->trackArea().center().toPoint());
}

struct SheetOnScreen {
    ExportSheet sheet;
    SheetOnScreen(AppModel& model, bool hdr = true) : sheet(model, nullptr, hdr) {
        sheet.show();
        // A child of a hidden window reports isVisible() as false, so the visibility checks mean
        // something only after this wait. EXPECT is used because ASSERT cannot return from a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    }
};

} // namespace

// Each case makes one change through the sheet and the same change on a copy of the starting
// settings. Comparing the whole settings then also catches a control that touches a second field.
TEST(ExportSheet, EachControlWritesOnlyItsOwnField) {
    struct Case {
        const char* what;
        std::function<void(ExportSheet&)> act;
        std::function<void(ExportSettings&)> expect;
    };
    // Segments and menu entries count from 0, so segment 3 is PNG in the format picker and 1080 in
    // the long-edge picker.
    const std::vector<Case> cases = {
        {"format", [](ExportSheet& s) { QTest::mouseClick(s.formatPicker(), Qt::LeftButton, {},
                                                           s.formatPicker()->segmentRect(3).center().toPoint()); },
         [](ExportSettings& e) { e.format = ExportFormat::png; }},
        {"quality default", [](ExportSheet& s) { doubleClick(s.qualitySlider()); },
         [](ExportSettings& e) { e.quality = 0.92; }},
        {"long edge", [](ExportSheet& s) { QTest::mouseClick(s.longEdgePicker(), Qt::LeftButton, {},
                                                              s.longEdgePicker()->segmentRect(3).center().toPoint()); },
         [](ExportSettings& e) { e.longEdge = 1080; }},
        // Stands in for the user's choice from the open menu.
        {"colour", [](ExportSheet& s) { emit s.colorPicker()->activated(1); },
         [](ExportSettings& e) { e.colorSpace = ExportColorSpace::displayP3; }},
        {"metadata", [](ExportSheet& s) { s.keepMetadataBox()->click(); },
         [](ExportSettings& e) { e.keepMetadata = false; }},
        {"location", [](ExportSheet& s) { s.removeLocationBox()->click(); },
         [](ExportSettings& e) { e.removeLocation = false; }},
        {"social pack", [](ExportSheet& s) { s.socialPackBox()->click(); },
         [](ExportSettings& e) { e.socialPack = true; }},
        {"watermark", [](ExportSheet& s) { s.watermarkBox()->click(); },
         [](ExportSettings& e) { e.watermark = false; }},
        {"position", [](ExportSheet& s) { emit s.positionPicker()->activated(4); },
         [](ExportSettings& e) { e.watermarkPosition = WatermarkPosition::topLeft; }},
        {"size default", [](ExportSheet& s) { doubleClick(s.sizeSlider()); },
         [](ExportSettings& e) { e.watermarkSize = 0.16; }},
        {"opacity default", [](ExportSheet& s) { doubleClick(s.opacitySlider()); },
         [](ExportSettings& e) { e.watermarkOpacity = 0.9; }},
    };
    for (const Case& c : cases) {
        // A new model for each case, so that no case starts from what another one changed.
        SheetModel model;
        ExportSettings start;
        // Quality, size and opacity start away from their defaults of 0.92, 0.16 and 0.9;
        // otherwise a double click would change nothing and there would be no write to count.
        start.quality = 0.6;
        // The watermark is on and has a path because its box is disabled without a logo, and its
        // position and sliders are hidden while it is off.
        start.watermark = true;
        start.watermarkPath = "/brand/logo.png";
        start.watermarkSize = 0.3;
        start.watermarkOpacity = 0.5;
        model->setExportSettings(start);
        SheetOnScreen shown(*model);
        // Created after the starting settings went in, so the single write counted below is the
        // control's own.
        QSignalSpy writes(model.model.get(), &AppModel::exportSettingsChanged);
        c.act(shown.sheet);
        ExportSettings expected = start;
        c.expect(expected);
        EXPECT_EQ(model->exportSettings(), expected) << c.what;
        EXPECT_EQ(writes.count(), 1) << c.what;
        // Saved at once, in the file the next launch reads.
        const auto saved = ExportSettings::decode(readFile(model.support / "export-settings.json").value_or(""));
        EXPECT_EQ(saved, expected) << c.what;
    }
}

TEST(ExportSheet, SuffixIsStoredAsTypedAndNeverLeadsOutOfTheFolder) {
    SheetModel model;
    ExportSheet sheet(*model);
    QLineEdit* field = sheet.suffixField();
    field->clear();
    // Set up after clear(), so that the count covers the five typed characters and nothing before
    // them.
    QSignalSpy writes(model.model.get(), &AppModel::exportSettingsChanged);
    QTest::keyClicks(field, "/../x");
    EXPECT_EQ(writes.count(), 5) << "one write per keystroke";
    EXPECT_EQ(model->exportSettings().suffix, "/../x");
    for (int i = 0; i < 5; ++i) QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(model->exportSettings().suffix, "");

    // Exports of what was typed land in the chosen folder and leave the
    // photo itself alone, even next to it with no suffix at all.
    const auto folder = test::freshFolder("own-folder");
    const auto photo = folder / "photo.jpg";
    // A copy of the sample, since the exports go into the very folder that holds the photo.
    std::filesystem::copy_file(test::shippedSample(), photo);
    const auto original = readFile(photo);
    model->open({photo});
    for (const char* suffix : {"", "/../x", "..", "a\\..\\b"}) {
        field->setText(suffix);
        // setText does not emit textEdited, which Qt keeps for changes made by the user, so the
        // test emits it to have the suffix stored.
        emit field->textEdited(suffix);
        model->exportTo(folder);
        // The export goes on after exportTo returns. It has ended once no work is pending and the
        // progress is gone.
        ASSERT_TRUE(test::waitUntil([&] { return model->pendingWork() == 0 && !model->exportProgress(); }));
        EXPECT_EQ(model->exportMessage(), "Exported 1 photo to " + folder.filename().string() + ".") << suffix;
    }
    EXPECT_EQ(readFile(photo), original);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    // Slashes, backslashes and dots drop out of the suffix: "/../x" leaves "x" and gives
    // photox.jpg, and "a\\..\\b" leaves "ab". With no suffix the photo's own name is taken, so the
    // export becomes photo-2.jpg. ".." leaves nothing either and finds both names taken, which
    // gives photo-3.jpg.
    EXPECT_EQ(names, (std::set<std::string>{"photo.jpg", "photo-2.jpg", "photox.jpg", "photo-3.jpg", "photoab.jpg"}));
    // The listing above covers the chosen folder; this looks one level higher.
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "x.jpg"));
}

TEST(ExportSheet, HdrRowFollowsTheCapabilityAndTheFormat) {
    SheetModel model;
    {
        // Without the capability the row is not created at all, so both accessors return null and
        // callers must check for that.
        ExportSheet without(*model, nullptr, false);
        EXPECT_EQ(without.hdrRow(), nullptr);
        EXPECT_EQ(without.hdrBox(), nullptr);
    }
    SheetOnScreen shown(*model, true);
    ExportSheet& sheet = shown.sheet;
    ASSERT_NE(sheet.hdrBox(), nullptr);
    EXPECT_TRUE(sheet.hdrRow()->isVisible());

    QSignalSpy writes(model.model.get(), &AppModel::exportSettingsChanged);
    // One click makes two writes, since turning HDR on also switches the format to HEIC.
    sheet.hdrBox()->click();
    EXPECT_EQ(writes.count(), 2) << "hdr, then the format";
    EXPECT_TRUE(model->exportSettings().hdr);
    EXPECT_EQ(model->exportSettings().format, ExportFormat::heic);
    EXPECT_TRUE(sheet.hdrBox()->isChecked());

    // The lambda copies the current settings and changes the format alone, so the stored HDR
    // choice stays on. The box shows that choice combined with the format, which is why it clears
    // for JPEG and is ticked again with HEIC.
    model->setExportSettings([&] { auto s = model->exportSettings(); s.format = ExportFormat::jpeg; return s; }());
    EXPECT_FALSE(sheet.hdrBox()->isChecked()) << "a JPEG keeps no HDR";
    EXPECT_TRUE(model->exportSettings().hdr);
    model->setExportSettings([&] { auto s = model->exportSettings(); s.format = ExportFormat::heic; return s; }());
    EXPECT_TRUE(sheet.hdrBox()->isChecked());

    // Turning HDR off clears the flag and leaves the format at HEIC; the earlier format does not
    // come back.
    sheet.hdrBox()->click();
    EXPECT_FALSE(model->exportSettings().hdr);
    EXPECT_EQ(model->exportSettings().format, ExportFormat::heic);
}

TEST(ExportSheet, QualityShowsOnlyForCompressedFormatsAndKeepsItsValue) {
    SheetModel model;
    ExportSettings s;
    s.quality = 0.57;
    model->setExportSettings(s);
    SheetOnScreen shown(*model);
    VxSlider* quality = shown.sheet.qualitySlider();
    EXPECT_EQ(quality->valueText(), "57") << "rounded, not cut: 0.57 × 100 is 56.99...";
    for (ExportFormat format : allExportFormats()) {
        s.format = format;
        // Set on the model while the sheet is open, so the slider has to follow the change by
        // itself.
        model->setExportSettings(s);
        const bool compressed = format == ExportFormat::jpeg || format == ExportFormat::heic;
        EXPECT_EQ(quality->isVisible(), compressed) << rawValue(format);
    }
    // Hiding and showing the slider must not write back the rounded 57 it displays or a default.
    EXPECT_EQ(model->exportSettings().quality, 0.57);

    s.quality = std::nan("");
    model->setExportSettings(s);
    EXPECT_EQ(quality->valueText(), "92") << "a value that is no number shows the default";
}

TEST(ExportSheet, LongEdgeOpensOnTheStoredSegment) {
    SheetModel model;
    ExportSettings s;
    // 2048 belongs to segment 2, counted from 0.
    s.longEdge = 2048;
    model->setExportSettings(s);
    {
        ExportSheet sheet(*model);
        EXPECT_EQ(sheet.sizeChoice(), 2);
        EXPECT_EQ(sheet.longEdgePicker()->current(), 2);
        // Moving from segment 2 to segment 0 is a real change and stores 0.
        emit sheet.longEdgePicker()->picked(0);
        EXPECT_EQ(model->exportSettings().longEdge, 0);
    }
    // 1234 belongs to no segment, so the picker falls back to showing segment 0 while the stored
    // value stays.
    s.longEdge = 1234;
    model->setExportSettings(s);
    ExportSheet sheet(*model);
    EXPECT_EQ(sheet.longEdgePicker()->current(), 0);
    // Segment 0 is already the one shown, so picking it again changes nothing. Were it to store 0
    // as in the block above, a mere click would lose the 1234.
    emit sheet.longEdgePicker()->picked(0);
    EXPECT_EQ(model->exportSettings().longEdge, 1234) << "kept until another segment is picked";
    emit sheet.longEdgePicker()->picked(1);
    EXPECT_EQ(model->exportSettings().longEdge, 4096);
}

TEST(ExportSheet, LogoChoiceShowsTheLogoControlsAndReportsAFailureHere) {
    SheetModel model;
    // Shared with the model, so the test can change the answer between clicks.
    auto picker = std::make_shared<test::FixedPicker>();
    model->setFilePicker(picker);
    SheetOnScreen shown(*model);
    ExportSheet& sheet = shown.sheet;
    EXPECT_FALSE(sheet.watermarkBox()->isEnabled());
    EXPECT_EQ(sheet.logoButton()->text(), "Choose Logo…");
    EXPECT_FALSE(sheet.positionPicker()->isVisible());

    // The picker has no answer yet, which stands for a cancelled dialog: no problem is reported
    // and the settings stay at their defaults.
    sheet.logoButton()->click(); // cancelled
    EXPECT_EQ(picker->asked, 1);
    EXPECT_FALSE(sheet.logoProblem()->isVisible());
    EXPECT_EQ(model->exportSettings(), ExportSettings());

    // The folder exists but the file does not. The failed choice must leave no trace in the
    // settings, so they still equal the defaults.
    picker->answer = {test::freshFolder("logo") / "nothing-here.png"};
    sheet.logoButton()->click();
    EXPECT_TRUE(sheet.logoProblem()->isVisible());
    EXPECT_EQ(sheet.logoProblem()->text(), "Couldn't use that logo file: it isn't a picture."); // with why
    EXPECT_EQ(model->exportSettings(), ExportSettings());

    // A usable logo clears the earlier problem, then enables the watermark box and ticks it
    // without a further click.
    picker->answer = {test::shippedSample()};
    sheet.logoButton()->click();
    EXPECT_FALSE(sheet.logoProblem()->isVisible());
    EXPECT_TRUE(sheet.watermarkBox()->isEnabled());
    EXPECT_TRUE(sheet.watermarkBox()->isChecked());
    EXPECT_EQ(sheet.logoButton()->text(), "Change Logo…");
    // Named as the user chose it, not by the copy's name ("logo.jpg").
    EXPECT_EQ(sheet.logoName()->text(), QString::fromStdString(test::shippedSample().filename().string()));
    for (QWidget* w : {static_cast<QWidget*>(sheet.positionPicker()), static_cast<QWidget*>(sheet.sizeSlider()),
                       static_cast<QWidget*>(sheet.opacitySlider())})
        EXPECT_TRUE(w->isVisible());

    // Switching the watermark off hides its controls but keeps the path, so the logo need not be
    // chosen again.
    sheet.watermarkBox()->click();
    EXPECT_FALSE(sheet.positionPicker()->isVisible());
    EXPECT_FALSE(sheet.sizeSlider()->isVisible());
    EXPECT_TRUE(model->exportSettings().watermarkPath.has_value());
}

TEST(ExportSheet, CountProgressAndTheButtons) {
    SheetModel model;
    int asked = 0;
    // Counts how often a folder is asked for and returns none, as if the user had cancelled. No
    // export can start from here.
    model->pickExportFolder = [&] {
        ++asked;
        return std::optional<std::filesystem::path>();
    };
    EXPECT_EQ(ExportSheet::countText(0), "0 photos");
    EXPECT_EQ(ExportSheet::countText(1), "1 photo");
    EXPECT_EQ(ExportSheet::countText(3), "3 photos");

    SheetOnScreen shown(*model);
    ExportSheet& sheet = shown.sheet;
    EXPECT_EQ(sheet.header()->text(), "Export 0 photos");
    const auto folder = test::freshFolder("three");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) std::filesystem::copy_file(test::shippedSample(), folder / name);
    // Three photos are opened but the header says one: it counts the selection, not the photos in
    // the library.
    model->open({folder});
    EXPECT_EQ(sheet.header()->text(), "Export 1 photo");
    // The true adds each photo to the selection instead of replacing it.
    for (const PhotoRef& p : model->photos()) model->select(p->id, true);
    EXPECT_EQ(sheet.header()->text(), "Export 3 photos");

    EXPECT_FALSE(sheet.progressLabel()->isVisible());
    // Sent to the sheet itself, so the key has to reach the export button as the dialog's default.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(asked, 1) << "Return exports";
    EXPECT_FALSE(model->exportProgress()) << "a cancelled folder choice starts nothing";
    EXPECT_TRUE(sheet.isVisible());

    // Progress is set by hand, with no export behind it, so the state holds still while it is
    // checked.
    model->setExportProgress(Progress{3, 12});
    EXPECT_TRUE(sheet.progressLabel()->isVisible());
    EXPECT_EQ(sheet.progressLabel()->shownText(), "EXPORTING 3/12");
    EXPECT_FALSE(sheet.exportButton()->isEnabled());
    // Both ways in are tried, the key and the button. A disabled button ignores click(), so the
    // count stays at 1.
    QTest::keyClick(&sheet, Qt::Key_Return);
    sheet.exportButton()->click();
    EXPECT_EQ(asked, 1) << "no second export while one runs";

    QSignalSpy finished(&sheet, &QDialog::finished);
    // Escape closes the sheet even while an export is shown as running.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    model->setExportProgress(std::nullopt);
}
