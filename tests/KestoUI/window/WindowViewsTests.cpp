/*
 * Drives the top bar, the status strip and the content view that lays them around the library,
 * canvas and inspector, all against a real AppModel. Some tests set state on the model, let queued
 * events run and read what the labels show; others click or send drag events and read the model
 * back. Where a label offers both shownText and fittedText, equal values mean that nothing was cut
 * to fit. The wording helpers are also called directly, without a widget.
 */
#include "WindowTestSupport.h"

#include "support/TestSupport.h"

#include "KestoUI/canvas/StatusStrip.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/model/InspectorState.h"
#include "KestoUI/window/ContentView.h"
#include "KestoUI/window/LibraryPanel.h"
#include "KestoUI/window/TopBar.h"

#include "KestoUI/canvas/CanvasView.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QRegularExpression>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

namespace {

// Sizes are cut to whole pixels, not rounded: 6000.9 becomes 6000. A CR3 file reads as RAW, while
// the others show their extension in capitals.
TEST(TopBarText, FormatLineAndHDRChip) {
    Photo raw("/p/IMG_1.CR3", {});
    raw.pixelSize = {6000.9, 4000.2};
    EXPECT_EQ(formatLine(raw), "RAW \u00B7 6000\u00D74000");
    Photo jpeg("/p/a.jpg", {});
    EXPECT_EQ(formatLine(jpeg), "JPG") << "no size before a decode gives one";
    Photo heic("/p/b.heic", {});
    heic.pixelSize = {4032, 3024};
    EXPECT_EQ(formatLine(heic), "HEIC \u00B7 4032\u00D73024");

    EXPECT_FALSE(screenShowsHDR(1.0));
    // The limit itself doesn't count: a value must be above 1.05, so 1.0501 is the first one here
    // that passes.
    EXPECT_FALSE(screenShowsHDR(1.05));
    EXPECT_TRUE(screenShowsHDR(1.0501));
    // The first argument says whether the screen can show HDR, the second whether the preview is
    // on. A screen that can't is explained even with the preview switched on.
    EXPECT_NE(hdrChipHelp(false, true).find("can't show HDR"), std::string::npos);
    EXPECT_EQ(hdrChipHelp(true, true), "Showing the HDR highlights. Click to preview the normal version.");
    EXPECT_EQ(hdrChipHelp(true, false), "Click to preview the HDR highlights.");
}

TEST(TopBar, FollowsTheCurrentPhotoAndTheCompareMode) {
    test::ModelFixture fixture;
    AppModel& model = *fixture.model;
    TopBar bar(model);
    bar.resize(1200, TopBar::barHeight);
    bar.show();
    // isVisibleTo asks whether the widget would show if the bar did, so the answer doesn't hang on
    // the window system having put the bar on screen.
    EXPECT_FALSE(bar.photoInfo()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.cropButton()->isEnabled());
    EXPECT_FALSE(bar.enhanceButton()->isEnabled());
    EXPECT_FALSE(bar.exportButton()->isEnabled());
    // Import is the way to get a first photo, so it stays enabled while the buttons that need a
    // photo are off.
    EXPECT_TRUE(bar.importButton()->isEnabled());

    for (CompareMode mode : allCompareModes()) {
        bar.compareSegment(mode)->click();
        EXPECT_EQ(model.compare(), mode);
        // Checks the whole row after each click, so a segment that stayed lit after another was
        // chosen would be caught.
        for (CompareMode other : allCompareModes())
            EXPECT_EQ(bar.compareSegment(other)->isSelected(), other == mode);
    }

    model.open({test::copyInto(test::samplePhoto(), test::freshFolder(), "shot.jpg")});
    // The import runs as queued work; the labels are worth reading only once it has landed.
    test::settle(model);
    EXPECT_TRUE(bar.photoInfo()->isVisibleTo(&bar));
    EXPECT_EQ(bar.fileNameLabel()->text(), "shot.jpg");
    EXPECT_FALSE(bar.hdrChip()->isVisibleTo(&bar));
    // The flag is changed on the photo, not the model, and the bar has to notice without the photo
    // being selected again.
    model.current()->setHdr(true);
    EXPECT_TRUE(bar.hdrChip()->isVisibleTo(&bar));
    // Screens here have no extended range: the chip never looks on and a
    // press leaves the preview switch alone.
    const bool before = model.hdrPreview();
    bar.hdrChip()->click();
    EXPECT_EQ(model.hdrPreview(), before);
    EXPECT_FALSE(bar.hdrChip()->looksOn());

    bar.cropButton()->click();
    EXPECT_TRUE(model.cropMode());
    EXPECT_TRUE(bar.cropButton()->buttonStyle().active);
    bar.cropButton()->click();
    EXPECT_FALSE(model.cropMode());
    // The button only raises the flag. No sheet opens here, because showing it is the content
    // view's part.
    bar.exportButton()->click();
    EXPECT_TRUE(model.showExport());
}

// A long file name gives way in its middle, between the brand and the
// buttons; every caption stays whole.
TEST(TopBar, ALongNameGivesWayInItsMiddle) {
    test::ModelFixture fixture;
    AppModel& model = *fixture.model;
    TopBar bar(model);
    bar.resize(1200, TopBar::barHeight);
    bar.show();
    // 13 + 160 + 14 = 187 characters: far too wide for the bar, yet under the 255 bytes that
    // common file systems allow for a name.
    const std::string name = "ColorfulCups_" + std::string(160, 'w') + "_2560x1600.jpg";
    model.open({test::copyInto(test::samplePhoto(), test::freshFolder(), name)});
    test::settle(model);
    // Gives the bar a chance to lay itself out again with the new name before any position is
    // read.
    QCoreApplication::processEvents();

    MiddleElidedLabel* title = bar.fileNameLabel();
    // The full name stays within reach in the tooltip when the label shows only its two ends.
    EXPECT_EQ(title->toolTip().toStdString(), name);
    EXPECT_TRUE(title->shownText().startsWith("ColorfulCups_"));
    EXPECT_TRUE(title->shownText().endsWith("_2560x1600.jpg"));
    EXPECT_TRUE(title->shownText().contains(QChar(0x2026)));
    // geometry() is relative to a widget's parent, so the title is mapped to the bar's coordinates
    // before it is compared with its neighbours.
    const QRect shown(title->mapTo(&bar, QPoint(0, 0)), title->size());
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->shownText()), title->width());
    CapsLabel* brand = nullptr;
    // The brand is looked up by its text among the bar's caption labels.
    for (CapsLabel* label : bar.findChildren<CapsLabel*>())
        if (label->shownText() == "ORVANE") brand = label;
    ASSERT_TRUE(brand);
    EXPECT_EQ(brand->fittedText(), "ORVANE");
    EXPECT_LE(brand->geometry().right(), shown.left());
    EXPECT_LE(shown.right(), bar.importButton()->geometry().left());
    EXPECT_EQ(bar.formatLabel()->fittedText(), bar.formatLabel()->shownText());
}

