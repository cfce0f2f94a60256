#include "KestoCore/image/ImageOps.h"
#include "KestoCore/render/RetouchSpots.h"
#include "KestoCore/render/SourceImage.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <numbers>

using namespace kesto;

namespace {

const cv::Scalar red(0.8, 0.1, 0.1, 1), grey(0.5, 0.5, 0.5, 1), blue(0.1, 0.2, 0.9, 1);

// Left half red, right half grey.
Image redAndGrey(int w = 200, int h = 100) {
    Image image = Image::filled(w, h, grey);
    image.mat()(cv::Rect(0, 0, w / 2, h)).setTo(red);
    return image;
}

// Pixel at extent coordinates (y up).
cv::Vec4f pixel(const Image& image, int x, int y) { return image.at(x - image.extent().x, image.rowForY(y)); }

void expectColour(const cv::Vec4f& p, const cv::Scalar& want, double tol = 1e-3) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], tol) << "channel " << c;
}

double maxDifference(const Image& a, const Image& b) {
    double m = 0;
    const cv::Mat d = cv::abs(a.mat() - b.mat());
    cv::minMaxLoc(d.reshape(1), nullptr, &m);
    return m;
}

// The dahlia fixture, decoded at 320 pixels on the long side (320 x 214).
Image texturedPhoto() {
    const SourceImage source(test::fixture("flower.jpg"), 320);
    return source.image(0, 0, 0, 0, 0, false);
}

cv::Mat buffer(int w, int h, cv::Vec4b colour) { return cv::Mat(h, w, CV_8UC4, colour); }

} // namespace

TEST(RetouchSpotTest, NoSpotsReturnsTheImageItself) {
    const Image image = redAndGrey();
    const Image out = Retouch::apply({}, image, image.extent().rect());
    EXPECT_EQ(out.mat().data, image.mat().data);
}

TEST(RetouchSpotTest, CloneCopiesTheSourceAndHealKeepsTheLocalColour) {
    const Image image = redAndGrey();
    const Image before = image.clone();
    const Rect full = image.extent().rect();
    // Target in the grey half at (150, 50), source in the red half at (50, 50),
    // radius 0.05 of 200 = 10 pixels.
    const Image cloned = Retouch::apply({RetouchSpot(0.75, 0.5, 0.25, 0.5, 0.05, false)}, image, full);
    const Image healed = Retouch::apply({RetouchSpot(0.75, 0.5, 0.25, 0.5, 0.05, true)}, image, full);
    expectColour(pixel(cloned, 150, 50), red);
    expectColour(pixel(healed, 150, 50), grey);
    // Solid core out to 0.55 radius, soft edge to the radius, nothing beyond.
    expectColour(pixel(cloned, 154, 50), red);
    const cv::Vec4f edge = pixel(cloned, 158, 50);
    EXPECT_GT(edge[1], 0.1f);
    EXPECT_LT(edge[1], 0.5f);
    expectColour(pixel(cloned, 161, 50), grey, 0);
    expectColour(pixel(cloned, 150, 61), grey, 0);
    EXPECT_EQ(cloned.extent(), image.extent());
    EXPECT_EQ(maxDifference(image, before), 0) << "the input's pixels were written";

    // A big spot (90 pixels, ring averages on a reduced copy) behaves alike.
    const Image wide = redAndGrey(600, 300);
    const Rect wideFull = wide.extent().rect();
    const Image bigClone = Retouch::apply({RetouchSpot(0.75, 0.5, 0.25, 0.5, 0.15, false)}, wide, wideFull);
    const Image bigHeal = Retouch::apply({RetouchSpot(0.75, 0.5, 0.25, 0.5, 0.15, true)}, wide, wideFull);
    expectColour(pixel(bigClone, 450, 150), red);
    expectColour(pixel(bigHeal, 450, 150), grey, 0.01);
    expectColour(pixel(bigHeal, 500, 120), grey, 0.01);
}

