#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/image/ColorMath.h"
#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/platform/vision/VisionModels.h"
#include "KestoCore/render/RetouchRegions.h"

#include "AnalysisFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

using namespace kesto;

namespace {

// Fixtures decoded and analysed once per test run: the models load once and
// each photo is analysed once, however many tests read the result.
const cv::Mat& photo(const std::string& name) {
    // The concurrency test asks from several threads at once.
    static std::mutex lock;
    static std::map<std::string, cv::Mat> cache;
    std::lock_guard guard(lock);
    auto it = cache.find(name);
    if (it == cache.end()) {
        // A name without an extension is a photo of the analysis's
        // evaluation set kept in the repository.
        const std::filesystem::path file = name.find('.') == std::string::npos
                                               ? std::filesystem::path(ORVANE_EVAL_PHOTOS_DIR) / (name + ".jpg")
                                               : test::fixture(name);
        it = cache.emplace(name, test::decodeRgb8(file)).first;
    }
    return it->second;
}

// A photo of the analysis's evaluation set (kept in the repository, with its
// source and licence in bench/analysis-eval).
cv::Mat evaluationPhoto(const std::string& id) {
    return test::decodeRgb8(std::filesystem::path(ORVANE_EVAL_PHOTOS_DIR) / (id + ".jpg"));
}

const PhotoMasks& analysed(const std::string& name) {
    static std::map<std::string, PhotoMasks> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, MaskEngine::analyze(photo(name))).first;
    return it->second;
}

// The first column of a row at or above one half.
int mask50(const cv::Mat& mask, int row) {
    for (int x = 0; x < mask.cols; ++x)
        if (mask.at<unsigned char>(row, x) >= 128) return x;
    return mask.cols;
}

bool inside(const Point& p, const Rect& r) {
    return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY();
}

// The photo turned by `degrees` (counter-clockwise as seen) about its centre,
// cut to a middle part that holds no corner of the turned frame.
cv::Mat turned(const cv::Mat& rgb, double degrees) {
    cv::Mat out;
    const cv::Point2f centre(rgb.cols / 2.f, rgb.rows / 2.f);
    cv::warpAffine(rgb, out, cv::getRotationMatrix2D(centre, degrees, 1.0), rgb.size(), cv::INTER_LINEAR);
    const int mx = int(rgb.cols * 0.15), my = int(rgb.rows * 0.2);
    return out(cv::Rect(mx, my, rgb.cols - 2 * mx, rgb.rows - 2 * my)).clone();
}

} // namespace

TEST(MaskBoundingBox, ReadsEverySecondSampleAndFlipsRowsToYUp) {
    cv::Mat mask = cv::Mat::zeros(10, 20, CV_8UC1);
    EXPECT_FALSE(MaskEngine::maskBoundingBox(mask));
    EXPECT_FALSE(MaskEngine::maskBoundingBox(cv::Mat()));
    EXPECT_FALSE(MaskEngine::maskBoundingBox(cv::Mat::ones(4, 4, CV_8UC3)));

    mask.at<unsigned char>(3, 5) = 255; // odd row and column: never read
    EXPECT_FALSE(MaskEngine::maskBoundingBox(mask));

    // Rows 0...3 from the top, columns 4...10: the top of the picture.
    mask(cv::Rect(4, 0, 7, 4)).setTo(200);
    auto box = MaskEngine::maskBoundingBox(mask);
    ASSERT_TRUE(box.has_value());
    // Samples counted: columns 4...10 (even), rows 0 and 2.
    EXPECT_DOUBLE_EQ(box->x, 4.0 / 20);
    EXPECT_DOUBLE_EQ(box->width, 7.0 / 20);
    EXPECT_DOUBLE_EQ(box->y, 1 - 3.0 / 10);
    EXPECT_DOUBLE_EQ(box->height, 3.0 / 10);

    cv::Mat floats = cv::Mat::zeros(10, 20, CV_32FC1);
    floats.at<float>(8, 0) = 0.51f;
    floats.at<float>(8, 2) = 0.5f; // not above one half
    box = MaskEngine::maskBoundingBox(floats);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(*box, (Rect{0, 1 - 9.0 / 10, 1.0 / 20, 1.0 / 10}));
}

TEST(LandmarkPoints, MapsRegionIntoTheFaceBoxOrNothing) {
    const Rect face{0.2, 0.5, 0.4, 0.2};
    EXPECT_FALSE(MaskEngine::landmarkPoints(std::nullopt, face));
    EXPECT_FALSE(MaskEngine::landmarkPoints(vision::LandmarkRegion{{0, 0}, {1, 1}}, face));
    auto points = MaskEngine::landmarkPoints(vision::LandmarkRegion{{0, 0}, {1, 1}, {0.5, 0.25}}, face);
    ASSERT_TRUE(points.has_value());
    ASSERT_EQ(points->size(), 3u);
    EXPECT_EQ((*points)[0], (Point{0.2, 0.5}));
    EXPECT_NEAR((*points)[1].x, 0.6, 1e-12);
    EXPECT_NEAR((*points)[1].y, 0.7, 1e-12);
    EXPECT_NEAR((*points)[2].x, 0.4, 1e-12);
    EXPECT_NEAR((*points)[2].y, 0.55, 1e-12);
}

TEST(MaskFit, ScalesMaskOntoTargetAndKeepsTopAtTop) {
    // A 4 x 2 mask, white in its top row only.
    cv::Mat grey(2, 4, CV_8UC1, cv::Scalar(0));
    grey.row(0).setTo(255);
    const Image mask = Image::fromMat(grey);
    const Image fitted = MaskEngine::fit(mask, Rect{10, 20, 40, 20});
    ASSERT_FALSE(fitted.empty());
    EXPECT_EQ(fitted.extent(), (PixelRect{10, 20, 40, 20}));
    EXPECT_NEAR(fitted.at(0, 0)[0], 1.f, 1e-6);   // top row: y = 39
    EXPECT_NEAR(fitted.at(39, 19)[0], 0.f, 1e-6); // bottom row
    // Output row 9 samples mask row 0.45: linear between the two rows (the
    // sampler works in steps of 1/32).
    EXPECT_NEAR(fitted.at(20, 9)[0], 0.55f, 1.0 / 32);
    EXPECT_NEAR(fitted.at(20, 9)[3], 1.f, 1e-6);

    EXPECT_TRUE(MaskEngine::fit(Image(), Rect{0, 0, 10, 10}).empty());
    EXPECT_TRUE(MaskEngine::fit(mask, Rect{0, 0, 0, 10}).empty());
}

TEST(MaskEngineAnalyze, PortraitHasOneFaceWithFeaturesInsideAndNoSky) {
    const PhotoMasks& m = analysed("astronaut.png");
    ASSERT_EQ(m.faces.size(), 1u);
    const Rect& face = m.faces[0];
    // The face is in the upper half of the photo: y grows upwards.
    EXPECT_GT(face.midY(), 0.55);
    EXPECT_NEAR(face.midX(), 0.44, 0.08);
    ASSERT_EQ(m.eyes.size(), 2u);
    EXPECT_LT(Retouch::boundingRect(m.eyes[0]).midX(), Retouch::boundingRect(m.eyes[1]).midX());
    for (const Polygon& eye : m.eyes)
        for (const Point& p : eye) {
            EXPECT_TRUE(inside(p, face));
            EXPECT_GT(p.y, face.midY()); // eyes above the face's middle
        }
    ASSERT_GE(m.mouths.size(), 1u);
    for (const Polygon& mouth : m.mouths)
        for (const Point& p : mouth) {
            EXPECT_TRUE(inside(p, face));
            EXPECT_LT(p.y, face.midY());
        }
    EXPECT_EQ(m.humanCount, 1);
    EXPECT_TRUE(m.hasPeople());
    ASSERT_TRUE(m.subjectBox.has_value());
    EXPECT_TRUE(inside({face.midX(), face.midY()}, *m.subjectBox));
    EXPECT_LT(m.skyScore, 0.03);
    EXPECT_LT(m.outdoorScore, 0.3);
    EXPECT_FALSE(m.hasSky());
    EXPECT_FALSE(m.skyRegion.has_value());
    EXPECT_FALSE(m.depth.has_value());
    EXPECT_DOUBLE_EQ(m.depthFocus, 0.85);
}

// What a portrait's analysis keeps: the person mask, which is also its
// subject, in one byte a pixel (as a grey image it took sixteen, twice).
TEST(MaskEngineAnalyze, PortraitMasksTakeOneBytePerPixel) {
    const PhotoMasks& m = analysed("astronaut.png");
    ASSERT_TRUE(m.person);
    ASSERT_TRUE(m.subject);
    EXPECT_TRUE(m.person->isEightBit());
    EXPECT_FALSE(m.skyRegion);
    EXPECT_EQ(m.maskBytes(), size_t(photo("astronaut.png").total()));
}

TEST(MaskEngineAnalyze, UpsideDownPortraitMovesFaceToTheLowerHalf) {
    cv::Mat flipped;
    cv::flip(photo("astronaut.png"), flipped, 1); // mirror: eyes swap sides
    cv::Mat rotated;
    cv::rotate(photo("astronaut.png"), rotated, cv::ROTATE_180);
    const PhotoMasks mirrored = MaskEngine::analyze(flipped);
    ASSERT_EQ(mirrored.faces.size(), 1u);
    EXPECT_NEAR(mirrored.faces[0].midX(), 1 - analysed("astronaut.png").faces[0].midX(), 0.02);
    EXPECT_NEAR(mirrored.faces[0].midY(), analysed("astronaut.png").faces[0].midY(), 0.02);
    // Upside down the frontal detector finds nothing; the person mask and
    // subject still follow the picture.
    const PhotoMasks upsideDown = MaskEngine::analyze(rotated);
    EXPECT_TRUE(upsideDown.faces.empty());
    EXPECT_FALSE(upsideDown.person.has_value());
}