// A failed export's message keeps its reasons in view and can be read whole.
TEST(StatusStrip, AFailedExportKeepsItsReasonInView) {
    test::ModelFixture fixture;
    StatusStrip strip(*fixture.model);
    strip.resize(900, StatusStrip::stripHeight);
    strip.show();
    const std::string message =
        "Exported 0 of 1. Failed: " + std::string(150, 'L') + ".jpg (the folder can't be written to)";
    fixture->setExportMessage(message);
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.messageLabel()->toolTip().toStdString(), message);
    const QString drawn = strip.messageLabel()->fittedText();
    // The reason stands at the end of the message, so the cut has to fall earlier, in the long
    // file name.
    EXPECT_TRUE(drawn.endsWith(".jpg (the folder can't be written to)")) << drawn.toStdString();
    // The hint must not be squeezed to make room for the message.
    EXPECT_EQ(strip.hintLabel()->fittedText(), strip.hintLabel()->shownText());
}

// Names in the strip are drawn as written, never in capitals; several
// refusals keep the reason of each one shown and count those left out.
TEST(StatusStrip, NamesKeepTheirCaseAndEveryShownNameItsReason) {
    test::ModelFixture fixture;
    StatusStrip strip(*fixture.model);
    // Narrow enough that the four refusals below can't all fit, while the short export message
    // still does.
    strip.resize(760, StatusStrip::stripHeight);
    strip.show();
    fixture->setExportMessage("Exported 1 of 1: ColorfulCups_2560x1600.jpg");
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.messageLabel()->fittedText(), "Exported 1 of 1: ColorfulCups_2560x1600.jpg");

    const std::string refused = "Couldn't import oversized_look_from_a_friend.vxlook (the file is larger than 16 MB), "
                                "deep.vxlook (it is nested too deeply), notes.vxlook (it isn't a look file), "
                                "empty.vxlook (the file is empty).";
    fixture->setExportMessage(refused);
    QCoreApplication::processEvents();
    const QString drawn = strip.messageLabel()->fittedText();
    ASSERT_NE(drawn.toStdString(), refused) << "too long for the strip";
    EXPECT_TRUE(drawn.startsWith("Couldn't import ")) << drawn.toStdString();
    EXPECT_TRUE(drawn.contains("(the file is larger than 16 MB)")) << drawn.toStdString();
    // With four files refused and at least one shown, between one and three are left to count.
    EXPECT_TRUE(drawn.contains(QRegularExpression(" and [1-3] more\\.$"))) << drawn.toStdString();
    // Every reason begun is shown whole.
    EXPECT_EQ(drawn.count('('), drawn.count(')')) << drawn.toStdString();
    // An ellipsis right before a closing bracket would mean that a reason was cut short inside its
    // brackets.
    EXPECT_FALSE(drawn.contains(QChar(0x2026) + QString(")"))) << drawn.toStdString();
}