TEST(RetouchSpotTest, HandedOverPixelsAreRepairedInPlace) {
    const std::vector<RetouchSpot> spots{RetouchSpot(0.75, 0.5, 0.25, 0.5, 0.05, false)};
    Image own = redAndGrey();
    const uchar* pixels = own.mat().data;
    const Image repaired = Retouch::apply(spots, std::move(own), Rect{0, 0, 200, 100});
    EXPECT_EQ(repaired.mat().data, pixels);
    expectColour(pixel(repaired, 150, 50), red);
    // Shared pixels are copied, never written.
    Image shared = redAndGrey();
    const Image keeper = shared;
    const Image copy = Retouch::apply(spots, std::move(shared), Rect{0, 0, 200, 100});
    EXPECT_NE(copy.mat().data, keeper.mat().data);
    expectColour(pixel(keeper, 150, 50), grey, 0);
    expectColour(pixel(copy, 150, 50), red);
}

TEST(RetouchSpotTest, SourceOnTargetChangesNothing) {
    const Image photo = texturedPhoto();
    const Rect full = photo.extent().rect();
    for (const bool heal : {false, true}) {
        const Image out = Retouch::apply({RetouchSpot(0.4, 0.6, 0.4, 0.6, 0.04, heal)}, photo, full);
        EXPECT_LT(maxDifference(out, photo), 1e-5) << "heal " << heal;
    }
}

TEST(RetouchSpotTest, HealOnARealPhotoOnlyTouchesTheDisc) {
    const Image photo = texturedPhoto();
    const Rect full = photo.extent().rect();
    const Image out = Retouch::apply({RetouchSpot(0.5, 0.5, 0.6, 0.45, 0.03, true)}, photo, full);
    EXPECT_EQ(out.extent(), photo.extent());
    ASSERT_EQ(photo.width(), 320);
    // Radius 0.03 of 320 = 9.6 pixels around the centre.
    const double cx = full.midX(), cy = full.midY();
    Image diff = out.clone();
    diff.mat() = cv::abs(out.mat() - photo.mat());
    double outside = 0, inside = 0;
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const cv::Vec4f p = pixel(diff, x, y);
            const double m = std::max({p[0], p[1], p[2]});
            if (d > 9.7) outside = std::max(outside, m);
            else inside = std::max(inside, m);
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0.01);
}

TEST(RetouchSpotTest, TinyRadiusStillRepairsAPixel) {
    const Image image = redAndGrey();
    const Image out = Retouch::apply({RetouchSpot(0.7525, 0.505, 0.2525, 0.505, 0, false)}, image, image.extent().rect());
    // r 0: a disc of one pixel's radius around (150.5, 50.5).
    expectColour(pixel(out, 150, 50), red);
    expectColour(pixel(out, 152, 50), grey, 0);
}

TEST(RetouchSpotTest, LaterSpotsSeeEarlierRepairs) {
    Image image = Image::filled(300, 100, grey);
    image.mat()(cv::Rect(0, 0, 60, 100)).setTo(red);
    const Rect full = image.extent().rect();
    // First red onto (150, 50), then from there onto (250, 50).
    const Image out = Retouch::apply(
        {RetouchSpot(0.5, 0.5, 0.1, 0.5, 0.03, false), RetouchSpot(250.0 / 300, 0.5, 0.5, 0.5, 0.02, false)}, image,
        full);
    expectColour(pixel(out, 250, 50), red);
}

TEST(RetouchSpotTest, SpotAtTheEdgeRepeatsEdgePixelsAndStaysInTheFrame) {
    // Grey photo with a red bottom row; the source hangs below the photo.
    Image image = Image::filled(200, 100, grey, 10, 20);
    image.mat().row(99).setTo(red);
    const Rect full = image.extent().rect();
    const Image out = Retouch::apply({RetouchSpot(0.5, 0.5, 0.2, -0.02, 0.05, false)}, image, full);
    EXPECT_EQ(out.extent(), image.extent());
    expectColour(pixel(out, 110, 70), red); // the repeated bottom row
    // A spot hanging over the photo's edge is cut at the edge.
    const Image corner = Retouch::apply({RetouchSpot(0.0, 1.0, 0.5, 0.5, 0.1, true)}, image, full);
    EXPECT_EQ(corner.extent(), image.extent());
}

