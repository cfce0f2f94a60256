#include "KestoCore/render/MaskImage.h"

#include "KestoCore/image/ImageOps.h"
#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/PerspectiveWarp.h"
#include "KestoCore/render/Renderer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kesto;

namespace {

// Mask value at extent coordinates (pixel centres at +0.5).
float at(const Image& mask, double x, double y) {
    const int c = int(std::floor(x)) - mask.extent().x;
    return mask.at(c, mask.rowForY(int(std::floor(y))))[0];
}

MaskLayer radial(double feather, double rx, double ry) {
    MaskLayer layer(MaskKind::radial);
    layer.feather = feather;
    layer.rx = rx;
    layer.ry = ry;
    return layer;
}

// A grey mask of w x h at (0, 0): 1 on the left half, 0 on the right.
Image leftHalf(int w, int h) {
    Image m = Image::filled(w, h, cv::Scalar(0, 0, 0, 1));
    m.mat()(cv::Rect(0, 0, w / 2, h)).setTo(cv::Scalar(1, 1, 1, 1));
    return m;
}

// A crop geometry that cuts `rect` out of the full frame, as the renderer's
// geometry stage does for a crop without angle or keystone.
std::optional<GeometryFunction> cropTo(const PixelRect& full, const PixelRect& rect) {
    return GeometryFunction([=](const Image& image) {
        return perspectiveWarp(image, {}, CropSpec(), rotationAboutCenter(full, 0), full, rect);
    });
}

} // namespace

TEST(MaskImageTest, RadialEllipseSizes) {
    Renderer renderer;
    const PixelRect e{0, 0, 1000, 500};
    const auto m = maskImage(renderer, radial(20, 0.25, 0.3), {.extent = e});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->extent(), e);
    // White inside semi-axes 200 x 120, black outside 250 x 150, linear between.
    EXPECT_FLOAT_EQ(at(*m, 500 + 195, 250), 1.f);
    EXPECT_FLOAT_EQ(at(*m, 500, 250 + 115), 1.f);
    EXPECT_NEAR(at(*m, 500 + 224, 250), 0.5, 0.015); // pixel centre at 224.5
    EXPECT_NEAR(at(*m, 500, 250 + 135), 0.5, 0.02);
    EXPECT_FLOAT_EQ(at(*m, 500 + 255, 250), 0.f);
    EXPECT_FLOAT_EQ(at(*m, 500, 250 + 155), 0.f);
}

TEST(MaskImageTest, RadialEdgeCases) {
    const PixelRect e{20, 10, 400, 200};
    // rx 0: still drawn, one pixel wide.
    const Image thin = gradientMask(radial(20, 0, 0.3), e);
    EXPECT_EQ(thin.extent(), e);
    EXPECT_GT(at(thin, 220, 110), 0.4f);
    EXPECT_FLOAT_EQ(at(thin, 223, 110), 0.f);
    // Negative feather: like 0, a nearly hard edge (inner 0.995 of 100 px).
    const Image hard = gradientMask(radial(-30, 0.25, 0.3), e);
    EXPECT_FLOAT_EQ(at(hard, 220 + 98, 110), 1.f);
    EXPECT_FLOAT_EQ(at(hard, 220 + 100, 110), 0.f);
    // Feather 100 or NaN: a ramp from the centre.
    for (const double feather : {100.0, 250.0, double(NAN)}) {
        const Image ramp = gradientMask(radial(feather, 0.25, 0.3), e);
        EXPECT_NEAR(at(ramp, 220 + 50, 110), 0.5, 0.01) << feather;
    }
}

TEST(MaskImageTest, LinearDefaultSelectsTheTop) {
    Renderer renderer;
    const PixelRect e{0, 0, 300, 1000};
    const auto m = maskImage(renderer, MaskLayer(MaskKind::linear), {.extent = e});
    ASSERT_TRUE(m);
    EXPECT_FLOAT_EQ(at(*m, 150, 950), 1.f);
    EXPECT_NEAR(at(*m, 150, 710), 0.5, 0.01);
    EXPECT_FLOAT_EQ(at(*m, 150, 400), 0.f);
}

TEST(MaskImageTest, FeatherBlurIsAShareOfTheLongSide) {
    MaskLayer subject(MaskKind::subject);
    subject.feather = 50;
    EXPECT_DOUBLE_EQ(maskFeatherSigma(subject, 2000), 20);
    subject.feather = 0;
    EXPECT_EQ(maskFeatherSigma(subject, 2000), 0);
    MaskLayer ring = radial(80, 0.2, 0.2);
    EXPECT_EQ(maskFeatherSigma(ring, 2000), 0);
}

