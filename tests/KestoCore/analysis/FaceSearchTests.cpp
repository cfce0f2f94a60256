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
    if (c.x >= 0) {
        EXPECT_TRUE(std::any_of(faces.begin(), faces.end(),
                                [&](const vision::FaceObservation& f) { return holds(f.boundingBox, c.x, c.y); }));
    }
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

// The faces of one picture merged with a given person mask.
std::vector<vision::FaceObservation> facesWithPeople(const cv::Mat& rgb, const cv::Mat& personMask) {
    vision::FaceSearch search(rgb);
    for (int i = 0; i < search.jobCount(); ++i) search.run(i);
    return search.faces(personMask);
}

// A person mask over `rgb` (any size: `scale` of the picture's) with 255 in
// the given rectangle (pixels of the picture), 0 elsewhere.
cv::Mat personMaskWith(const cv::Mat& rgb, double scale, const cv::Rect& person) {
    cv::Mat mask(int(rgb.rows * scale), int(rgb.cols * scale), CV_8UC1, cv::Scalar(0));
    const cv::Rect scaled(int(person.x * scale), int(person.y * scale), int(person.width * scale),
                          int(person.height * scale));
    mask(scaled & cv::Rect(0, 0, mask.cols, mask.rows)).setTo(255);
    return mask;
}

struct PersonCase {
    const char* what;
    double scale;     // the mask's size against the picture's
    cv::Rect person;  // where the mask marks a person, pixels of the 434-px portrait
    size_t faces;
};

class FacesAndPeople : public testing::TestWithParam<PersonCase> {};

// The portrait's face spans about x 132...290, y 115...273 (pixels from the
// top); the man's shoulders fill the bottom of the frame.
TEST_P(FacesAndPeople, AFaceNeedsAPersonAtItOrBelowIt) {
    const PersonCase& c = GetParam();
    const cv::Mat portrait = evaluationPhoto("portrait-man");
    ASSERT_EQ(portrait.cols, 434);
    EXPECT_EQ(facesWithPeople(portrait, personMaskWith(portrait, c.scale, c.person)).size(), c.faces) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, FacesAndPeople,
    testing::Values(PersonCase{"the whole man", 1.0, {100, 60, 250, 374}, 1},
                    // The network missed the face itself but sees the neck and
                    // shoulders (a face cut off at a collage's frame).
                    PersonCase{"only below the face", 1.0, {100, 300, 250, 134}, 1},
                    // A mask at the network's small size.
                    PersonCase{"whole man, small mask", 0.25, {100, 60, 250, 374}, 1},
                    PersonCase{"no person", 1.0, {0, 0, 0, 0}, 0},
                    PersonCase{"no person, small mask", 0.25, {0, 0, 0, 0}, 0},
                    // A person beside the face is not a person at it.
                    PersonCase{"someone else beside", 1.0, {330, 0, 104, 434}, 0}));

TEST(FaceSearch, WithoutAPersonMaskFacesStand) {
    // No mask (the segmentation network missing): nothing to test against.
    EXPECT_EQ(facesWithPeople(evaluationPhoto("portrait-man"), cv::Mat()).size(), 1u);
}

// A macaque in the collage of monkeys that both face detectors take for a
// face (the learned one scores it 0.92), and that the person segmentation
// does not see as a person (normalised, y up).
constexpr MonkeyFace kMacaque{"macaque", 0.257, 0.524};

TEST(FaceSearch, AnimalFacesWithoutAPersonAreDropped) {
    const cv::Mat monkeys = evaluationPhoto("monkeys");
    EXPECT_FALSE(anyFaceAt(vision::detectFaces(monkeys), kMacaque.x, kMacaque.y));
    // Found by the detectors themselves: only the person test drops it.
    EXPECT_TRUE(anyFaceAt(facesWithPeople(monkeys, cv::Mat()), kMacaque.x, kMacaque.y));
}

TEST(FaceSearch, WithoutThePersonNetworkTheFaceDetectorsDecide) {
    // The face models at hand, the person segmentation's missing.
    const auto folder = test::freshFolder("no-person-model");
    std::filesystem::create_directories(folder / "Models");
    for (const char* file : {"face_detection_front.onnx", "frontal_face_detector.dat"})
        std::filesystem::copy_file(std::filesystem::path(ORVANE_MODELS_DIR) / file,
                                   folder / "Models" / file);
    setenv("ORVANE_RESOURCES", folder.string().c_str(), 1);
    const auto monkeys = vision::detectFaces(evaluationPhoto("monkeys"));
    const auto turned = vision::detectFaces(evaluationPhoto("cameraman"));
    unsetenv("ORVANE_RESOURCES");
    EXPECT_TRUE(anyFaceAt(monkeys, kMacaque.x, kMacaque.y));
    EXPECT_EQ(turned.size(), 1u);
}

TEST(FaceSearch, SmallPeopleInALargeFrameKeepTheirFaces) {
    // The studio group's six people (faces of about 42 px) standing small in
    // a 1536-px frame, where the person segmentation reading the whole frame
    // at 256 px does not see them: a closer look around each face does.
    cv::Mat frame = evaluationPhoto("cat-cage");
    cv::resize(frame, frame, cv::Size(1536, 1024), 0, 0, cv::INTER_AREA);
    cv::Mat group;
    cv::resize(evaluationPhoto("studio-group"), group, cv::Size(), 0.8, 0.8, cv::INTER_AREA);
    group.copyTo(frame(cv::Rect(500, 500, group.cols, group.rows)));
    EXPECT_EQ(vision::detectFaces(frame).size(), 6u);
}

// A search focused on a small part of the picture reads less of it, and finds
// each face whose middle lies there as the whole search finds it, to the bit:
// the six faces of a group photo at its kept size and enlarged (the levels
// are then cut in strips, and the focus cuts the strips), and the turned face
// that only the learned detector sees.
TEST(FaceSearch, AFocusedSearchFindsTheFacesThereAsTheWholeSearchDoes) {
    cv::Mat enlarged;
    cv::resize(evaluationPhoto("studio-group"), enlarged, cv::Size(), 2.5, 2.5, cv::INTER_CUBIC);
    for (const cv::Mat& picture : {evaluationPhoto("studio-group"), enlarged, evaluationPhoto("cameraman")}) {
        auto search = [&](const cv::Rect& focus) {
            vision::FaceSearch faceSearch(picture, focus);
            for (int job = 0; job < faceSearch.jobCount(); ++job) faceSearch.run(job);
            return std::make_pair(faceSearch.faces(), faceSearch.jobCount());
        };
        const auto [whole, allJobs] = search(cv::Rect());
        ASSERT_FALSE(whole.empty());
        for (const vision::FaceObservation& face : whole) {
            const Rect& box = face.boundingBox;
            const cv::Point middle(int(box.midX() * picture.cols), int((1 - box.midY()) * picture.rows));
            const auto [focused, jobs] = search(cv::Rect(middle - cv::Point(2, 2), cv::Size(4, 4)));
            EXPECT_LT(jobs, allJobs);
            EXPECT_TRUE(std::any_of(focused.begin(), focused.end(), [&](const vision::FaceObservation& f) {
                return f.boundingBox == box && f.confidence == face.confidence;
            })) << "face at " << middle;
        }
    }
}

TEST(FaceSearch, TinyAndEmptyPicturesFindNothing) {
    for (const cv::Mat& picture : {cv::Mat(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(200, 150, 120)),
                                   cv::Mat(1, 900, CV_8UC3, cv::Scalar(200, 150, 120))})
        EXPECT_TRUE(vision::detectFaces(picture).empty());
}

} // namespace
