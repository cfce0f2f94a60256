// The background blur of the portrait tools: the background softens as a
// plain blur of the mapped radius would soften it, but a bright subject
// lends none of its light to the dark background around it.
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/platform/vision/Vision.h"
#include "KestoCore/render/stages/RenderState.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace kesto {
namespace {

// 600 x 400: a white disc of radius 100 in the middle of a dark background
// of faint vertical stripes (0.005 and 0.035, five pixels each, mean 0.02).
// The subject mask fades out over a few pixels like a segmentation mask's,
// so the disc's rim is only partly subject and a skirt of background partly
// subject too.
constexpr int W = 600, H = 400, radius = 100;
constexpr double cx = 300, cy = 200;

Image brightSubjectOnDark() {
    Image image(W, H);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const float v = (c / 5) % 2 ? 0.035f : 0.005f;
            image.at(c, r) = {v, v, v, 1};
        }
    cv::circle(image.mat(), cv::Point(cx, cy), radius, cv::Scalar(1, 1, 1, 1), cv::FILLED, cv::LINE_8);
    return image;
}

Image softSubjectMask() {
    Image mask = Image::filled(W, H, cv::Scalar(0, 0, 0, 1));
    cv::circle(mask.mat(), cv::Point(cx, cy), radius, cv::Scalar(1, 1, 1, 1), cv::FILLED, cv::LINE_8);
    gaussianBlurInPlace(mask, 3);
    return mask;
}

// Distance of a pixel centre from the disc's edge, positive outside.
double outside(int c, int r) { return std::hypot(c - cx, r - cy) - radius; }

double luma(const cv::Vec4f& p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

} // namespace

TEST(BackgroundBlur, BlursTheBackgroundWithoutAHaloAroundABrightSubject) {
    const Image image = brightSubjectOnDark();
    const Image mask = softSubjectMask();
    const double L = std::max(W, H);
    for (const double amount : {25.0, 55.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << "amount " << amount);
        const Image out = backgroundBlur(image, mask, amount, L, image.extent());
        ASSERT_EQ(out.extent(), image.extent());
        const Image plain = gaussianBlur(image, amount / 100 * L * 0.012);
        double ring = 0, farWorst = 0, coreWorst = 0;
        int ringCount = 0;
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                const double d = outside(c, r);
                if (d >= 3 && d < 12) ring += luma(out.at(c, r)), ++ringCount;
                if (d > 40) farWorst = std::max(farWorst, cv::norm(out.at(c, r) - plain.at(c, r), cv::NORM_INF));
                if (d < -15) coreWorst = std::max(coreWorst, cv::norm(out.at(c, r) - image.at(c, r), cv::NORM_INF));
            }
        ring /= ringCount;
        // The ring just outside the subject stays as dark as the background
        // (mean 0.02): the white rim does not glow into it.
        EXPECT_LT(ring, 0.022);
        // Away from the subject, the look of a plain blur of the same radius.
        EXPECT_LT(farWorst, 1e-4);
        // The subject stays sharp.
        EXPECT_LT(coreWorst, 1e-5);
    }
}

} // namespace kesto

namespace kesto {

// A white figure on black whose body runs off the bottom edge, as a waist-up
// portrait's does: the body is found as the subject down to the edge, so
// the blur leaves no glow beside it; the same figure wholly inside the
// frame is found as before.
TEST(BackgroundBlur, ASubjectRunningOffTheFrameIsFoundAndLeftWithoutAHalo) {
    constexpr int w = 600, h = 800;
    for (const bool touches : {true, false}) {
        SCOPED_TRACE(touches ? "touches the bottom edge" : "inside the frame");
        cv::Mat rgb(h, w, CV_8UC3, cv::Scalar(7, 7, 7));
        cv::circle(rgb, {300, touches ? 250 : 200}, 85, cv::Scalar(255, 255, 255), cv::FILLED);
        cv::rectangle(rgb, cv::Rect(165, touches ? 350 : 290, 270, touches ? 460 : 360), cv::Scalar(255, 255, 255),
                      cv::FILLED);
        const auto salient = vision::salientObjectMask(rgb);
        ASSERT_TRUE(salient);
        const int bodyRow = touches ? h - 3 : 600;
        EXPECT_GT(salient->at<uint8_t>(bodyRow, 300), 200);
        EXPECT_LT(salient->at<uint8_t>(bodyRow, 60), 50);

        cv::Mat maskF;
        salient->convertTo(maskF, CV_32F, 1.0 / 255.0);
        cv::Mat maskRgba;
        cv::cvtColor(maskF, maskRgba, cv::COLOR_GRAY2RGBA); // alpha 1
        Image image = imageFromMat(rgb, Encoding::linear);
        const Image mask = Image::fromMat(maskRgba);
        const Image out = backgroundBlur(image, mask, 100, h, image.extent());
        // 12 px beside the body, two thirds of the way down: as dark as the
        // background around it.
        const int row = touches ? 700 : 550;
        EXPECT_LT(out.at(165 - 12, row)[0], 0.08) << "a glow beside the body";
    }
}

} // namespace kesto