TEST(MaskImageTest, AnalysisMasksArePlacedInTheOutputFrame) {
    PhotoMasks masks;
    masks.subject = leftHalf(40, 30);
    const PixelRect e{0, 0, 400, 300};
    const auto subject = maskImage(MaskKind::subject, {.masks = &masks, .extent = e});
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->extent(), e);
    EXPECT_FLOAT_EQ(at(*subject, 50, 150), 1.f);
    EXPECT_FLOAT_EQ(at(*subject, 350, 150), 0.f);
    const auto background = maskImage(MaskKind::background, {.masks = &masks, .extent = e});
    EXPECT_FLOAT_EQ(at(*background, 50, 150), 0.f);
    EXPECT_FLOAT_EQ(at(*background, 350, 150), 1.f);

    // Through a crop: the full photo is 400 x 300, the crop its right half,
    // so the subject's edge sits on the output's left border.
    const PixelRect full{0, 0, 400, 300}, crop{150, 0, 250, 300};
    const auto geo = cropTo(full, crop);
    const PixelRect out{0, 0, 250, 300};
    const auto cropped = maskImage(MaskKind::subject, {.masks = &masks, .extent = out, .full = full, .geo = &geo});
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->extent(), out);
    EXPECT_FLOAT_EQ(at(*cropped, 20, 150), 1.f);
    EXPECT_FLOAT_EQ(at(*cropped, 60, 150), 0.f);

    // A person mask stands in for a missing subject; nothing without either
    // and nothing without analysis.
    PhotoMasks people;
    people.person = leftHalf(40, 30);
    EXPECT_FALSE(maskImage(MaskKind::subject, {.masks = &people, .extent = e}));
    const auto inverted = maskImage(MaskKind::background, {.masks = &people, .extent = e});
    ASSERT_TRUE(inverted);
    EXPECT_FLOAT_EQ(at(*inverted, 350, 150), 1.f);
    const PhotoMasks none;
    EXPECT_FALSE(maskImage(MaskKind::background, {.masks = &none, .extent = e}));
    EXPECT_FALSE(maskImage(MaskKind::person, {.extent = e}));
    for (const MaskKind kind : {MaskKind::radial, MaskKind::linear, MaskKind::brush})
        EXPECT_FALSE(maskImage(kind, {.masks = &masks, .extent = e}));
}

TEST(MaskImageTest, BrushFollowsTheCropAndIsCached) {
    Renderer renderer;
    MaskLayer layer(MaskKind::brush);
    EXPECT_FALSE(maskImage(renderer, layer, {.extent = {0, 0, 400, 300}})); // no strokes
    layer.strokes = {BrushStroke({}, 0.02)};
    const auto black = maskImage(renderer, layer, {.extent = {0, 0, 400, 300}});
    ASSERT_TRUE(black);
    EXPECT_EQ(cv::sum(black->mat())[0], 0);

    // A dot at the full photo's centre (200, 150) lands at (100, 100) of a
    // crop starting at (100, 50).
    layer.strokes = {BrushStroke({CurvePoint(0.5, 0.5)}, 0.05)};
    const PixelRect full{0, 0, 400, 300}, crop{100, 50, 200, 150};
    const auto geo = cropTo(full, crop);
    const PixelRect out{0, 0, 200, 150};
    const auto m = maskImage(renderer, layer, {.extent = out, .full = full, .geo = &geo});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->extent(), out);
    EXPECT_GT(at(*m, 100, 100), 0.99f);
    EXPECT_FLOAT_EQ(at(*m, 100, 40), 0.f);

    // The raster is keyed by the strokes and the full photo's size only.
    const Size aspect{400, 300};
    const auto first = cachedBrushMask(renderer, layer.strokes, aspect);
    const auto again = cachedBrushMask(renderer, layer.strokes, aspect);
    EXPECT_EQ(first->mat().data, again->mat().data);
    const auto widerCrop = maskImage(renderer, layer, {.extent = {0, 0, 300, 200}, .full = full, .geo = &geo});
    EXPECT_EQ(cachedBrushMask(renderer, layer.strokes, aspect)->mat().data, first->mat().data);
    EXPECT_EQ(brushMaskKey(layer.strokes, {400.7, 300.2}), brushMaskKey(layer.strokes, aspect));
    auto painted = layer.strokes;
    painted.push_back(BrushStroke({CurvePoint(0.1, 0.1)}, 0.05));
    EXPECT_NE(brushMaskKey(painted, aspect), brushMaskKey(layer.strokes, aspect));
    EXPECT_NE(cachedBrushMask(renderer, painted, aspect)->mat().data, first->mat().data);
}

