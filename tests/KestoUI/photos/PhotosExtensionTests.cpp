// The extension as the photo library meets it: loaded through the plugin
// loader, driven through the content-editing interface and, end to end,
// through orvane-photos' editing window on a real photo.
#ifdef ORVANE_PHOTOS_PLUGIN

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/photos/PhotosEdit.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "OrvanePhotos/ContentEditing.h"
#include "OrvanePhotos/host/PhotoLibraryHost.h"

#include "support/TestSupport.h"
#include "KestoUI/photos/EventLoopWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

using namespace kesto;
using namespace kesto::photos;
namespace fs = std::filesystem;
using kesto::test::waitFor;

namespace {

// Loads the plugin once, on the first call, and keeps the pointer for all tests. If loading fails,
// the failure is recorded in the test that called first, and later calls return the same null
// without trying again.
ContentEditingExtension* extension() {
    static ContentEditingExtension* loaded = [] {
        QString error;
        ContentEditingExtension* e = loadExtension(QStringLiteral(ORVANE_PHOTOS_PLUGIN), &error);
        EXPECT_TRUE(e) << error.toStdString();
        return e;
    }();
    return loaded;
}

// The length is passed explicitly, so the identifier's text needs no terminating zero.
const QString ours = QString::fromUtf8(PhotosEdit::formatIdentifier().data(),
                                       qsizetype(PhotosEdit::formatIdentifier().size()));

// A copy of a real photo in a folder of its own.
QString photoCopy(const std::string& name = "flower.jpg") {
    // The render and the record are written beside the photo, so each copy needs a folder free of
    // earlier results. The copy below also throws if the target file already exists.
    const fs::path folder = test::freshFolder("library");
    fs::copy_file(test::fixture(name), folder / name);
    return QString::fromStdString((folder / name).string());
}

// Compares files by their bytes, so even a rewrite with the same picture in it would be noticed.
// The file must be readable, as the result is used without a check.
std::string sha256Of(const QString& path) { return sha256Hex(*readFile(path.toStdString())); }

// Widgets of the extension's view are reached by name: the plugin carries
// its own copy of the interface classes, so casts to them do not cross.
QWidget* child(QWidget* root, const QString& name) {
    // A missing widget is recorded as a failure and still returned as null.
    QWidget* found = root->findChild<QWidget*>(name);
    EXPECT_TRUE(found) << name.toStdString();
    return found;
}

// The model can't be reached from here, so the Enhance button stands in for it: it is disabled
// during the load and enabled once the photo is there.
bool loaded(QWidget* view) {
    auto* enhance = view->findChild<QAbstractButton*>(QStringLiteral("photos.enhance"));
    return enhance && enhance->isEnabled();
}

// A press on a slider's track (its bottom 14 points) sets the value there.
void pressSlider(QWidget* slider, double fraction) {
    // The fraction runs from 0 at the left to 1 at the right. Seven points above the bottom edge
    // is the middle of the 14-point track.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(int(slider->width() * fraction), slider->height() - 7));
}

void doubleClickSlider(QWidget* slider) {
    // A third of the way along is away from the centre, so a double-click that merely set the
    // value there would not give the default and would be noticed.
    QTest::mouseDClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 3, slider->height() - 7));
}

void clickButton(QWidget* root, const QString& name) {
    // The cast is to a class of Qt itself, not to one of the interface's own classes, so it works
    // on widgets made by the plugin. A null from child() stays null and is caught below.
    auto* button = qobject_cast<QAbstractButton*>(child(root, name));
    ASSERT_TRUE(button);
    button->click();
}

std::optional<ContentEditingOutput> finish(ContentEditingController& controller) {
    // Two layers: the outer one says whether the callback has come, the inner one whether it
    // brought an output. A single optional couldn't tell "still waiting" from "finished without a
    // change".
    std::optional<std::optional<ContentEditingOutput>> result;
    controller.finishContentEditing([&](std::optional<ContentEditingOutput> output) { result = std::move(output); });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    // A timeout also returns nothing, but the check above has then already failed the test, so it
    // can't pass as an edit without a change.
    return result ? std::move(*result) : std::nullopt;
}

struct Editing {
    // The view is a plain pointer obtained from this controller, so the two are kept together for
    // as long as a test uses the view.
    std::unique_ptr<ContentEditingController> controller;
    QWidget* view = nullptr;
    QString rendered;
};