TEST(StatusStrip, AnalysisSummary) {
    struct Case {
        bool subject, person;
        int faces;
        double sky, outdoor;
        bool skyRegion;
        std::string expected;
    };
    // Sky is named only where the analysis kept a sky region; scores alone
    // (a field or a pale wall scoring high) name none.
    const Case cases[] = {
        {false, false, 0, 0, 0, false, "AI: no subject, people or sky found"},
        {false, false, 1, 0, 0, false, "AI found: 1 face"},
        {true, true, 3, 0.03, 0, true, "AI found: subject \u00B7 people \u00B7 3 faces \u00B7 sky"},
        {false, false, 0, 0.0299, 0.3, true, "AI found: sky"},
        {false, false, 0, 0.5, 0.9, false, "AI: no subject, people or sky found"},
    };
    // A photo without any masks reads the same as one whose analysis found nothing.
    Photo photo("/p/a.jpg", {});
    EXPECT_EQ(analysisSummary(photo), "AI: no subject, people or sky found");
    for (const Case& c : cases) {
        auto masks = std::make_shared<PhotoMasks>();
        // An empty image is enough: the summary asks whether a subject is set, not what is in it.
        if (c.subject) masks->subject = Image();
        if (c.person) masks->person = Image();
        masks->faces.resize(size_t(c.faces));
        masks->skyScore = c.sky;
        masks->outdoorScore = c.outdoor;
        // This alone decides the sky. A score of 0.0299 with a region names it, while 0.5 without
        // one doesn't.
        if (c.skyRegion) masks->skyRegion = Image(4, 4);
        photo.masks = masks;
        EXPECT_EQ(analysisSummary(photo), c.expected);
    }
}

TEST(StatusStrip, ShowsExportProgressThenMessageAndAlwaysTheHint) {
    test::ModelFixture fixture;
    AppModel& model = *fixture.model;
    StatusStrip strip(model);
    strip.show();
    // With nothing to report the leading text is empty, but the hint is already there.
    EXPECT_EQ(strip.leadingText(), "");
    EXPECT_EQ(strip.hintLabel()->shownText(), "HOLD \\ FOR BEFORE");
    // Progress and message are set together to show that neither hides the other; the progress
    // stands to the left.
    model.setExportProgress(Progress{2, 5});
    model.setExportMessage(std::string("Exported 1 photo to Out."));
    EXPECT_TRUE(strip.progressLabel()->isVisibleTo(&strip));
    EXPECT_EQ(strip.progressLabel()->shownText(), "EXPORTING 2/5");
    EXPECT_LT(strip.progressLabel()->x(), strip.messageLabel()->x());
    model.setAnalyzing(true);
    EXPECT_TRUE(strip.analysisRunningShown());
}

// Members go in reverse order: the window first, taking the content view that it owns as its
// parent, then the inspector state and the fixture with the model. The view refers to both, so
// moving the window above them would leave it with dead references during teardown. The model
// reference also has to follow the fixture that it's read from.
struct ContentViewTest : ::testing::Test {
    test::ModelFixture fixture;
    AppModel& model = *fixture.model;
    InspectorState inspector{InspectorState::startSections()};
    QWidget window;
    ContentView* content = new ContentView(model, inspector, {}, &window);

    ContentViewTest() {
        window.resize(1100, 700);
        content->resize(1100, 700);
        window.show();
        // Lets the show and the resize take effect, so that tests start from a finished layout.
        QApplication::processEvents();
    }
};

TEST_F(ContentViewTest, OnlyTheCanvasGivesUpWidth) {
    for (int width : {1480, 1100}) {
        content->resize(width, 700);
        QApplication::processEvents();
        EXPECT_EQ(content->topBar()->height(), 54);
        EXPECT_EQ(content->libraryPanel()->width(), 176);
        EXPECT_EQ(content->inspector()->width(), 318);
        // At 1480 the canvas gets 1480 - 176 - 318 - 2 = 984, at 1100 it gets 604. The 2 belongs
        // to neither panel, and likewise the canvas starts one pixel below the 54 of the top bar.
        EXPECT_EQ(content->canvas()->width(), width - 176 - 318 - 2);
        EXPECT_EQ(content->canvas()->y(), 55);
    }
}