TEST(MaskEngineAnalyze, LandscapeHasLevelHorizon) {
    const PhotoMasks& m = analysed("EveningGlow_2560x1600.jpg");
    ASSERT_TRUE(m.horizonDegrees.has_value());
    EXPECT_NEAR(*m.horizonDegrees, 0.0, 0.75);
    EXPECT_TRUE(m.faces.empty());
    EXPECT_FALSE(m.person.has_value());
    EXPECT_EQ(m.humanCount, 0);
}

TEST(MaskEngineAnalyze, LandscapeHasSkyMaskAlongTheTop) {
    // A blue sky with clouds over hills.
    const PhotoMasks& m = analysed("sunset-hills");
    EXPECT_GE(m.skyScore, 0.03);
    EXPECT_TRUE(m.hasSky());
    ASSERT_TRUE(m.skyRegion.has_value());
    EXPECT_EQ(m.skyRegion->extent().x, 0);
    // Sky lies at the top: the mask's top row holds sky, its bottom row not.
    const Image sky = m.skyRegion->image();
    EXPECT_GT(cv::mean(sky.mat().row(0))[0], 0.3);
    EXPECT_LT(cv::mean(sky.mat().row(sky.height() - 1))[0], 0.05);
}

struct Tilt {
    const char* photo;
    double degrees;
};

class HorizonTilt : public ::testing::TestWithParam<Tilt> {};