TEST(RetouchSpotTest, BrokenSpotsAreSkipped) {
    const Image image = redAndGrey();
    const Rect full = image.extent().rect();
    for (const RetouchSpot& spot : {RetouchSpot(NAN, 0.5, 0.25, 0.5, 0.05, false),
                                    RetouchSpot(0.75, 0.5, 0.25, 0.5, INFINITY, false),
                                    RetouchSpot(0.75, 0.5, 0.25, 0.5, 1e300, true)}) {
        const Image out = Retouch::apply({spot}, image, full);
        EXPECT_EQ(maxDifference(out, image), 0);
    }
}

TEST(RetouchSpotTest, RingAverageIsTheSurroundingColour) {
    // A grey disc of radius 8 in a blue field: inside the disc the ring
    // average is blue.
    Image image = Image::filled(100, 100, blue);
    cv::circle(image.mat(), cv::Point(50, 49), 8, grey, cv::FILLED);
    const Image avg = Retouch::ringAverage(image, {50.5, 50.5}, 10);
    EXPECT_EQ(avg.extent(), (PixelRect{10, 10, 81, 81}));
    expectColour(pixel(avg, 50, 50), blue, 1e-3);
}

TEST(AutoSourceTest, FixedAnswers) {
    // Too small a buffer.
    const Point small = Retouch::autoSource({0.3, 0.4}, 0.02, buffer(8, 100, {90, 90, 90, 255}));
    EXPECT_DOUBLE_EQ(small.x, 0.35);
    EXPECT_DOUBLE_EQ(small.y, 0.4);
    // A target whose outer ring leaves the buffer.
    const Point edge = Retouch::autoSource({0.02, 0.5}, 0.02, buffer(200, 100, {90, 90, 90, 255}));
    EXPECT_DOUBLE_EQ(edge.x, 0.08);
    EXPECT_DOUBLE_EQ(edge.y, 0.5);
    const Point capped = Retouch::autoSource({0.99, 0.5}, 0.02, buffer(200, 100, {90, 90, 90, 255}));
    EXPECT_DOUBLE_EQ(capped.x, 0.95);
    // A buffer of the wrong kind is answered like a small one.
    const Point wrong = Retouch::autoSource({0.3, 0.4}, 0.02, cv::Mat(100, 100, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_DOUBLE_EQ(wrong.x, 0.35);
}

TEST(AutoSourceTest, UniformBufferPicksTheNearestCandidateToTheRight) {
    // 400 x 200, r 0.025: rho 10. The first candidate lies 23 pixels right.
    const Point p = Retouch::autoSource({0.5, 0.5}, 0.025, buffer(400, 200, {120, 130, 140, 255}));
    EXPECT_NEAR(p.x, (200 + 23) / 400.0, 1e-12);
    EXPECT_NEAR(p.y, 0.5, 1e-12);
    // Nothing fits inside the margins: 2.5 rho to the right at the same height.
    // (rho 16 in 100 x 100: the rings fit, no candidate's margins do.)
    const Point none = Retouch::autoSource({0.5, 0.5}, 0.16, buffer(100, 100, {120, 130, 140, 255}));
    EXPECT_NEAR(none.x, 0.5 + 40 / 100.0, 1e-12);
    EXPECT_NEAR(none.y, 0.5, 1e-12);
}

TEST(AutoSourceTest, PrefersMatchingSurroundings) {
    // A blue band (columns 150...259) in red; the target sits near the band's
    // right edge. The nearer candidates in directions 0 to 2 reach into the
    // red with their rings; direction 3 (67.5 degrees, downwards in rows) is
    // the first whose rings stay in the band.
    cv::Mat px = buffer(400, 200, {220, 40, 40, 255});
    px(cv::Rect(150, 0, 110, 200)).setTo(cv::Scalar(30, 60, 200, 255));
    const Point p = Retouch::autoSource({230.0 / 400, 0.5}, 0.025, px);
    const double a = 3 * 2 * std::numbers::pi / 16;
    EXPECT_NEAR(p.x, (230 + 23 * std::cos(a)) / 400.0, 1e-12);
    EXPECT_NEAR(p.y, 1 - (100 + 23 * std::sin(a)) / 200.0, 1e-12);
    // Flat beats textured: a noisy blob of radius 8 right where the first
    // candidate's inner ring (radius 6) lies, but clear of its outer rings.
    cv::Mat flat = buffer(400, 200, {128, 128, 128, 255});
    cv::Mat noise(200, 400, CV_8UC4);
    cv::randu(noise, cv::Scalar(0, 0, 0, 255), cv::Scalar(255, 255, 255, 256));
    cv::Mat blob(200, 400, CV_8U, cv::Scalar(0));
    cv::circle(blob, cv::Point(223, 100), 8, cv::Scalar(255), cv::FILLED);
    noise.copyTo(flat, blob);
    const Point q = Retouch::autoSource({0.5, 0.5}, 0.025, flat);
    const double qx = q.x * 400, qy = (1 - q.y) * 200;
    EXPECT_NEAR(std::hypot(qx - 200, qy - 100), 23, 1e-9); // still the nearest distance
    EXPECT_GT(std::hypot(qx - 223, qy - 100), 14);         // but clear of the blob
}

namespace {

// 400 x 200 (rho 10 at r 0.025, target in the middle): one kind of surface
// with two islands of the other, each of radius 20 around the candidates 38
// pixels left and right of the target, clear of the target's rings. Gravel
// is grey-brown grain of about 30 levels' deviation.
struct Surfaces {
    const char* name;
    bool gravelAround; // gravel with smooth islands, or smooth with gravel ones
};
void PrintTo(const Surfaces& s, std::ostream* out) { *out << s.name; }

cv::Mat gravelAndSmooth(bool gravelAround) {
    cv::Mat grain(200, 400, CV_32F);
    cv::RNG rng(7);
    rng.fill(grain, cv::RNG::NORMAL, 0, 30);
    cv::Mat islands(200, 400, CV_8U, cv::Scalar(0));
    for (const int x : {162, 238}) cv::circle(islands, cv::Point(x, 100), 20, cv::Scalar(255), cv::FILLED);
    cv::Mat px = buffer(400, 200, {120, 110, 95, 255});
    for (int y = 0; y < px.rows; ++y)
        for (int x = 0; x < px.cols; ++x) {
            if ((islands.at<uchar>(y, x) != 0) == gravelAround) continue;
            cv::Vec4b& p = px.at<cv::Vec4b>(y, x);
            for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(p[c] + grain.at<float>(y, x));
        }
    return px;
}

// Standard deviation of green over the pixels whose centres lie between
// radii `from` and `to` of (cx, cy) (extent coordinates).
double greenDeviation(const Image& image, double cx, double cy, double from, double to) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d < from || d >= to) continue;
            const double g = pixel(image, x, y)[1];
            sum += g, sum2 += g * g, ++n;
        }
    const double mean = sum / n;
    return std::sqrt(std::max(sum2 / n - mean * mean, 0.0));
}