TEST_F(ContentViewTest, DropsImportEachFileAndRefuseOtherContent) {
    QMimeData text;
    text.setText("just words");
    EXPECT_TRUE(droppedFiles(text).empty());
    // A web address is a URL too, but not a local file, so it yields nothing to import.
    QMimeData remote;
    remote.setUrls({QUrl("https://example.com/a.jpg")});
    EXPECT_TRUE(droppedFiles(remote).empty());
    // The event only points to the mime data, so the data must outlive it.
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(content, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(model.dropTargeted());

    const auto folder = test::freshFolder("drop");
    const auto inner = folder / "shoot";
    test::copyInto(test::samplePhoto(), inner, "x1.jpg");
    test::copyInto(test::samplePhoto(), inner, "x2.jpg");
    const auto loose = test::copyInto(test::samplePhoto(), folder, "loose.jpg");
    QMimeData files;
    // A folder with two photos and one loose photo named twice: 2 + 1 = 3 are imported, the folder
    // being opened up and the repeat counted once.
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(inner.string())),
                   QUrl::fromLocalFile(QString::fromStdString(loose.string())),
                   QUrl::fromLocalFile(QString::fromStdString(loose.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the result can be read on the next line without running the
    // event loop.
    QApplication::sendEvent(content, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(model.dropTargeted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(content, &drop);
    // The drop has to clear the mark that the drag set, since no leave event follows it.
    EXPECT_FALSE(model.dropTargeted());
    test::settle(model);
    ASSERT_EQ(model.photos().size(), 3u);
    EXPECT_TRUE(model.current());
}

// A source that offers copy, move and link and proposes a move is answered
// with a copy: told "move", a file manager may delete the original. One that
// offers only a move is refused.
TEST_F(ContentViewTest, DropsAreAnsweredAsCopies) {
    const auto folder = test::freshFolder("dropcopy");
    const auto photo = test::copyInto(test::samplePhoto(), folder, "kept.jpg");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(photo.string()))});
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    QDragEnterEvent enter(QPoint(10, 10), all, &files, Qt::LeftButton, Qt::NoModifier);
    // Stands in for the source's own proposal. Accepting the event as it came would answer with
    // this move.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(content, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    // Each drag event carries its own action, so the copy has to be chosen again here and once
    // more at the drop.
    QDragMoveEvent move(QPoint(12, 12), all, &files, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(content, &move);
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(12, 12), all, &files, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(content, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);

    QDragEnterEvent moveOnly(QPoint(10, 10), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(content, &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());
    // Refused with a word: the strip says that photos are copied, never moved.
    ASSERT_TRUE(model.exportMessage());
    EXPECT_EQ(*model.exportMessage(), "Orvane copies photos, never moves them: drop them without holding Shift.");
    // Sent although the enter was refused, to show that the drop handler checks the action for
    // itself.
    QDropEvent moveDrop(QPointF(12, 12), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(content, &moveDrop);
    EXPECT_FALSE(moveDrop.isAccepted());
    // Any import wrongly started by the refused drop would have landed by now; the one photo is
    // from the earlier copy.
    test::settle(model);
    EXPECT_EQ(model.photos().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(photo));
    // Shift let go: the copy is offered again, and the word goes.
    QDragEnterEvent copyAgain(QPoint(12, 12), all, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(content, &copyAgain);
    EXPECT_TRUE(copyAgain.isAccepted());
    EXPECT_FALSE(model.exportMessage());
}

TEST_F(ContentViewTest, SheetsAndTourFollowTheirFlags) {
    // The tour must exist as soon as the flag is set, and it covers the whole content view.
    model.setShowTour(true);
    ASSERT_NE(content->tourView(), nullptr);
    EXPECT_EQ(content->tourView()->geometry(), content->rect());
    model.setShowTour(false);
    // Taking the tour away may need a turn of the event loop, so events run before the pointer is
    // checked.
    QApplication::processEvents();
    EXPECT_EQ(content->tourView(), nullptr);

    model.setShowExport(true);
    ASSERT_NE(content->exportSheet(), nullptr);
    EXPECT_TRUE(content->exportSheet()->isVisible());
    EXPECT_EQ(content->exportSheet()->windowModality(), Qt::WindowModal);
    // Closed from the sheet's own side this time: the flag has to come down with it, or the model
    // would go on saying that the sheet is open.
    content->exportSheet()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(model.showExport());

    model.setShowSaveLook(true);
    ASSERT_NE(content->saveLookSheet(), nullptr);
    model.setShowSaveLook(false);
    QApplication::processEvents();
    // Either outcome will do after the flag drops: the sheet is gone, or it still exists but is
    // hidden.
    EXPECT_TRUE(content->saveLookSheet() == nullptr || !content->saveLookSheet()->isVisible());
}

} // namespace