// A fake library: starts an edit of the photo and waits for the load.
Editing startEditing(const QString& photo, std::optional<AdjustmentData> record = std::nullopt) {
    Editing editing;
    editing.controller = extension()->makeController();
    editing.view = editing.controller->view();
    editing.view->show();
    ContentEditingInput input;
    input.fullSizeImageURL = photo;
    input.adjustmentData = record;
    // The path goes to the extension and is also kept here, so that a test can check whether the
    // file was written.
    input.renderedContentURL = editing.rendered = QFileInfo(photo).dir().filePath("rendered.jpg");
    editing.controller->startContentEditing(input, QImage());
    EXPECT_TRUE(waitFor([&] { return loaded(editing.view); }));
    return editing;
}

} // namespace

TEST(PhotosExtension, LoadsThroughThePluginLoader) {
    ASSERT_TRUE(extension());
    auto controller = extension()->makeController();
    QWidget* view = controller->view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), QSize(1100, 720));
    // Asking again gives the same widget, not a new one.
    EXPECT_EQ(controller->view(), view);
    // Any 1.x version is accepted and 2.0 is refused, so only a new major version counts as
    // unreadable. The identifier must match exactly, including case.
    EXPECT_TRUE(controller->canHandle({ours, "1.0", {}}));
    EXPECT_TRUE(controller->canHandle({ours, "1.5", {}}));
    EXPECT_FALSE(controller->canHandle({ours, "2.0", {}}));
    EXPECT_FALSE(controller->canHandle({ours.toUpper(), "1.0", {}}));

    QString error;
    // A photo is no plugin: the loader must return null and fill in a message instead of failing
    // silently.
    EXPECT_FALSE(loadExtension(QString::fromStdString(test::fixture("flower.jpg").string()), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(PhotosExtension, NoOutputWithoutAChange) {
    const QString photo = photoCopy();
    Editing editing = startEditing(photo);
    EXPECT_FALSE(editing.controller->shouldShowCancelConfirmation());
    // An unchanged edit finishes with no output at all, not with a copy of the photo.
    EXPECT_FALSE(finish(*editing.controller));

    // Moved, then reset by a double-click: the recipe is the default again.
    QWidget* exposure = child(editing.view, "slider.Exposure");
    pressSlider(exposure, 0.8);
    EXPECT_TRUE(editing.controller->shouldShowCancelConfirmation());
    doubleClickSlider(exposure);
    // What counts is the recipe compared with the stored one, not whether a control was touched,
    // so moving a slider and resetting it leaves nothing to confirm.
    EXPECT_FALSE(editing.controller->shouldShowCancelConfirmation());
    EXPECT_FALSE(finish(*editing.controller));
    EXPECT_FALSE(QFileInfo::exists(editing.rendered));
}

TEST(PhotosExtension, FinishingAnEditDeliversTheRenderAndARecord) {
    const QString photo = photoCopy();
    Editing editing = startEditing(photo);
    pressSlider(child(editing.view, "slider.Exposure"), 0.75);
    ASSERT_TRUE(editing.controller->shouldShowCancelConfirmation());
    std::optional<ContentEditingOutput> output = finish(*editing.controller);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->renderedContentURL(), editing.rendered);
    ASSERT_TRUE(output->adjustmentData);
    EXPECT_EQ(output->adjustmentData->formatIdentifier, ours);
    EXPECT_EQ(output->adjustmentData->formatVersion, "1.0");
    // Read back through the core's own decoder, which proves that the record can be continued
    // later and not only that it exists.
    const auto recipe = PhotosEdit::recipe(output->adjustmentData->data.toStdString(), ours.toStdString(), "1.0");
    ASSERT_TRUE(recipe);
    EXPECT_GT(recipe->exposure, 1.0);
    const cv::Mat rendered = cv::imread(editing.rendered.toStdString());
    // If the file couldn't be decoded, imread would give an empty matrix with no columns or rows,
    // so these two checks also cover a damaged render.
    EXPECT_EQ(rendered.cols, 640);
    EXPECT_EQ(rendered.rows, 427);
}

TEST(PhotosExtension, EarlierEditIsContinuedAndResetAllDeliversTheDefault) {
    const QString photo = photoCopy();
    EditRecipe earlier;
    earlier.contrast = 30;
    const std::string data = *PhotosEdit::adjustmentData(earlier);
    // The record says 1.3, a later minor version. It is continued all the same, and the output
    // further down carries 1.0, the version written here.
    Editing editing = startEditing(photo, AdjustmentData{ours, "1.3", QByteArray::fromStdString(data)});
    EXPECT_FALSE(editing.controller->shouldShowCancelConfirmation());
    clickButton(editing.view, "photos.resetAll");
    // The default recipe differs from the stored contrast of 30, so it counts as a change and is
    // delivered. On a photo without an earlier edit, the same recipe gives no output.
    EXPECT_TRUE(editing.controller->shouldShowCancelConfirmation());
    std::optional<ContentEditingOutput> output = finish(*editing.controller);
    ASSERT_TRUE(output && output->adjustmentData);
    EXPECT_EQ(output->adjustmentData->formatVersion, "1.0");
    EXPECT_EQ(PhotosEdit::recipe(output->adjustmentData->data.toStdString(), ours.toStdString(), "1.0"),
              EditRecipe());
}

TEST(PhotosExtension, DonePressedDuringAnEnhancementDeliversIt) {
    const QString photo = photoCopy();
    Editing editing = startEditing(photo);
    QWidget* exposure = child(editing.view, "slider.Exposure");
    clickButton(editing.view, "photos.enhance");
    // Pressed before the enhancement can have landed: the sliders wait for
    // it, and so does finishing.
    EXPECT_FALSE(exposure->isEnabled());
    // Close to the right end: had the slider taken this press, the exposure would be near its
    // upper limit of 3, well above the 2.0 checked below.
    pressSlider(exposure, 0.95);
    // Called with the enhancement still pending. The output must contain its result, so finishing
    // has to wait for it and not render the recipe as it stands.
    std::optional<ContentEditingOutput> output = finish(*editing.controller);
    ASSERT_TRUE(output && output->adjustmentData);
    const auto recipe = PhotosEdit::recipe(output->adjustmentData->data.toStdString(), ours.toStdString(), "1.0");
    ASSERT_TRUE(recipe);
    EXPECT_NE(*recipe, EditRecipe());
    EXPECT_LT(recipe->exposure, 2.0); // not the press on the slider
    EXPECT_TRUE(exposure->isEnabled());
    EXPECT_TRUE(QFileInfo(editing.rendered).isFile());
}

// ---------------------------------------------------------------- the host

class PhotoLibraryHost : public ::testing::Test {
protected:
    std::unique_ptr<EditingSession> open(const QString& photo, QString* error = nullptr) {
        auto session = std::make_unique<EditingSession>(*extension(), photo);
        // Answers in place of a person: it counts how often the question is asked and replies with
        // whatever the test has put in discard.
        session->confirmDiscard = [this] {
            ++confirmations;
            return discard;
        };
        session->reportFailure = [this](const QString& message) { failures << message; };
        QString ignored;
        // A refused start gives the caller nullptr, with the reason in error when one was passed.
        // The local string takes the message otherwise.
        if (!session->start(error ? error : &ignored)) return nullptr;
        session->show();
        EXPECT_TRUE(waitFor([&] { return loaded(session->editorView()); }));
        return session;
    }

    static EditingSession::Outcome finishWithDone(EditingSession& session) {
        // Done returns before the work is over, so the outcome is awaited. If it never comes, the
        // result is "failed", which can't be mistaken for saved or unchanged.
        session.done();
        EXPECT_TRUE(waitFor([&] { return session.outcome().has_value(); }));
        return session.outcome().value_or(EditingSession::Outcome::failed);
    }

    static QStringList leftovers(const QString& photo) {
        // Looks for working files left beside the photo. Their names start with a dot, so they are
        // listed only because hidden files are asked for.
        return QFileInfo(photo).dir().entryList({".*orvane-*"}, QDir::Files | QDir::Hidden);
    }

    // GoogleTest builds a new fixture object for each test, so the count starts at 0 every time.
    int confirmations = 0;
    bool discard = false;
    QStringList failures;
};

TEST_F(PhotoLibraryHost, EditDoneKeepsBothFilesAndNeverTouchesThePhoto) {
    const QString photo = photoCopy();
    const std::string original = sha256Of(photo);
    {
        // The session lives in a block of its own, so the files are examined after it has closed
        // and had its chance to clean up.
        auto session = open(photo);
        ASSERT_TRUE(session);
        pressSlider(child(session->editorView(), "slider.Exposure"), 0.75);
        EXPECT_EQ(finishWithDone(*session), EditingSession::Outcome::saved);
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    EXPECT_EQ(sha256Of(photo), original);
    ASSERT_TRUE(QFileInfo(renderedPhotoPath(photo)).isFile());
    EXPECT_FALSE(cv::imread(renderedPhotoPath(photo).toStdString()).empty());
    QString error;
    const auto record = readAdjustmentRecord(adjustmentRecordPath(photo), &error);
    ASSERT_TRUE(record) << error.toStdString();
    EXPECT_EQ(record->formatIdentifier, ours);
    EXPECT_EQ(record->formatVersion, "1.0");
    const auto stored = PhotosEdit::recipe(record->data.toStdString(), ours.toStdString(), "1.0");
    ASSERT_TRUE(stored);
    EXPECT_GT(stored->exposure, 1.0);
    EXPECT_TRUE(leftovers(photo).isEmpty()) << leftovers(photo).join(", ").toStdString();

    // Reopened, the edit is there: nothing to confirm, and Done without a
    // change keeps both files as they are.
    const std::string renderedBefore = sha256Of(renderedPhotoPath(photo));
    {
        auto session = open(photo);
        ASSERT_TRUE(session);
        // An outcome separate from saved: nothing is rendered again, which the unchanged hash
        // below confirms.
        EXPECT_EQ(finishWithDone(*session), EditingSession::Outcome::unchanged);
    }
    EXPECT_EQ(sha256Of(renderedPhotoPath(photo)), renderedBefore);
    // Reset All differs from the stored edit, so it is saved.
    {
        auto session = open(photo);
        ASSERT_TRUE(session);
        clickButton(session->editorView(), "photos.resetAll");
        EXPECT_EQ(finishWithDone(*session), EditingSession::Outcome::saved);
    }
    const auto reset = readAdjustmentRecord(adjustmentRecordPath(photo), &error);
    ASSERT_TRUE(reset);
    // The default recipe is stored as a record of its own; Reset All doesn't delete the record.
    EXPECT_EQ(PhotosEdit::recipe(reset->data.toStdString(), ours.toStdString(), "1.0"), EditRecipe());
    EXPECT_EQ(sha256Of(photo), original);
}

TEST_F(PhotoLibraryHost, RefusesRecordsItCannotContinue) {
    const QString photo = photoCopy();
    struct Case {
        QByteArray file;
        const char* why;
    };
    // Five kinds of record: two well-formed ones with a version or an identifier that isn't ours,
    // one with fields of the wrong type, one that isn't JSON, and one whose data isn't valid
    // base64.
    for (const Case& c : {Case{encodeAdjustmentRecord({ours, "2.0", "{}"}), "newer format"},
                          Case{encodeAdjustmentRecord({"com.example.other", "1.0", "{}"}), "another program"},
                          Case{"{\"identifier\": 3}", "damaged"}, Case{"not json", "not a record"},
                          Case{"{\"identifier\":\"x\",\"version\":\"1.0\",\"data\":\"@@@\"}", "bad base64"}}) {
        // Each round replaces the record of the previous one, so a single photo serves all the
        // cases.
        ASSERT_TRUE(writeFileAtomically(adjustmentRecordPath(photo).toStdString(), c.file.toStdString()));
        QString error;
        EXPECT_FALSE(open(photo, &error)) << c.why;
        EXPECT_FALSE(error.isEmpty()) << c.why;
        // Refusing must leave the record byte for byte as it was, since it may hold an edit that
        // another program or version can still read.
        EXPECT_EQ(*readFile(adjustmentRecordPath(photo).toStdString()), c.file.toStdString()) << c.why;
        EXPECT_FALSE(QFileInfo::exists(renderedPhotoPath(photo))) << c.why;
    }
    QString error;
    // No such photo exists, so the start fails on the photo itself and says so at the beginning of
    // the message.
    EXPECT_FALSE(open(photo + ".missing", &error));
    EXPECT_TRUE(error.startsWith("Can't open"));
}

TEST_F(PhotoLibraryHost, CancelAsksOnlyWhenThereAreChanges) {
    const QString photo = photoCopy();
    auto session = open(photo);
    ASSERT_TRUE(session);
    pressSlider(child(session->editorView(), "slider.Exposure"), 0.2);
    discard = false;
    session->cancel();
    EXPECT_EQ(confirmations, 1);
    // A refused discard leaves the session open and undecided, so it can be cancelled again below.
    EXPECT_FALSE(session->outcome());
    discard = true;
    session->close(); // the window's close button is Cancel
    EXPECT_EQ(confirmations, 2);
    EXPECT_EQ(session->outcome(), EditingSession::Outcome::cancelled);
    EXPECT_FALSE(QFileInfo::exists(renderedPhotoPath(photo)));
    EXPECT_FALSE(QFileInfo::exists(adjustmentRecordPath(photo)));
    EXPECT_TRUE(leftovers(photo).isEmpty());

    auto untouched = open(photoCopy());
    ASSERT_TRUE(untouched);
    untouched->cancel();
    // Still 2 from the first session: without a change, cancelling ends the edit without asking.
    EXPECT_EQ(confirmations, 2);
    EXPECT_EQ(untouched->outcome(), EditingSession::Outcome::cancelled);
}

#endif // ORVANE_PHOTOS_PLUGIN