TEST(MaskImageTest, Sky) {
    // A pale sky colour over the whole frame.
    const PixelRect e{0, 0, 200, 100};
    const Image base = Image::filled(200, 100, cv::Scalar(0.8, 0.8, 0.8, 1));
    const ColorCube& cube = LUTBuilder::skyLikelihood();
    const float likely = colorCube(base, cube.floats(), cube.size).at(0, 0)[0];
    ASSERT_GT(likely, 0.5f);

    // Without analysis: the likelihood fading out towards 30 % of the height.
    const auto plain = maskImage(MaskKind::sky, {.base = &base, .extent = e});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->extent(), e);
    EXPECT_NEAR(at(*plain, 100, 99), likely, 0.02);
    EXPECT_NEAR(at(*plain, 100, 20), 0, 1e-3);

    // Low scores: nothing.
    PhotoMasks dull;
    dull.skyScore = 0.02;
    dull.outdoorScore = 0.2;
    EXPECT_FALSE(maskImage(MaskKind::sky, {.masks = &dull, .base = &base, .extent = e}));
    // High scores but no sky region (a field filling the frame): nothing
    // either, rather than blue things lower down taken for sky.
    PhotoMasks field;
    field.skyScore = 0.5;
    field.outdoorScore = 0.9;
    EXPECT_FALSE(maskImage(MaskKind::sky, {.masks = &field, .base = &base, .extent = e}));

    // A sky region (top half) and a subject (left half): the likelihood
    // inside the region, cut out where the subject is.
    PhotoMasks masks;
    masks.skyScore = 0.5;
    Image region = Image::filled(20, 10, cv::Scalar(0, 0, 0, 1));
    region.mat()(cv::Rect(0, 0, 20, 5)).setTo(cv::Scalar(1, 1, 1, 1));
    masks.skyRegion = region;
    masks.subject = leftHalf(20, 10);
    const auto sky = maskImage(MaskKind::sky, {.masks = &masks, .base = &base, .extent = e});
    ASSERT_TRUE(sky);
    EXPECT_NEAR(at(*sky, 150, 90), likely, 0.02);
    EXPECT_NEAR(at(*sky, 150, 10), 0, 0.02);
    EXPECT_NEAR(at(*sky, 50, 90), 0, 0.02);
}

// Whatever the kind and whatever the geometry, a mask covers exactly the
// output frame.
TEST(MaskImageTest, EveryMaskCoversTheOutputFrame) {
    Renderer renderer;
    PhotoMasks masks;
    masks.skyScore = 0.5;
    masks.subject = leftHalf(40, 30);
    masks.person = leftHalf(40, 30);
    masks.skyRegion = leftHalf(20, 15);
    const PixelRect full{0, 0, 400, 300};
    const PixelRect crop{37, 21, 301, 203};
    const std::optional<GeometryFunction> rotate = GeometryFunction([=](const Image& image) {
        CropSpec spec(0.1, 0.1, 0.75, 0.7, 7, CropAspect::free);
        return perspectiveWarp(image, {}, spec, rotationAboutCenter(full, 7), full, crop);
    });
    const PixelRect out{0, 0, crop.width, crop.height};
    const Image base = Image::filled(out.width, out.height, cv::Scalar(0.8, 0.8, 0.8, 1));
    for (const MaskKind kind : allMaskKinds()) {
        MaskLayer layer(kind);
        layer.strokes = {BrushStroke({CurvePoint(0.2, 0.3), CurvePoint(0.7, 0.6)}, 0.05)};
        for (const auto* geo : {&rotate, static_cast<const std::optional<GeometryFunction>*>(nullptr)}) {
            const auto m = maskImage(renderer, layer, {.masks = &masks, .base = &base, .extent = out, .full = full, .geo = geo});
            ASSERT_TRUE(m) << rawValue(kind);
            EXPECT_EQ(m->extent(), out) << rawValue(kind);
        }
    }
}
