// Previews while a slider is dragged: frames made at the size the canvas
// shows, and the full preview once the edits rest.

#include "ModelTestSupport.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

struct Drag : testing::TestWithParam<const char*> {
    fs::path photo;

    void SetUp() override {
        const std::string name = GetParam();
        photo = name == "sample" ? test::samplePhoto() : test::fixture(name);
        if (!fs::exists(photo)) GTEST_SKIP() << "fixture missing: " << photo;
    }

    // A model with the photo open and its frame on the canvas set.
    void open(test::ModelFixture& m, QSize frame) {
        m->setPreviewFrame(frame);
        m->open({photo});
        ASSERT_TRUE(test::settle(*m.model));
        ASSERT_TRUE(m->preview());
    }
};

EditRecipe withExposure(EditRecipe recipe, double ev) {
    recipe.exposure = ev;
    recipe.clarity = 30;
    recipe.noiseReduction = 60;
    recipe.colorNoiseReduction = 40;
    return recipe;
}

bool sameBitmap(const BitmapRef& a, const BitmapRef& b) {
    return a && b && a->width == b->width && a->height == b->height && a->data == b->data;
}

} // namespace

TEST_P(Drag, FramesFollowTheCanvasAndTheRestedPreviewIsTheFullOne) {
    const QSize frame(240, 160);
    test::ModelFixture dragged;
    open(dragged, frame);
    const QSize full(dragged->preview()->width, dragged->preview()->height);
    ASSERT_GT(full.width(), 2 * frame.width()) << "the photo should be well above the frame";

    std::vector<BitmapRef> shown;
    QObject::connect(dragged.model.get(), &AppModel::previewChanged, [&] { shown.push_back(dragged->preview()); });
    // Edits in quick succession (the fixture's clock stands still): the
    // first renders in full, those that follow it as drafts. Each waits for
    // a preview to land, so a draft starts on an idle queue and is not
    // overtaken by the full preview of the edits' rest.
    const EditRecipe start = dragged->recipe();
    dragged->setRecipe(withExposure(start, 0.1));
    ASSERT_TRUE(test::settle(*dragged.model));
    for (double ev : {0.2, 0.3, 0.4}) {
        const size_t landed = shown.size();
        dragged->setRecipe(withExposure(start, ev));
        ASSERT_TRUE(test::waitFor([&] { return shown.size() > landed; }));
    }
    ASSERT_TRUE(test::settle(*dragged.model));
    ASSERT_GE(shown.size(), 2u);
    bool sawDraft = false;
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        if (!shown[i] || shown[i]->width >= full.width()) continue;
        sawDraft = true;
        // Never smaller than the picture the canvas draws.
        const cv::Size fitted = PreviewOutputs::fittedSize(full.width(), full.height(), frame.width(), frame.height());
        EXPECT_GE(shown[i]->width, fitted.width);
        EXPECT_GE(shown[i]->height, fitted.height);
        EXPECT_LT(shown[i]->width, full.width() / 2);
    }
    EXPECT_TRUE(sawDraft);

    // The preview that stays is the one a single edit to the same recipe
    // gives, byte for byte, with the screen's fitted copy beside it.
    test::ModelFixture single;
    open(single, frame);
    single->setRecipe(withExposure(single->recipe(), 0.4));
    ASSERT_TRUE(test::settle(*single.model));
    EXPECT_TRUE(sameBitmap(dragged->preview(), single->preview()));
    EXPECT_TRUE(sameBitmap(dragged->previewScreen(), single->previewScreen()));

    // Edits far apart each render in full, and without a frame on the
    // canvas there are no drafts either.
    shown.clear();
    for (double ev : {0.5, 0.6}) {
        dragged.clock.advance(1);
        dragged->setRecipe(withExposure(start, ev));
        ASSERT_TRUE(test::settle(*dragged.model));
    }
    single->setPreviewFrame(QSize());
    QObject::connect(single.model.get(), &AppModel::previewChanged, [&] { shown.push_back(single->preview()); });
    for (double ev : {0.5, 0.6}) single->setRecipe(withExposure(start, ev));
    ASSERT_TRUE(test::settle(*single.model));
    for (const BitmapRef& bitmap : shown) EXPECT_EQ(bitmap ? bitmap->width : 0, full.width());
}

INSTANTIATE_TEST_SUITE_P(Photos, Drag, testing::Values("sample", "canon_eos_550d_magiclantern.dng"),
                         [](const auto& info) { return std::string(info.param) == "sample" ? "Jpeg" : "Raw"; });
