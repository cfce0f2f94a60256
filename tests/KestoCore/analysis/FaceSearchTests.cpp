#include "KestoCore/platform/vision/Vision.h"

#include "AnalysisFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>

using namespace kesto;

namespace {

// A photo of the analysis's evaluation set (kept in the repository, with its
// source and licence in bench/analysis-eval), reduced to `width` pixels
// across when given.
cv::Mat evaluationPhoto(const std::string& id, int width = 0) {
    cv::Mat rgb = test::decodeRgb8(std::filesystem::path(ORVANE_EVAL_PHOTOS_DIR) / (id + ".jpg"));
    if (width > 0 && width < rgb.cols) {
        const double s = double(width) / rgb.cols;
        cv::resize(rgb, rgb, cv::Size(), s, s, cv::INTER_AREA);
    }
    return rgb;
}

bool holds(const Rect& box, double x, double y) {
    return x >= box.minX() && x <= box.maxX() && y >= box.minY() && y <= box.maxY();
}

struct FaceCase {
    const char* photo;
    int width;    // reduced to this many pixels across; 0: as kept
    size_t faces; // faces in the photo
    // Where one of them is (normalised, y up), or x < 0 for no check.
    double x, y;
};

class FacesFound : public testing::TestWithParam<FaceCase> {};

TEST_P(FacesFound, TurnedAndSmallFacesAreFoundOnce) {
    const FaceCase& c = GetParam();
    const auto faces = vision::detectFaces(evaluationPhoto(c.photo, c.width));
    EXPECT_EQ(faces.size(), c.faces);
    if (c.x >= 0)
        EXPECT_TRUE(std::any_of(faces.begin(), faces.end(),
                                [&](const vision::FaceObservation& f) { return holds(f.boundingBox, c.x, c.y); }));
    // Every face once: no two boxes share their middle.
    for (size_t i = 0; i < faces.size(); ++i)
        for (size_t j = i + 1; j < faces.size(); ++j)
            EXPECT_FALSE(holds(faces[i].boundingBox, faces[j].boundingBox.midX(), faces[j].boundingBox.midY()));
}

INSTANTIATE_TEST_SUITE_P(
    Photos, FacesFound,
    testing::Values(
        // A man looking down into his camera, his face turned three-quarter
        // away: the frontal shape detector does not see it.
        FaceCase{"cameraman", 0, 1, 0.44, 0.69},
        // Six people whose faces are about 33 px in a 360-px group photo.
        FaceCase{"studio-group", 360, 6, -1, 0},
        // The same at its kept size (faces of about 55 px), and a portrait.
        FaceCase{"studio-group", 0, 6, -1, 0}, FaceCase{"portrait-man", 0, 1, 0.5, 0.5},
        // A fjord and a kitten: no face.
        FaceCase{"fjord", 0, 0, -1, 0}, FaceCase{"kitten", 0, 0, -1, 0}));

TEST(FaceSearch, MissingLearnedModelGivesTheFrontalDetectorsFaces) {
    const std::string empty = test::freshFolder("no-face-model").string();
    setenv("ORVANE_RESOURCES", empty.c_str(), 1);
    const auto turned = vision::detectFaces(evaluationPhoto("cameraman"));
    const auto group = vision::detectFaces(evaluationPhoto("studio-group"));
    unsetenv("ORVANE_RESOURCES");
    // The turned face needs the learned detector; the frontal ones do not.
    EXPECT_TRUE(turned.empty());
    EXPECT_EQ(group.size(), 6u);
}

TEST(FaceSearch, BrokenLearnedModelGivesTheFrontalDetectorsFaces) {
    const auto folder = test::freshFolder("broken-face-model");
    std::filesystem::create_directories(folder / "Models");
    std::ofstream(folder / "Models" / "face_detection_front.onnx") << "not a network";
    setenv("ORVANE_RESOURCES", folder.string().c_str(), 1);
    const auto turned = vision::detectFaces(evaluationPhoto("cameraman"));
    const auto group = vision::detectFaces(evaluationPhoto("studio-group"));
    unsetenv("ORVANE_RESOURCES");
    EXPECT_TRUE(turned.empty());
    EXPECT_EQ(group.size(), 6u);
}

// Two monkey faces in a collage of 24 that the frontal detector matches only
// just above its threshold and the learned detector scores below its own
// (normalised, y up): a gibbon framed by white fur and a young orangutan.
struct MonkeyFace {
    const char* what;
    double x, y;
};
constexpr MonkeyFace kDoubtfulMonkeys[] = {{"gibbon", 0.680, 0.859}, {"orangutan", 0.055, 0.828}};

bool anyFaceAt(const std::vector<vision::FaceObservation>& faces, double x, double y) {
    return std::any_of(faces.begin(), faces.end(),
                       [&](const vision::FaceObservation& f) { return holds(f.boundingBox, x, y); });
}

TEST(FaceSearch, WeakFrontalFacesTheNetworkDoesNotConfirmAreDropped) {
    const auto faces = vision::detectFaces(evaluationPhoto("monkeys"));
    for (const MonkeyFace& m : kDoubtfulMonkeys) EXPECT_FALSE(anyFaceAt(faces, m.x, m.y)) << m.what;
}

TEST(FaceSearch, WithoutTheNetworkWeakFrontalFacesStand) {
    // Nothing can confirm or doubt them, so the frontal detector's word holds.
    const std::string empty = test::freshFolder("no-face-model-monkeys").string();
    setenv("ORVANE_RESOURCES", empty.c_str(), 1);
    const auto faces = vision::detectFaces(evaluationPhoto("monkeys"));
    unsetenv("ORVANE_RESOURCES");
    for (const MonkeyFace& m : kDoubtfulMonkeys) EXPECT_TRUE(anyFaceAt(faces, m.x, m.y)) << m.what;
}

TEST(FaceSearch, TinyAndEmptyPicturesFindNothing) {
    for (const cv::Mat& picture : {cv::Mat(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(200, 150, 120)),
                                   cv::Mat(1, 900, CV_8UC3, cv::Scalar(200, 150, 120))})
        EXPECT_TRUE(vision::detectFaces(picture).empty());
}

} // namespace