struct AutoSourceSurface : testing::TestWithParam<Surfaces> {};

} // namespace

TEST_P(AutoSourceSurface, HealedSpotKeepsTheGrainOfItsSurroundings) {
    const cv::Mat px = gravelAndSmooth(GetParam().gravelAround);
    const Point source = Retouch::autoSource({0.5, 0.5}, 0.025, px);
    const Image image = imageFromMat(px, Encoding::linear);
    const Rect full = image.extent().rect();
    const Image healed = Retouch::apply({RetouchSpot(0.5, 0.5, source.x, source.y, 0.025, true)}, image, full);
    // The solid core of the repair against the untouched ring around it.
    const double core = greenDeviation(healed, 200, 100, 0, 5.5);
    const double ring = greenDeviation(healed, 200, 100, 11, 16);
    SCOPED_TRACE(testing::Message() << "source " << source.x * 400 << ", " << (1 - source.y) * 200 << "; core "
                                    << core << ", ring " << ring);
    EXPECT_GE(core, 0.5 * ring - 0.005);
    EXPECT_LE(core, 2 * ring + 0.005);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, AutoSourceSurface,
                         testing::Values(Surfaces{"GravelWithSmoothIslands", true},
                                         Surfaces{"SmoothWithGravelIslands", false}),
                         [](const auto& info) { return std::string(info.param.name); });