TEST_P(HorizonTilt, FollowsTheTurnedPhotoWithinADegreeAndAHalf) {
    const Tilt t = GetParam();
    const cv::Mat& rgb = photo(t.photo);
    const auto level = vision::horizonAngle(rgb);
    ASSERT_TRUE(level.has_value());
    const auto tilted = vision::horizonAngle(turned(rgb, t.degrees));
    ASSERT_TRUE(tilted.has_value());
    EXPECT_NEAR(*tilted * 180 / 3.14159265358979323846, *level * 180 / 3.14159265358979323846 + t.degrees, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Photos, HorizonTilt,
                         ::testing::Values(Tilt{"EveningGlow_2560x1600.jpg", 3}, Tilt{"EveningGlow_2560x1600.jpg", -4},
                                           Tilt{"gowebp_source.jpg", 5}, Tilt{"gowebp_source.jpg", -2.5}),
                         [](const ::testing::TestParamInfo<Tilt>& info) {
                             std::string name = std::string(info.param.photo).substr(0, 6) + "_" +
                                                std::to_string(int(info.param.degrees * 10));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Synthetic 640 x 400 scenes under a smooth sky: where a horizon is, and
// level edges that are not one.
struct LevelEdges {
    const char* name;
    bool horizon;
    std::function<void(cv::Mat&)> draw;
};

class HorizonOrNot : public ::testing::TestWithParam<LevelEdges> {};

TEST_P(HorizonOrNot, OnlyALineOfLandOrWaterAcrossTheFrame) {
    cv::Mat rgb(400, 640, CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y) rgb.row(y).setTo(cv::Scalar(110 + y / 8, 160 + y / 8, 230));
    GetParam().draw(rgb);
    const auto angle = vision::horizonAngle(rgb);
    EXPECT_EQ(angle.has_value(), GetParam().horizon);
    if (angle) {
        EXPECT_NEAR(*angle, 0.0, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, HorizonOrNot,
    ::testing::Values(
        // Sea below a level horizon, a breakwater hiding its middle third.
        LevelEdges{"SeaBehindABreakwater", true,
                   [](cv::Mat& m) {
                       m.rowRange(220, 400).setTo(cv::Scalar(30, 60, 90));
                       cv::rectangle(m, cv::Rect(210, 170, 220, 230), cv::Scalar(50, 45, 40), cv::FILLED);
                   }},
        // Haze over dry grass: the sky fades into the land over twenty rows,
        // too softly for an edge, and two animals stand in front of the
        // middle of it, their outlines far sharper than the horizon.
        LevelEdges{"SoftHorizonBehindAnimals", true,
                   [](cv::Mat& m) {
                       const cv::Vec3d sky(176, 182, 194), grass(196, 178, 140);
                       for (int y = 0; y < m.rows; ++y) {
                           const double t = std::clamp((y - 250) / 20.0, 0.0, 1.0);
                           if (y >= 200) m.row(y).setTo(cv::Scalar(sky * (1 - t) + grass * t));
                           else m.row(y).setTo(cv::Scalar(sky));
                       }
                       cv::ellipse(m, cv::Point(220, 200), cv::Size(90, 70), 0, 0, 360, cv::Scalar(200, 150, 100), cv::FILLED);
                       cv::ellipse(m, cv::Point(420, 170), cv::Size(110, 90), 0, 0, 360, cv::Scalar(180, 130, 90), cv::FILLED);
                       for (int x : {160, 270, 350, 480})
                           cv::rectangle(m, cv::Rect(x, 230, 14, 90), cv::Scalar(170, 120, 80), cv::FILLED);
                   }},
        // A lighthouse's gallery: a long level bar with sky on both sides of
        // the frame, above and below it.
        LevelEdges{"GalleryAgainstTheSky", false,
                   [](cv::Mat& m) {
                       cv::rectangle(m, cv::Rect(70, 190, 500, 14), cv::Scalar(240, 240, 240), cv::FILLED);
                       cv::rectangle(m, cv::Rect(250, 204, 140, 196), cv::Scalar(150, 60, 40), cv::FILLED);
                   }},
        // A scanned print's dark seam along the top edge of the frame runs
        // straight across all of it, longer than any piece of the sea's
        // horizon, but it is the frame's border, not land.
        LevelEdges{"SeaUnderASeamAlongTheTopEdge", true,
                   [](cv::Mat& m) {
                       m.rowRange(0, 2).setTo(cv::Scalar(20, 20, 20));
                       m.rowRange(220, 400).setTo(cv::Scalar(30, 60, 90));
                       cv::rectangle(m, cv::Rect(210, 170, 220, 230), cv::Scalar(50, 45, 40), cv::FILLED);
                   }},
        LevelEdges{"SeamAlongTheTopEdgeAlone", false,
                   [](cv::Mat& m) { m.rowRange(0, 2).setTo(cv::Scalar(20, 20, 20)); }},
        // Level edges of many things at many heights (a stepped facade,
        // shelves, boats): parallel, far longer than the frame together,
        // but no two on one line.
        LevelEdges{"ParallelEdgesAtManyHeights", false, [](cv::Mat& m) {
                       for (int i = 0; i < 18; ++i)
                           cv::rectangle(m, cv::Rect(20 + (i % 6) * 100, 30 + i * 19, 80, 9), cv::Scalar(40, 40, 50),
                                         cv::FILLED);
                   }}),
    [](const ::testing::TestParamInfo<LevelEdges>& info) { return std::string(info.param.name); });

// Scenes for the horizon found without the sky (900 x 600): a smooth sky of
// `top` fading to `low` over textured land or sea of `ground`, the two
// meeting on a line tilted by `degrees` (counter-clockwise, rising to the
// right) through `middle` of the height at the middle column.
namespace {
constexpr double kDegree = 3.14159265358979323846 / 180;

cv::Mat skyOverGround(double degrees, double middle, cv::Vec3d top, cv::Vec3d low, cv::Vec3d ground, int seed = 5) {
    cv::RNG rng(seed);
    cv::Mat m(600, 900, CV_8UC3);
    const double slope = std::tan(degrees * kDegree);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const double line = middle * m.rows - (x - m.cols / 2.0) * slope;
            cv::Vec3d c;
            if (y < line) {
                const double t = std::clamp(y / line, 0.0, 1.0);
                c = top * (1 - t) + low * t;
            } else {
                c = ground + cv::Vec3d(1, 1, 1) * rng.gaussian(7);
            }
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                              cv::saturate_cast<uchar>(c[2]));
        }
    return m;
}

struct LevelScene {
    const char* name;
    std::optional<double> degrees; // the horizon to find, none where there is none
    std::function<cv::Mat()> draw;
};
void PrintTo(const LevelScene& scene, std::ostream* os) { *os << scene.name; }
} // namespace

class LevelLine : public ::testing::TestWithParam<LevelScene> {};

TEST_P(LevelLine, FindsTheOneLineAcrossTheFrameAtItsAngle) {
    const auto line = vision::levelLine(GetParam().draw());
    ASSERT_EQ(line.has_value(), GetParam().degrees.has_value());
    if (line) {
        EXPECT_NEAR(line->angle / kDegree, *GetParam().degrees, 0.2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, LevelLine,
    ::testing::Values(
        // Sea under a dusk sky tilted either way, and a pale hazy sky over a
        // grey sea with a boat in front of the horizon: skies the sky finder
        // misses.
        LevelScene{"DuskSeaTiltedUp", 2.5, [] { return skyOverGround(2.5, 0.55, {40, 50, 90}, {230, 130, 60}, {30, 35, 50}); }},
        LevelScene{"DuskSeaTiltedDown", -4.0,
                   [] { return skyOverGround(-4.0, 0.45, {40, 50, 90}, {230, 130, 60}, {30, 35, 50}); }},
        LevelScene{"HazySeaBehindABoat", 0.0,
                   [] {
                       cv::Mat m = skyOverGround(0.0, 0.5, {205, 208, 212}, {225, 226, 228}, {120, 128, 135});
                       cv::rectangle(m, cv::Rect(520, 250, 120, 80), cv::Scalar(50, 40, 35), cv::FILLED);
                       return m;
                   }},
        // Dark land under a dark sky. A line found at one exposure but lost a
        // third of a stop darker hangs on a threshold, not on the picture;
        // the same scene with a clear step between the two is found.
        LevelScene{"FaintLineInTheDark", std::nullopt,
                   [] { return skyOverGround(1.0, 0.5, {20, 20, 22}, {20, 20, 22}, {34, 34, 34}); }},
        LevelScene{"ClearLineInTheDark", 1.0,
                   [] { return skyOverGround(1.0, 0.5, {20, 20, 22}, {20, 20, 22}, {50, 50, 50}); }},
        // A house with a steep roof standing against the sky in the middle
        // of the frame: its edges are steep, and its eaves are level but
        // cross half the frame.
        LevelScene{"SteepRoofAgainstTheSky", std::nullopt,
                   [] {
                       cv::Mat m = skyOverGround(0.0, 0.93, {230, 160, 90}, {240, 200, 150}, {60, 90, 50});
                       const std::vector<cv::Point> roof{{225, 330}, {450, 200}, {675, 330}};
                       cv::fillPoly(m, std::vector<std::vector<cv::Point>>{roof}, cv::Scalar(90, 40, 30));
                       cv::rectangle(m, cv::Rect(250, 330, 400, 230), cv::Scalar(200, 190, 170), cv::FILLED);
                       cv::rectangle(m, cv::Rect(420, 430, 60, 130), cv::Scalar(70, 50, 40), cv::FILLED);
                       return m;
                   }},
        // A building's facade across the whole frame under the sky: its
        // roofline is level and crosses the frame, but rows of windows run
        // parallel to it below.
        LevelScene{"FacadeUnderTheSky", std::nullopt,
                   [] {
                       cv::Mat m = skyOverGround(0.0, 0.3, {230, 170, 110}, {240, 205, 160}, {170, 150, 130});
                       for (int row = 0; row < 5; ++row)
                           for (int column = 0; column < 10; ++column)
                               cv::rectangle(m, cv::Rect(15 + column * 90, 215 + row * 75, 66, 45),
                                             cv::Scalar(50, 60, 70), cv::FILLED);
                       return m;
                   }},
        // A level line across two thirds of the frame only: a pier's deck.
        LevelScene{"PierAcrossPartOfTheFrame", std::nullopt, [] {
                       cv::Mat m(600, 900, CV_8UC3);
                       for (int y = 0; y < m.rows; ++y) m.row(y).setTo(cv::Scalar(200 - y / 6, 200 - y / 8, 215));
                       cv::rectangle(m, cv::Rect(0, 330, 560, 40), cv::Scalar(80, 60, 40), cv::FILLED);
                       return m;
                   }}),
    [](const ::testing::TestParamInfo<LevelScene>& info) { return std::string(info.param.name); });

// A horizon under a sky that the sky finder does not take for sky (deep dusk
// blue over an orange glow) is still found, turned with the photo.
TEST(MaskEngineAnalyze, HorizonUnderADuskSkyWithoutItsMask) {
    for (const double degrees : {0.0, 3.0}) {
        SCOPED_TRACE(degrees);
        const PhotoMasks m = MaskEngine::analyze(skyOverGround(degrees, 0.6, {40, 50, 90}, {230, 130, 60}, {30, 35, 50}));
        ASSERT_TRUE(m.horizonDegrees.has_value());
        EXPECT_NEAR(*m.horizonDegrees, degrees, 0.3);
    }
}

// A sea under a blue sky: the sky ends at the horizon, also where the sea is
// of the sky's own blues and the sky finder's region runs on over it to the
// bottom of the frame; the line is found all the same, and the sky mask
// holds nothing of the sea.
TEST(MaskEngineAnalyze, SkyMaskEndsAtTheHorizon) {
    const std::vector<std::pair<const char*, cv::Mat>> scenes{
        {"DarkerSea", skyOverGround(1.0, 0.55, {60, 120, 215}, {150, 190, 235}, {70, 120, 170})},
        {"SeaOfTheSkysBlues", skyOverGround(1.0, 0.55, {60, 120, 215}, {150, 190, 235}, {90, 160, 205})},
    };
    for (const auto& [name, picture] : scenes) {
        SCOPED_TRACE(name);
        const PhotoMasks m = MaskEngine::analyze(picture);
        ASSERT_TRUE(m.horizonDegrees.has_value());
        ASSERT_TRUE(m.skyRegion.has_value());
        const MaskPlane& sky = *m.skyRegion;
        // Where the line crosses the middle column, as the line searches
        // report it; a few rows below it the mask holds no sky.
        auto line = vision::levelLine(picture);
        if (!line) line = vision::horizonLine(picture);
        ASSERT_TRUE(line.has_value());
        EXPECT_NEAR(line->angle / kDegree, *m.horizonDegrees, 0.05);
        int below = 0;
        for (int x = 0; x < sky.width(); ++x) {
            const double y = line->middle * sky.height() - (x + 0.5 - sky.width() / 2.0) * std::tan(line->angle);
            for (int r = int(std::ceil(y + 0.03 * sky.height())); r < sky.height(); ++r) below += sky.at(x, r) > 0.5f;
        }
        EXPECT_EQ(below, 0);
    }
}

// Sky alone: a dark band of cloud with a straight lower edge across most of
// the frame, and pale sky below it and beyond its end down to the bottom
// edge. The sky region runs round the cloud to the bottom, as over a sea of
// the sky's blues, but nothing lies below the edge but smooth sky.
TEST(MaskEngineAnalyze, CloudEdgeOverSkyDownToTheBottomIsNoHorizon) {
    cv::Mat m = skyOverGround(0.5, 0.5, {90, 140, 220}, {150, 185, 235}, {170, 200, 240});
    cv::RNG rng(9);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const double edge = 0.5 * m.rows - (x - m.cols / 2.0) * std::tan(0.5 * kDegree);
            if (x < 0.85 * m.cols && y < edge && y > edge - 90 - 25 * std::sin(x / 41.0)) {
                const int v = 70 + int(rng.gaussian(6));
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(v), uchar(v + 5), uchar(v + 15));
            } else if (y >= edge) {
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(170 + y / 40), uchar(200 + y / 60), 240);
            }
        }
    EXPECT_FALSE(MaskEngine::analyze(m).horizonDegrees.has_value());
}

// A level storm over fields: a dark cloud whose straight lower edge falls
// 5 degrees to the right lies over a glowing sky that runs down to a level
// land line, which trees break into pieces. The cloud's edge is the longest
// straight edge in the picture, but sky lies on both sides of it.
TEST(MaskEngineAnalyze, CloudEdgeOverALevelStormIsNoHorizon) {
    cv::RNG rng(3);
    cv::Mat storm(400, 640, CV_8UC3);
    const double fall = std::tan(5 * 3.14159265358979323846 / 180);
    for (int y = 0; y < storm.rows; ++y)
        for (int x = 0; x < storm.cols; ++x) {
            const double cloudTop = 70 + 25 * std::sin(x / 37.0) + 15 * std::sin(x / 13.0), cloudBottom = 150 + x * fall;
            int land = 300;
            for (const auto& [cx, r] : {std::pair{80, 22}, {250, 30}, {420, 18}, {600, 26}})
                if (std::abs(x - cx) < r) land = std::min(land, 300 - int((r - std::abs(x - cx)) * 1.6));
            cv::Vec3b& p = storm.at<cv::Vec3b>(y, x);
            if (y >= land) {
                const int g = rng.uniform(0, 15);
                p = cv::Vec3b(uchar(28 + g), uchar(34 + g), uchar(22 + g));
            } else if (x < 560 && y >= cloudTop && y < cloudBottom) {
                const int v = 55 + int(10 * std::sin(x / 9.0 + y / 7.0));
                p = cv::Vec3b(uchar(v), uchar(v - 5), uchar(v + 5));
            } else if (y >= cloudBottom) {
                p = cv::Vec3b(235, 170, 95);
            } else {
                p = cv::Vec3b(uchar(110 + y / 8), uchar(160 + y / 8), 230);
            }
        }
    const PhotoMasks m = MaskEngine::analyze(storm);
    EXPECT_TRUE(m.hasSky());
    if (m.horizonDegrees) {
        EXPECT_NEAR(*m.horizonDegrees, 0.0, 1.5);
    }
}

// Dogs at a window: the edges of the planks of a pale wall are long level
// lines, and the pale siding and a curtain above them read as sky over part
// of the frame. A plank is no horizon.
TEST(MaskEngineAnalyze, NoHorizonAlongAPlankOfAPaleWall) {
    const PhotoMasks m = MaskEngine::analyze(evaluationPhoto("dogs-window"));
    EXPECT_FALSE(m.horizonDegrees.has_value());
}

// A house in the snow under trees and a patch of blue sky: the edge of its
// roof, tilted by nearly 8 degrees in perspective, has open sky over it all
// along and the sky comes down to it, yet the photo is level. The photo's
// licence keeps it out of the repository: the evaluation's run script
// fetches it from its package.
TEST(MaskEngineAnalyze, NoHorizonAlongASteepRoofUnderOpenSky) {
    const auto file = std::filesystem::path(ORVANE_EVAL_FETCHED_DIR) / "snow-house.jpg";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "not fetched (bench/analysis-eval/run): " << file;
    const PhotoMasks m = MaskEngine::analyze(test::decodeRgb8(file));
    EXPECT_FALSE(m.horizonDegrees.has_value());
}

// A line found in the picture against the sky finder's raster (1 = sky):
// open sky above it coming down to it across the frame, and none below.
struct SkyAndLine {
    const char* name;
    bool agrees;
    double degrees, middle; // the line: its angle and its height at the middle, from the top
    std::function<void(cv::Mat&)> draw;
};

class HorizonAgainstSky : public ::testing::TestWithParam<SkyAndLine> {};

namespace {
// Sky above a line of that angle (counter-clockwise positive) and height at
// the middle, down to two rows above it.
void skyDownTo(cv::Mat& m, double degrees, double middle) {
    const double slope = -std::tan(degrees * 3.14159265358979323846 / 180);
    for (int x = 0; x < m.cols; ++x) {
        const int y = int(middle * m.rows + (x + 0.5 - m.cols / 2.0) * slope) - 2;
        if (y > 0) m(cv::Rect(x, 0, 1, std::min(y, m.rows))).setTo(1);
    }
}
} // namespace

TEST_P(HorizonAgainstSky, OnlyWhereSkyEndsOnTheLine) {
    cv::Mat sky(240, 384, CV_8UC1, cv::Scalar(0));
    GetParam().draw(sky);
    const vision::HorizonLine line{GetParam().degrees * 3.14159265358979323846 / 180, GetParam().middle};
    EXPECT_EQ(vision::horizonAgreesWithSky(line, sky), GetParam().agrees);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, HorizonAgainstSky,
    ::testing::Values(
        // Sky down to a level horizon, a ship standing in the middle of it.
        SkyAndLine{"SkyEndingOnTheLine", true, 0, 0.5,
                   [](cv::Mat& m) {
                       m.rowRange(0, 118).setTo(1);
                       cv::rectangle(m, cv::Rect(150, 80, 60, 40), cv::Scalar(0), cv::FILLED);
                   }},
        // The same sky under a line through the middle of it: a cloud's edge.
        SkyAndLine{"SkyOnBothSides", false, -5, 0.3, [](cv::Mat& m) { m.rowRange(0, 118).setTo(1); }},
        // Sky in one corner only: a ceiling or a shelf across a room.
        SkyAndLine{"SkyInACorner", false, 0, 0.5,
                   [](cv::Mat& m) { cv::rectangle(m, cv::Rect(0, 0, 100, 115), cv::Scalar(1), cv::FILLED); }},
        // A strip of sky along the top, far above the line: a level edge
        // low in the picture with no open sky above it.
        SkyAndLine{"SkyFarAboveTheLine", false, 0, 0.8, [](cv::Mat& m) { m.rowRange(0, 30).setTo(1); }},
        // Hills between the sky and a far shore: a thin band of land above
        // the line, with much more below it.
        SkyAndLine{"FarShoreBelowHills", true, 0, 0.4, [](cv::Mat& m) { m.rowRange(0, 72).setTo(1); }},
        // A road's marking low in the frame, with as much land between it
        // and the sky as below it.
        SkyAndLine{"LandAsDeepAboveAsBelow", false, 0, 0.84, [](cv::Mat& m) { m.rowRange(0, 170).setTo(1); }},
        // Sky above a fifth of the frame fails: a pale wall or a curtain
        // taken for sky beside a window's frame.
        SkyAndLine{"SkyOverPartOfTheFrame", false, 0, 0.5,
                   [](cv::Mat& m) { cv::rectangle(m, cv::Rect(0, 0, 307, 118), cv::Scalar(1), cv::FILLED); }},
        // Sky ending on a tilted line: a crooked camera's horizon is borne
        // out up to a few degrees, a roof's edge in perspective is not.
        SkyAndLine{"SkyEndingOnATiltedLine", true, -4, 0.5, [](cv::Mat& m) { skyDownTo(m, -4, 0.5); }},
        SkyAndLine{"SkyEndingOnASteepLine", false, 7.7, 0.5, [](cv::Mat& m) { skyDownTo(m, 7.7, 0.5); }},
        SkyAndLine{"NoSky", false, 0, 0.5, [](cv::Mat&) {}}),
    [](const ::testing::TestParamInfo<SkyAndLine>& info) { return std::string(info.param.name); });

// Open sky down to a level line, as above, with what the picture shows along
// it: where the step leaves the line in places, only a calm band below it
// (distant land, water) makes it a horizon rather than a field's far edge.
TEST(HorizonAgainstSky, OnlyWhereThePicturesStepFollowsTheLine) {
    cv::Mat sky(240, 384, CV_8UC1, cv::Scalar(0));
    sky.rowRange(0, 118).setTo(1);
    struct Along {
        double straight, calmBelow;
        bool agrees;
    };
    for (const Along& a : {Along{1.0, 2.0, true}, Along{0.9, 1.5, true}, Along{0.75, 0.6, true},
                           Along{0.75, 1.1, false}, Along{0.5, 0.5, false}, Along{0.0, 0.5, false}}) {
        SCOPED_TRACE(testing::Message() << a.straight << " " << a.calmBelow);
        const vision::HorizonLine line{0, 0.5, a.straight, a.calmBelow};
        EXPECT_EQ(vision::horizonAgreesWithSky(line, sky), a.agrees);
    }
}

// The same question asked of a picture: sky over land, the sky mask exactly
// the sky. Where the two meet on a straight line it is a horizon; where the
// land's top steps up and down (a treeline, hedges in a field), level edges
// on its tops make lines that the mask bears out just as well, but along
// them the step across the line lies elsewhere in half the columns or more.
struct Skyline {
    const char* name;
    bool horizon;
    int step;  // how far the land's top steps up and down, in rows
    int width; // how wide each step is, in columns
};

class HorizonAlongTheSkyline : public ::testing::TestWithParam<Skyline> {};

TEST_P(HorizonAlongTheSkyline, OnlyWhereTheLandEndsOnOneLine) {
    cv::Mat rgb(400, 640, CV_8UC3, cv::Scalar(60, 90, 50));
    cv::Mat sky(400, 640, CV_8UC1, cv::Scalar(0));
    for (int x = 0; x < rgb.cols; ++x) {
        const int top = 200 + ((x / GetParam().width) % 2 ? GetParam().step : -GetParam().step);
        rgb(cv::Rect(x, 0, 1, top)).setTo(cv::Scalar(150, 190, 235));
        sky(cv::Rect(x, 0, 1, top)).setTo(1);
    }
    const auto line = vision::horizonLine(rgb, sky);
    EXPECT_EQ(line.has_value(), GetParam().horizon);
    if (line && GetParam().horizon) {
        EXPECT_NEAR(line->angle, 0, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, HorizonAlongTheSkyline,
                         ::testing::Values(Skyline{"Straight", true, 0, 640}, Skyline{"SmallSteps", true, 1, 40},
                                           Skyline{"Stepped", false, 12, 64}, Skyline{"Jagged", false, 9, 90}),
                         [](const ::testing::TestParamInfo<Skyline>& info) { return std::string(info.param.name); });

// Sky is claimed only where the mask shows it: the scene score reads a
// broader region than the mask, and a colour checker photographed on a table
// gave it two blurred pale patches along the top edge.
struct SkyClaim {
    const char* fixture;
    bool sky;
};

class SkyOnlyWithItsMask : public ::testing::TestWithParam<SkyClaim> {};

TEST_P(SkyOnlyWithItsMask, HasSkyExactlyWhenTheMaskHoldsIt) {
    const PhotoMasks& m = analysed(GetParam().fixture);
    EXPECT_EQ(m.hasSky(), GetParam().sky);
    EXPECT_EQ(m.skyRegion.has_value(), GetParam().sky);
    if (!GetParam().sky) {
        EXPECT_LT(m.skyScore, 0.03);
        EXPECT_LT(m.outdoorScore, 0.3);
        EXPECT_FALSE(m.horizonDegrees.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, SkyOnlyWithItsMask,
                         ::testing::Values(SkyClaim{"canon_eos_550d_magiclantern.dng", false},
                                           SkyClaim{"alpine-lake", true}),
                         [](const ::testing::TestParamInfo<SkyClaim>& info) {
                             return std::string(info.param.fixture).substr(0, 5);
                         });

// The strip says "sky" and offers a sky mask exactly when a sky mask does
// something: analysed as the application analyses a photo, a sky layer of
// exposure -3 darkens a meaningful part of the frame (3 % or more, by a
// third of a stop or more) if and only if the analysis claims sky. The dusk
// sample and a night sky have a sky region whose colours the mask leaves
// out.
class ClaimedSky : public ::testing::TestWithParam<const char*> {};

TEST_P(ClaimedSky, IsWhatASkyMaskChanges) {
    const std::string name = GetParam();
    const std::filesystem::path file = name.find('.') != std::string::npos
                                           ? test::fixture(name)
                                           : std::filesystem::path(ORVANE_EVAL_PHOTOS_DIR) / (name + ".jpg");
    Renderer renderer;
    const auto bitmap = Exporter::analysisImage(file, renderer, MaskEngine::maxAnalysisSide);
    ASSERT_TRUE(bitmap.has_value());
    const PhotoMasks masks = MaskEngine::analyze(*bitmap);
    const auto source = std::make_shared<SourceImage>(file);
    EditRecipe darkened;
    MaskLayer sky(MaskKind::sky);
    sky.exposure = -3;
    sky.saturation = 0;
    sky.richness = 0;
    darkened.masks = {sky};
    const Image plain = renderer.process(EditRecipe(), source, &masks, 33);
    const Image dark = renderer.process(darkened, source, &masks, 33);
    ASSERT_EQ(plain.mat().size(), dark.mat().size());
    long changed = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const cv::Vec4f a = plain.mat().at<cv::Vec4f>(y, x), b = dark.mat().at<cv::Vec4f>(y, x);
            const double before = a[0] + a[1] + a[2], after = b[0] + b[1] + b[2];
            changed += before > 0.003 && after <= before * std::pow(2.0, -1.0 / 3);
        }
    const double share = double(changed) / double(plain.mat().total());
    EXPECT_EQ(masks.hasSky(), share >= 0.03) << "darkened share " << share;
}

INSTANTIATE_TEST_SUITE_P(Photos, ClaimedSky,
                         ::testing::Values("gowebp_source.jpg", "alpine-lake", "sunset-hills", "arch-night",
                                           "wine-room", "astronaut.png"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(SkyShown, ARegionAlongTheTopOfSomeSize) {
    cv::Mat region(240, 384, CV_8UC1, cv::Scalar(0));
    EXPECT_FALSE(MaskEngine::skyShown(region));
    EXPECT_FALSE(MaskEngine::skyShown(cv::Mat()));
    // Two small patches at the top edge.
    cv::rectangle(region, cv::Rect(20, 0, 40, 12), cv::Scalar(1), cv::FILLED);
    cv::rectangle(region, cv::Rect(300, 0, 40, 12), cv::Scalar(1), cv::FILLED);
    EXPECT_FALSE(MaskEngine::skyShown(region));
    // A sky across the top third.
    region.rowRange(0, 80).setTo(1);
    EXPECT_TRUE(MaskEngine::skyShown(region));
    // The same area as a pale band low in the frame touches no top row.
    region.setTo(0);
    region.rowRange(150, 230).setTo(1);
    EXPECT_FALSE(MaskEngine::skyShown(region));
}

// A photographer's small changes (a slight turn, a mirror, a tenth cut off
// one corner, a third of a stop either way) show the same scene: the sky and
// horizon decisions, and the horizon's angle with the change undone, stay.
TEST(MaskEngineAnalyze, SmallChangesOfThePhotoKeepTheSkyAndHorizonDecisions) {
    cv::RNG rng(7);
    // Open sky over a sea and a textured shore, the horizon level at 45 %.
    cv::Mat coast(600, 900, CV_8UC3);
    for (int y = 0; y < coast.rows; ++y)
        for (int x = 0; x < coast.cols; ++x) {
            cv::Vec3b& p = coast.at<cv::Vec3b>(y, x);
            if (y < 270)
                p = cv::Vec3b(uchar(90 + y / 5), uchar(150 + y / 6), 235);
            else if (y < 420)
                p = cv::Vec3b(uchar(30 + rng.uniform(0, 12)), uchar(70 + rng.uniform(0, 12)), uchar(110 + rng.uniform(0, 12)));
            else
                p = cv::Vec3b(uchar(120 + rng.uniform(0, 40)), uchar(105 + rng.uniform(0, 40)), uchar(70 + rng.uniform(0, 30)));
        }
    // A warm painted wall with a framed picture above a wooden table.
    cv::Mat room(600, 900, CV_8UC3, cv::Scalar(214, 200, 176));
    cv::rectangle(room, cv::Rect(330, 90, 240, 170), cv::Scalar(70, 50, 40), cv::FILLED);
    cv::rectangle(room, cv::Rect(345, 105, 210, 140), cv::Scalar(90, 130, 160), cv::FILLED);
    cv::rectangle(room, cv::Rect(0, 400, 900, 200), cv::Scalar(120, 80, 50), cv::FILLED);
    for (int y = 400; y < 600; y += 9) cv::line(room, {0, y}, {899, y + 3}, cv::Scalar(100, 66, 40), 2);

    // Turned about the centre and cut to the largest upright rectangle of the
    // same shape inside, as a straightening crop does.
    auto straightened = [](const cv::Mat& rgb, double degrees) {
        const double t = std::fabs(degrees) * 3.14159265358979323846 / 180, w = rgb.cols, h = rgb.rows;
        const double s = std::min(w / (w * std::cos(t) + h * std::sin(t)), h / (w * std::sin(t) + h * std::cos(t)));
        cv::Mat out;
        cv::warpAffine(rgb, out, cv::getRotationMatrix2D(cv::Point2f(float(w / 2), float(h / 2)), degrees, 1.0),
                       rgb.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
        const int cw = int(w * s), ch = int(h * s);
        return out(cv::Rect((rgb.cols - cw) / 2, (rgb.rows - ch) / 2, cw, ch)).clone();
    };
    auto exposed = [](const cv::Mat& rgb, double ev) {
        cv::Mat table(1, 256, CV_8U);
        for (int i = 0; i < 256; ++i)
            table.at<uchar>(i) = cv::saturate_cast<uchar>(
                255 * linearToSrgb(std::min(1.0, srgbToLinear(i / 255.0) * std::pow(2.0, ev))) + 0.5);
        cv::Mat out;
        cv::LUT(rgb, table, out);
        return out;
    };
    struct Change {
        const char* name;
        double turn; // added to the horizon's angle
        bool mirrored;
        std::function<cv::Mat(const cv::Mat&)> apply;
    };
    const Change changes[] = {
        {"turned +3", 3, false, [&](const cv::Mat& m) { return straightened(m, 3); }},
        {"turned -3", -3, false, [&](const cv::Mat& m) { return straightened(m, -3); }},
        {"mirrored", 0, true, [](const cv::Mat& m) { cv::Mat o; cv::flip(m, o, 1); return o; }},
        {"top-left tenth cut", 0, false, [](const cv::Mat& m) { return m(cv::Rect(m.cols / 10, m.rows / 10, m.cols - m.cols / 10, m.rows - m.rows / 10)).clone(); }},
        {"bottom-right tenth cut", 0, false, [](const cv::Mat& m) { return m(cv::Rect(0, 0, m.cols - m.cols / 10, m.rows - m.rows / 10)).clone(); }},
        {"+0.3 EV", 0, false, [&](const cv::Mat& m) { return exposed(m, 0.3); }},
        {"-0.3 EV", 0, false, [&](const cv::Mat& m) { return exposed(m, -0.3); }},
    };
    struct Scene {
        const char* name;
        const cv::Mat* rgb;
        bool sky;
    };
    for (const Scene& scene : {Scene{"coast", &coast, true}, Scene{"room", &room, false}}) {
        const PhotoMasks plain = MaskEngine::analyze(*scene.rgb);
        ASSERT_EQ(plain.hasSky(), scene.sky) << scene.name;
        ASSERT_EQ(plain.horizonDegrees.has_value(), scene.sky) << scene.name;
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(scene.name) + ", " + change.name);
            const PhotoMasks m = MaskEngine::analyze(change.apply(*scene.rgb));
            EXPECT_EQ(m.hasSky(), scene.sky);
            ASSERT_EQ(m.horizonDegrees.has_value(), scene.sky);
            if (!m.horizonDegrees) continue;
            const double undone = (change.mirrored ? -*m.horizonDegrees : *m.horizonDegrees) - change.turn;
            EXPECT_NEAR(undone, *plain.horizonDegrees, 0.5);
        }
    }
}

TEST(MaskEngineAnalyze, FlowerOnDarkGroundIsTheSubject) {
    const PhotoMasks& m = analysed("flower.jpg");
    ASSERT_TRUE(m.subjectBox.has_value());
    ASSERT_TRUE(m.subject.has_value());
    const Rect& box = *m.subjectBox;
    // The dahlia fills about x 0.27...0.70 and y 0.17...0.80 (y up).
    EXPECT_TRUE(inside({0.48, 0.5}, box));
    EXPECT_NEAR(box.minX(), 0.27, 0.06);
    EXPECT_NEAR(box.maxX(), 0.70, 0.06);
    EXPECT_GT(box.maxY(), 0.72);
    EXPECT_LT(box.maxY(), 0.9);
    EXPECT_EQ(m.subject->width(), photo("flower.jpg").cols);
    EXPECT_EQ(m.subject->height(), photo("flower.jpg").rows);
    EXPECT_TRUE(m.faces.empty());
    EXPECT_FALSE(m.hasPeople());
    EXPECT_LT(m.skyScore, 0.03);
}

TEST(MaskEngineAnalyze, UnusableInputGivesWhatCanBeFound) {
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat sixteen;
    photo("flower.jpg").convertTo(sixteen, CV_16UC3, 257);
    cv::Mat rgba;
    cv::cvtColor(photo("flower.jpg"), rgba, cv::COLOR_RGB2RGBA);
    const cv::Mat inputs[] = {cv::Mat(), cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(9)),
                              cv::Mat(5, 7, CV_8UC4, cv::Scalar::all(200)),
                              cv::Mat(600, 800, CV_8UC3, cv::Scalar(128, 128, 128)), noise,
                              cv::Mat(30, 30, CV_8UC2, cv::Scalar::all(1))};
    for (const cv::Mat& input : inputs) {
        const PhotoMasks m = MaskEngine::analyze(input);
        EXPECT_TRUE(m.faces.empty());
        EXPECT_FALSE(m.subject.has_value());
        EXPECT_FALSE(m.person.has_value());
        EXPECT_FALSE(m.horizonDegrees.has_value());
        EXPECT_DOUBLE_EQ(m.depthFocus, 0.85);
    }
    // Other bitmap forms of the same photo give the same subject.
    const auto fromSixteen = MaskEngine::analyze(sixteen).subjectBox;
    const auto fromRgba = MaskEngine::analyze(rgba).subjectBox;
    ASSERT_TRUE(fromSixteen && fromRgba);
    EXPECT_NEAR(fromSixteen->midX(), analysed("flower.jpg").subjectBox->midX(), 0.02);
    EXPECT_NEAR(fromRgba->midX(), analysed("flower.jpg").subjectBox->midX(), 0.02);
}

TEST(MaskEngineAnalyze, MissingSegmentationModelStillFindsTheFace) {
    const std::string empty = test::freshFolder("no-models").string();
    setenv("ORVANE_RESOURCES", empty.c_str(), 1);
    const PhotoMasks m = MaskEngine::analyze(photo("astronaut.png"));
    unsetenv("ORVANE_RESOURCES");
    EXPECT_EQ(m.faces.size(), 1u);
    EXPECT_EQ(m.eyes.size(), 2u);
    EXPECT_FALSE(m.person.has_value());
    EXPECT_EQ(m.humanCount, 1);
}

TEST(MaskEngineAnalyze, ConcurrentAnalysesAgree) {
    auto one = std::async(std::launch::async, [] { return MaskEngine::analyze(photo("astronaut.png")); });
    auto two = std::async(std::launch::async, [] { return MaskEngine::analyze(photo("astronaut.png")); });
    const PhotoMasks a = one.get(), b = two.get();
    ASSERT_EQ(a.faces.size(), b.faces.size());
    ASSERT_EQ(a.faces.size(), 1u);
    EXPECT_EQ(a.faces[0], b.faces[0]);
    EXPECT_EQ(a.eyes, b.eyes);
    EXPECT_EQ(a.subjectBox, b.subjectBox);
    // The salient-object search uses random clustering: seeded, it gives the
    // same subject on whichever thread it runs.
    auto three = std::async(std::launch::async, [] { return MaskEngine::analyze(photo("flower.jpg")); });
    const PhotoMasks c = MaskEngine::analyze(photo("flower.jpg")), d = three.get();
    ASSERT_TRUE(c.subjectBox.has_value());
    EXPECT_EQ(c.subjectBox, d.subjectBox);
    EXPECT_EQ(c.subjectBox, analysed("flower.jpg").subjectBox);
}

TEST(MaskEngineFaceFeatures, EyesAndMouthsFaceByFaceWithTeethAfterTheirLips) {
    // A 384-pixel mouth close-up: lips band with white teeth inside.
    cv::Mat picture(384, 384, CV_8UC3, cv::Scalar(224, 172, 140));
    cv::rectangle(picture, cv::Rect(132, 170, 121, 61), cv::Scalar(180, 60, 70), cv::FILLED);
    cv::rectangle(picture, cv::Rect(150, 188, 84, 25), cv::Scalar(235, 235, 225), cv::FILLED);
    auto corners = [](double x0, double y0, double x1, double y1) { // pixel box, rows from the top
        return vision::LandmarkRegion{{x0 / 384, 1 - y1 / 384}, {x1 / 384, 1 - y1 / 384},
                                      {x1 / 384, 1 - y0 / 384}, {x0 / 384, 1 - y0 / 384}};
    };
    vision::FaceObservation full;
    full.boundingBox = {0, 0, 1, 1};
    full.leftEye = vision::LandmarkRegion{{0.2, 0.8}, {0.3, 0.8}, {0.25, 0.85}};
    full.rightEye = vision::LandmarkRegion{{0.7, 0.8}, {0.8, 0.8}, {0.75, 0.85}};
    full.innerLips = corners(145, 183, 241, 218);
    full.outerLips = corners(132, 170, 253, 231);
    vision::FaceObservation twoPointLips = full;
    twoPointLips.innerLips = vision::LandmarkRegion{{0.4, 0.5}, {0.6, 0.5}};
    vision::FaceObservation noOuterLips = full;
    noOuterLips.outerLips.reset();

    PhotoMasks masks;
    MaskEngine::addFaceFeatures(picture, {full, full, twoPointLips, noOuterLips}, masks);
    ASSERT_EQ(masks.eyes.size(), 8u); // left, right for each of the four faces
    EXPECT_LT(masks.eyes[0][0].x, masks.eyes[1][0].x);
    // inner + teeth, inner + teeth, nothing, inner only
    ASSERT_EQ(masks.mouths.size(), 5u);
    EXPECT_EQ(masks.mouths[0], *full.innerLips);
    EXPECT_EQ(masks.mouths[2], *full.innerLips);
    EXPECT_EQ(masks.mouths[4], *full.innerLips);
    const Rect teeth = Retouch::boundingRect(masks.mouths[1]);
    EXPECT_NEAR(teeth.minX() * 384, 149.0, 0.01);
    EXPECT_NEAR(teeth.maxX() * 384, 235.0, 0.01);
    EXPECT_EQ(masks.mouths[1], masks.mouths[3]);
}

TEST(MaskEngineAnalyze, EyesAndMouthsOnlyInsideFoundFaces) {
    // Lips around a white band with no face: a mouth shape on a cup rim or a
    // desk gives no mouth.
    cv::Mat lips(200, 320, CV_8UC3, cv::Scalar(90, 110, 90));
    cv::rectangle(lips, cv::Rect(80, 90, 161, 21), cv::Scalar(235, 235, 225), cv::FILLED);
    cv::rectangle(lips, cv::Rect(80, 78, 161, 12), cv::Scalar(190, 40, 60), cv::FILLED);
    cv::rectangle(lips, cv::Rect(80, 111, 161, 12), cv::Scalar(190, 40, 60), cv::FILLED);
    const PhotoMasks none = MaskEngine::analyze(lips);
    EXPECT_TRUE(none.faces.empty());
    EXPECT_TRUE(none.mouths.empty());
    EXPECT_TRUE(none.eyes.empty());

    // Six people of about 55 px faces in a 640-px group photo: every face is
    // found and every outline sits in one.
    const PhotoMasks group = MaskEngine::analyze(evaluationPhoto("studio-group"));
    EXPECT_EQ(group.faces.size(), 6u);
    EXPECT_GE(group.mouths.size(), 5u);
    for (const auto* outlines : {&group.eyes, &group.mouths})
        for (const Polygon& outline : *outlines) {
            const Rect box = Retouch::boundingRect(outline);
            EXPECT_TRUE(std::any_of(group.faces.begin(), group.faces.end(),
                                    [&](const Rect& f) { return inside({box.midX(), box.midY()}, f); }));
        }
}

double skyScoreOf(const cv::Mat& rgb) {
    for (const auto& c : vision::classifyScene(rgb, cv::Mat(), {}))
        if (c.identifier == "sky") return c.confidence;
    return 0;
}

TEST(SkyScore, RippledSeaIsNotSkyButAClearSkyIs) {
    // A clear sky brightening towards the horizon, and a sea filling the
    // frame in the same blue: calm far away, with ripples across the frame
    // that grow towards the camera.
    cv::Mat sky(400, 640, CV_8UC3), sea(400, 640, CV_8UC3);
    for (int y = 0; y < 400; ++y) {
        sky.row(y).setTo(cv::Scalar(60 + y / 5, 120 + y / 6, 220));
        for (int x = 0; x < 640; ++x) {
            const double wave = (4 + y / 10.0) * std::sin(y / 2.5 + 0.6 * std::sin(x / 37.0));
            sea.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(60 + wave), cv::saturate_cast<uchar>(120 + wave),
                                                cv::saturate_cast<uchar>(210 + wave));
        }
    }
    EXPECT_GE(skyScoreOf(sky), 0.3);
    EXPECT_LT(skyScoreOf(sea), 0.03);
}

TEST(SkyScore, DeepBlueSkyAboveBrightSandIsSky) {
    // A clear, deep blue sky is darker than the sunlit beach below it.
    cv::Mat photo(400, 640, CV_8UC3);
    for (int y = 0; y < 400; ++y)
        photo.row(y).setTo(y < 220 ? cv::Scalar(20 + y / 8, 60 + y / 6, 150 + y / 6) : cv::Scalar(240, 228, 200));
    EXPECT_GE(skyScoreOf(photo), 0.3);
}

TEST(SkyScore, BlurredGrassAboveARoadIsNotAGlow) {
    // A racer panned against a verge of grass blurred to a smooth yellow
    // green, brighter than the grey road below it.
    cv::Mat photo(400, 640, CV_8UC3);
    for (int y = 0; y < 400; ++y)
        photo.row(y).setTo(y < 240 ? cv::Scalar(164 + y / 40, 158 + y / 40, 84) : cv::Scalar(95, 95, 98));
    EXPECT_LT(skyScoreOf(photo), 0.03);
}

TEST(SkyScore, BackdropRunningDownBothSidesOfASubjectIsNotSky) {
    // A bird on a branch against a bright, pale grey out-of-focus window:
    // the background touches the top edge, is smooth and far brighter than
    // the bird, like an overcast sky, but it runs down past the bird on both
    // sides to the branch near the bottom of the frame.
    cv::Mat photo(400, 640, CV_8UC3);
    for (int y = 0; y < 400; ++y)
        photo.row(y).setTo(cv::Scalar(200 + y / 40, 206 + y / 40, 214));
    cv::ellipse(photo, cv::Point(320, 220), cv::Size(110, 150), 0, 0, 360, cv::Scalar(80, 60, 45), cv::FILLED);
    photo.rowRange(350, 400).setTo(cv::Scalar(95, 70, 50));
    EXPECT_LT(skyScoreOf(photo), 0.03);
}

TEST(SkyScore, CorridorWithBrightWindowsHasNoSkyAndNoHorizon) {
    // A corridor seen along its length: pale walls, a darker floor, and a
    // row of blown-out windows on the left wall whose sills and lintels make
    // long nearly level edges. Bright, smooth and white like an overcast
    // sky, but no sky touches the top of the frame.
    cv::Mat photo(400, 640, CV_8UC3, cv::Scalar(200, 196, 188));
    const std::vector<cv::Point> floor{{0, 400}, {640, 400}, {380, 230}, {260, 230}};
    cv::fillConvexPoly(photo, floor, cv::Scalar(120, 104, 90));
    const std::vector<cv::Point> ceiling{{0, 0}, {640, 0}, {380, 170}, {260, 170}};
    cv::fillConvexPoly(photo, ceiling, cv::Scalar(225, 222, 215));
    for (int i = 0; i < 3; ++i) {
        const int x0 = 20 + i * 80, x1 = x0 + 55;
        const auto edge = [](int x, double top) { return int(top + (x / 260.0) * (170 - top)); };
        const std::vector<cv::Point> window{{x0, edge(x0, 60)}, {x1, edge(x1, 60)}, {x1, 400 - edge(x1, 110)},
                                            {x0, 400 - edge(x0, 110)}};
        cv::fillConvexPoly(photo, window, cv::Scalar(252, 252, 250));
    }
    const PhotoMasks m = MaskEngine::analyze(photo);
    EXPECT_LT(m.skyScore, 0.03);
    EXPECT_FALSE(m.hasSky());
    EXPECT_FALSE(m.horizonDegrees.has_value());
}

TEST(SkyScore, GreySkyBehindAPortraitCountsOverAHorizon) {
    // A portrait on a beach under an overcast sky: pale grey above a level
    // line of sea, the person filling the middle. Alone, a pale grey behind
    // a face reads as a studio backdrop; with the sea's horizon found below
    // it, it is sky.
    cv::Mat photo(400, 640, CV_8UC3);
    for (int y = 0; y < 400; ++y)
        photo.row(y).setTo(y < 230 ? cv::Scalar(196 + y / 20, 200 + y / 20, 206 + y / 20) : cv::Scalar(84, 98, 106));
    cv::ellipse(photo, cv::Point(320, 400), cv::Size(150, 230), 0, 180, 360, cv::Scalar(60, 50, 45), cv::FILLED);
    cv::ellipse(photo, cv::Point(320, 130), cv::Size(55, 70), 0, 0, 360, cv::Scalar(200, 160, 140), cv::FILLED);
    const std::vector<Rect> face{{0.41, 0.5, 0.18, 0.32}};
    auto sky = [&](std::optional<double> horizon) {
        for (const auto& c : vision::classifyScene(photo, cv::Mat(), face, horizon))
            if (c.identifier == "sky") return c.confidence;
        return 0.0;
    };
    EXPECT_LT(sky(std::nullopt), 0.03);
    EXPECT_GE(sky(0.0), 0.03);
}

TEST(SkyScore, HazySkyOverPaleLandIsSkyButAPaleWallIsNot) {
    // Pale top over pale ground of about the same lightness, joined by a
    // soft border that changes colour but not lightness, so that the smooth
    // region runs on to the bottom of the frame. Only a slightly bluish top
    // is a hazy sky over dry grass; a neutral to warm one is a wall above a
    // floor.
    struct Case {
        const char* scene;
        cv::Scalar top, ground;
        bool sky;
    };
    const Case cases[] = {
        {"hazy sky over dry grass", {176, 182, 194}, {190, 180, 160}, true},
        {"pale wall over a beige floor", {196, 192, 186}, {204, 188, 156}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        cv::Mat photo(400, 640, CV_8UC3);
        photo.rowRange(0, 220).setTo(c.top);
        photo.rowRange(220, 400).setTo(c.ground);
        if (c.sky)
            EXPECT_GE(skyScoreOf(photo), 0.3);
        else
            EXPECT_LT(skyScoreOf(photo), 0.03);
    }
}

TEST(SkyScore, MidBlueBehindAPortraitIsABackdropButLightBlueIsSky) {
    // Head and shoulders in front of blue down to a dark ground, no horizon
    // found: a mid blue is a studio backdrop, the light blue of the sky low
    // over the land is sky.
    struct Case {
        const char* scene;
        cv::Scalar blue;
        bool sky;
    };
    const Case cases[] = {
        {"studio backdrop", {70, 110, 170}, false},
        {"light sky", {150, 185, 225}, true},
    };
    const std::vector<Rect> face{{0.41, 0.5, 0.18, 0.32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        cv::Mat photo(400, 640, CV_8UC3, c.blue);
        photo.rowRange(300, 400).setTo(cv::Scalar(50, 70, 40));
        cv::ellipse(photo, cv::Point(320, 400), cv::Size(150, 230), 0, 180, 360, cv::Scalar(60, 50, 45), cv::FILLED);
        cv::ellipse(photo, cv::Point(320, 130), cv::Size(55, 70), 0, 0, 360, cv::Scalar(200, 160, 140), cv::FILLED);
        double sky = 0;
        for (const auto& label : vision::classifyScene(photo, cv::Mat(), face))
            if (label.identifier == "sky") sky = label.confidence;
        if (c.sky)
            EXPECT_GE(sky, 0.03);
        else
            EXPECT_LT(sky, 0.03);
    }
}

TEST(SkyScore, GreySkyEndingAtOneHeightAboveLandBesideAPortraitIsSky) {
    // A person photographed on a field under an overcast sky, no horizon
    // found: beside them the sky ends at one height on both sides, above a
    // textured far field and buildings. A plain floor or sea there reads as
    // a backdrop (see the test above); land seen from afar does not.
    cv::Mat photo(400, 640, CV_8UC3);
    cv::RNG rng(7);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            if (y < 200) {
                photo.at<cv::Vec3b>(y, x) = cv::Vec3b(196 + y / 20, 200 + y / 20, 206 + y / 20);
            } else if (x % 8 == 0 && y % 8 == 0) {
                const int v = rng.uniform(60, 150);
                cv::rectangle(photo, cv::Rect(x, y, 8, 8), cv::Scalar(v, v + 10, v - 10), cv::FILLED);
            }
        }
    cv::ellipse(photo, cv::Point(320, 400), cv::Size(150, 230), 0, 180, 360, cv::Scalar(60, 50, 45), cv::FILLED);
    cv::ellipse(photo, cv::Point(320, 130), cv::Size(55, 70), 0, 0, 360, cv::Scalar(200, 160, 140), cv::FILLED);
    const std::vector<Rect> face{{0.41, 0.5, 0.18, 0.32}};
    double sky = 0;
    for (const auto& label : vision::classifyScene(photo, cv::Mat(), face))
        if (label.identifier == "sky") sky = label.confidence;
    EXPECT_GE(sky, 0.03);
}

TEST(SkyScore, DimTexturedBlueIsClothButADimSmoothSkyIsSky) {
    // The upper part of the frame dim and bluish above a darker, warmer
    // lower part: smooth, it is a night sky over land, and stays one when
    // it is clearly blue, even with texture (clouds); blue and grey woven
    // together with a fine texture is a blanket behind a pet.
    struct Case {
        const char* scene;
        cv::Scalar colour, other;
        int texture;
        bool sky;
    };
    const Case cases[] = {
        {"night sky", {52, 62, 92}, {52, 62, 92}, 0, true},
        {"cloudy night sky", {52, 62, 92}, {52, 62, 92}, 9, true},
        {"blanket", {54, 64, 90}, {60, 64, 70}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        cv::Mat photo(400, 640, CV_8UC3);
        cv::RNG rng(11);
        for (int y = 0; y < 400; y += 4)
            for (int x = 0; x < 640; x += 4) {
                const int n = c.texture ? rng.uniform(-c.texture, c.texture + 1) : 0;
                const cv::Scalar base = rng.uniform(0, 2) ? c.colour : c.other;
                const cv::Scalar colour = y < 220 ? base + cv::Scalar(n, n, n) : cv::Scalar(40, 30, 24);
                cv::rectangle(photo, cv::Rect(x, y, 4, 4), colour, cv::FILLED);
            }
        if (c.sky)
            EXPECT_GE(skyScoreOf(photo), 0.03);
        else
            EXPECT_LT(skyScoreOf(photo), 0.03);
    }
}

double outdoorScoreOf(const cv::Mat& rgb) {
    for (const auto& c : vision::classifyScene(rgb, cv::Mat(), {}))
        if (c.identifier == "outdoor") return c.confidence;
    return 0;
}

TEST(OutdoorScore, GradedWithoutSkyAndAlwaysUnderTheSkyThreshold) {
    // Close-ups without sky: grass and gravel are textured all over, a room
    // is mostly smooth pale wall. None of them reaches the sky threshold,
    // but outdoors scores above the room, also where nothing is green.
    cv::RNG rng(7);
    cv::Mat grass(400, 640, CV_8UC3), gravel(400, 640, CV_8UC3), room(400, 640, CV_8UC3, cv::Scalar(226, 222, 214));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const int g = rng.uniform(-45, 45), s = rng.uniform(-50, 50);
            grass.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(70 + g / 2), cv::saturate_cast<uchar>(130 + g),
                                                  cv::saturate_cast<uchar>(50 + g / 3));
            gravel.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(128 + s), cv::saturate_cast<uchar>(124 + s),
                                                   cv::saturate_cast<uchar>(118 + s));
        }
    cv::rectangle(room, cv::Rect(120, 260, 400, 140), cv::Scalar(120, 80, 50), cv::FILLED); // a table
    const double grassScore = outdoorScoreOf(grass), gravelScore = outdoorScoreOf(gravel), roomScore = outdoorScoreOf(room);
    for (double score : {grassScore, gravelScore, roomScore}) EXPECT_LT(score, 0.3);
    EXPECT_GT(gravelScore, 0.1);
    EXPECT_GT(grassScore, gravelScore);
    EXPECT_LT(roomScore, 0.5 * gravelScore);
}

TEST(PictureInsideFrame, CutsOnlyAFrameThatGoesRound) {
    // A textured scene (no line of it is one colour) with borders painted on;
    // a JPEG-like speck on the frame does not stop it being one.
    cv::RNG rng(3);
    cv::Mat scene(300, 400, CV_8UC3);
    rng.fill(scene, cv::RNG::UNIFORM, cv::Scalar::all(40), cv::Scalar::all(200));
    struct Case {
        const char* name;
        int top, bottom, left, right;
        cv::Scalar colour;
        cv::Rect expected;
    };
    const Case cases[] = {
        {"white all round", 8, 8, 8, 8, cv::Scalar::all(255), {8, 8, 384, 284}},
        {"black on three sides", 6, 0, 5, 5, cv::Scalar::all(0), {5, 6, 390, 294}},
        {"wider than a frame is cut at a twenty-fifth", 40, 40, 40, 40, cv::Scalar::all(255), {16, 12, 368, 276}},
        {"none", 0, 0, 0, 0, cv::Scalar(), {0, 0, 400, 300}},
        {"clipped sky along the top only", 30, 0, 0, 0, cv::Scalar::all(255), {0, 0, 400, 300}},
        {"letterbox bars top and bottom", 20, 20, 0, 0, cv::Scalar::all(0), {0, 0, 400, 300}},
    };
    for (const Case& c : cases) {
        cv::Mat photo = scene.clone();
        if (c.top) photo.rowRange(0, c.top).setTo(c.colour);
        if (c.bottom) photo.rowRange(300 - c.bottom, 300).setTo(c.colour);
        if (c.left) photo.colRange(0, c.left).setTo(c.colour);
        if (c.right) photo.colRange(400 - c.right, 400).setTo(c.colour);
        if (c.top) photo.at<cv::Vec3b>(0, 200) = cv::Vec3b(128, 128, 128);
        EXPECT_EQ(vision::pictureInsideFrame(photo), c.expected) << c.name;
    }
}

TEST(SkyScore, PaleSkyInsideAWhiteFrameIsSky) {
    // A white sky over dark hills, printed with a white border: down the
    // border's sides the sky would reach the bottom edge like a backdrop.
    cv::Mat photo(300, 400, CV_8UC3);
    cv::RNG rng(5);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const int n = rng.uniform(-25, 25);
            photo.at<cv::Vec3b>(y, x) = y < 140 ? cv::Vec3b(250, 250, 252)
                                                : cv::Vec3b(cv::saturate_cast<uchar>(60 + n), cv::saturate_cast<uchar>(90 + n),
                                                            cv::saturate_cast<uchar>(50 + n));
        }
    const double unframed = skyScoreOf(photo);
    cv::Mat framed(316, 416, CV_8UC3, cv::Scalar::all(255));
    photo.copyTo(framed(cv::Rect(8, 8, 400, 300)));
    EXPECT_GE(unframed, 0.3);
    EXPECT_NEAR(skyScoreOf(framed), unframed, 0.05);
}

class Interior : public ::testing::TestWithParam<const char*> {};

TEST_P(Interior, HasNoSkyAndNoHorizon) {
    // Shelves, table edges and window frames give long level lines; none of
    // them is a horizon.
    const PhotoMasks m = MaskEngine::analyze(evaluationPhoto(GetParam()));
    EXPECT_FALSE(m.hasSky());
    EXPECT_FALSE(m.skyRegion.has_value());
    EXPECT_FALSE(m.horizonDegrees.has_value());
}

INSTANTIATE_TEST_SUITE_P(Photos, Interior,
                         ::testing::Values("wine-room", "cookie-box", "fruit-table", "box-scene", "sudoku"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The analysis for the person mask alone gives the whole analysis' person
// mask and faces: a portrait (at a size above the detectors', so the mask is
// brought up along the edges), the same upside down (a figure without a face:
// no person), a landscape (no figure). Nothing else is looked for.
TEST(MaskEngineAnalyzePeople, TheWholeAnalysisPersonMaskAndFaces) {
    cv::Mat large, upsideDown;
    cv::resize(photo("astronaut.png"), large, cv::Size(1800, 1800), 0, 0, cv::INTER_CUBIC);
    cv::rotate(photo("astronaut.png"), upsideDown, cv::ROTATE_180);
    const std::pair<const char*, cv::Mat> pictures[] = {
        {"portrait", large}, {"upside down", upsideDown}, {"landscape", photo("EveningGlow_2560x1600.jpg")}};
    for (const auto& [name, picture] : pictures) {
        SCOPED_TRACE(name);
        const PhotoMasks whole = MaskEngine::analyze(picture);
        const PhotoMasks people = MaskEngine::analyzePeople(picture);
        ASSERT_EQ(people.person.has_value(), whole.person.has_value());
        if (whole.person) {
            EXPECT_EQ(people.person->extent(), whole.person->extent());
            EXPECT_EQ(cv::norm(people.person->mat(), whole.person->mat(), cv::NORM_INF), 0);
            ASSERT_EQ(people.faces.size(), whole.faces.size());
            for (size_t i = 0; i < whole.faces.size(); ++i) EXPECT_EQ(people.faces[i], whole.faces[i]);
            EXPECT_EQ(people.humanCount, whole.humanCount);
        }
        EXPECT_FALSE(people.subject.has_value());
        EXPECT_FALSE(people.skyRegion.has_value());
        EXPECT_FALSE(people.horizonDegrees.has_value());
        EXPECT_TRUE(people.eyes.empty());
    }
}

TEST(MaskEngineAnalyze, MasksComeAtTheCallersSize) {
    // The exporter analyses at the export's size: a 2048-px bitmap keeps its
    // size in the masks, and what is found there matches the small analysis.
    cv::Mat large;
    cv::resize(photo("astronaut.png"), large, cv::Size(2048, 2048), 0, 0, cv::INTER_CUBIC);
    const PhotoMasks m = MaskEngine::analyze(large);
    ASSERT_TRUE(m.person.has_value());
    ASSERT_TRUE(m.subject.has_value());
    EXPECT_EQ(m.person->width(), 2048);
    EXPECT_EQ(m.person->height(), 2048);
    EXPECT_EQ(m.subject->width(), 2048);
    ASSERT_EQ(m.faces.size(), 1u);
    EXPECT_NEAR(m.faces[0].midX(), analysed("astronaut.png").faces[0].midX(), 0.02);
    ASSERT_TRUE(m.subjectBox && analysed("astronaut.png").subjectBox);
    EXPECT_NEAR(m.subjectBox->minX(), analysed("astronaut.png").subjectBox->minX(), 0.02);
    EXPECT_NEAR(m.subjectBox->maxY(), analysed("astronaut.png").subjectBox->maxY(), 0.02);
}

TEST(UpsampleMask, BordersLandOnThePhotosEdges) {
    // A bright object whose edge (column 613) falls between the cells of a
    // 16x-coarser mask: brought up along the picture, the mask's border sits
    // on the edge and is sharp, where plain interpolation leaves it 16 px
    // soft.
    cv::Mat picture(256, 1024, CV_8UC3, cv::Scalar(40, 50, 60));
    picture(cv::Rect(613, 0, 1024 - 613, 256)).setTo(cv::Scalar(210, 190, 170));
    cv::Mat truth = cv::Mat::zeros(256, 1024, CV_8UC1);
    truth(cv::Rect(613, 0, 1024 - 613, 256)).setTo(255);
    cv::Mat coarse;
    cv::resize(truth, coarse, cv::Size(64, 16), 0, 0, cv::INTER_AREA);

    const cv::Mat up = vision::upsampleMask(coarse, picture);
    ASSERT_EQ(up.size(), picture.size());
    ASSERT_EQ(up.type(), CV_8UC1);
    cv::Mat plain;
    cv::resize(coarse, plain, picture.size(), 0, 0, cv::INTER_LINEAR);
    auto soft = [](const cv::Mat& mask, int row) {
        int count = 0;
        for (int x = 0; x < mask.cols; ++x) count += mask.at<unsigned char>(row, x) > 25 && mask.at<unsigned char>(row, x) < 230;
        return count;
    };
    for (int row : {10, 128, 250}) {
        EXPECT_LT(mask50(up, row), 616);
        EXPECT_GT(mask50(up, row), 610);
        EXPECT_LE(soft(up, row), 4);
        EXPECT_GE(soft(plain, row), 10);
    }
    EXPECT_EQ(vision::upsampleMask(truth, picture).data, truth.data); // already at size
    EXPECT_TRUE(vision::upsampleMask(cv::Mat(), picture).empty());
}

// The face detector ships stored plainly so that it loads in milliseconds; it
// must be the library's own detector, and a bad file must mean falling back
// to that, not to no faces.
TEST(FaceDetectorFile, IsTheLibrarysDetectorAndABadFileIsRefused) {
    const auto shipped = std::filesystem::path(ORVANE_MODELS_DIR) / vision::models::kFaceDetectorFile;
    const auto stored = vision::models::storedFaceDetector(shipped);
    ASSERT_TRUE(stored.has_value()) << shipped;
    std::ostringstream mine, library;
    dlib::serialize(*stored, mine);
    dlib::serialize(dlib::get_frontal_face_detector(), library);
    EXPECT_TRUE(mine.str() == library.str())
        << "regenerate it: build/bench/make-face-detector " << shipped.string();

    const auto folder = test::freshFolder("face-detector-files");
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    // Another dlib detector (one window instead of five) deserializes fine.
    std::ostringstream other;
    dlib::serialize(dlib::object_detector<vision::models::FaceDetector::image_scanner_type>(
                        stored->get_scanner(), stored->get_overlap_tester(), stored->get_w(0)),
                    other);
    const std::string& whole = library.str();
    for (const auto& path : {folder / "missing.dat", write("empty.dat", ""), write("cut.dat", whole.substr(0, whole.size() / 2)),
                             write("text.dat", "not a detector"), write("other.dat", other.str())})
        EXPECT_FALSE(vision::models::storedFaceDetector(path).has_value()) << path;
}

