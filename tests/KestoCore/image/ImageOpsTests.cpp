#include "KestoCore/image/ImageBlur.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

using namespace kesto;

namespace {

Image loadPng(const std::string& name) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const std::string path = test::fixture(name).string();
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    png.format = PNG_FORMAT_RGBA;
    cv::Mat rgba(int(png.height), int(png.width), CV_8UC4);
    if (!png_image_finish_read(&png, nullptr, rgba.data, 0, nullptr)) return {};
    return imageFromMat(rgba);
}

// Greys of a 1-channel pattern in an opaque image.
Image fromGrey(const cv::Mat& grey, int x = 0, int y = 0) { return Image::fromMat(grey, x, y); }

double maxDiff(const Image& a, const Image& b) { return cv::norm(a.mat(), b.mat(), cv::NORM_INF); }

Image photo() {
    static const Image image = loadPng("astronaut.png");
    return image;
}

} // namespace

// ---------------------------------------------------------------- per pixel

TEST(ImageOpsPixel, ColourOperationsOnKnownPixels) {
    const cv::Vec4f in(0.2f, 0.5f, 1.5f, 0.8f);
    ColorMatrix m;
    m.r = {0, 1, 0, 0};
    m.a = {0, 0, 0, 0.5f};
    m.bias = {0.1f, 0, 0, 0};
    struct Case { const char* name; std::function<Image(const Image&)> op; cv::Vec4f expected; };
    const std::vector<Case> cases = {
        {"matrix", [&](const Image& i) { return colorMatrix(i, m); }, {0.6f, 0.5f, 1.5f, 0.4f}},
        {"scaleRGB", [](const Image& i) { return colorMatrix(i, ColorMatrix::scaleRGB(2)); }, {0.4f, 1.0f, 3.0f, 0.8f}},
        {"clamp", [](const Image& i) { return colorClamp(i); }, {0.2f, 0.5f, 1.0f, 0.8f}},
        {"clampRange", [](const Image& i) { return colorClamp(i, {0.3f, 0, 0, 0}, {1, 0.4f, 2, 1}); }, {0.3f, 0.4f, 1.5f, 0.8f}},
        {"invert", [](const Image& i) { return colorInvert(i); }, {0.8f, 0.5f, -0.5f, 0.8f}},
        {"exposure", [](const Image& i) { return exposureAdjust(i, -1); }, {0.1f, 0.25f, 0.75f, 0.8f}},
        {"exposureNaN", [](const Image& i) { return exposureAdjust(i, NAN); }, in},
        {"matrixNaN", [](const Image& i) { return colorMatrix(i, ColorMatrix::scaleRGB(NAN)); }, in},
    };
    const Image image = Image::filled(3, 2, cv::Scalar(in[0], in[1], in[2], in[3]));
    for (const Case& c : cases) {
        const Image out = c.op(image);
        ASSERT_EQ(out.extent(), image.extent()) << c.name;
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(out.at(2, 1)[ch], c.expected[ch], 1e-6) << c.name << " " << ch;
    }
    EXPECT_FLOAT_EQ(image.at(0, 0)[0], 0.2f); // plain forms leave the input alone

    // The in-place forms and a fused mapPixels agree with the chained plain forms.
    Image fused = image.clone();
    mapPixels(fused, [&](cv::Vec4f& p) {
        p = m(p);
        for (int ch = 0; ch < 4; ++ch) p[ch] = std::clamp(p[ch], 0.0f, 1.0f);
    });
    Image chained = image.clone();
    colorMatrixInPlace(chained, m);
    colorClampInPlace(chained);
    EXPECT_EQ(maxDiff(fused, chained), 0.0);
    EXPECT_EQ(maxDiff(chained, colorClamp(colorMatrix(image, m))), 0.0);
}

// ------------------------------------------------------------ blends

struct BlendCase {
    BlendMode mode;
    float input, background, expected;
};

class ImageOpsBlend : public testing::TestWithParam<BlendCase> {};

TEST_P(ImageOpsBlend, OpaqueFormula) {
    const BlendCase c = GetParam();
    const Image in = Image::filled(2, 2, cv::Scalar(c.input, c.input, c.input, 1));
    const Image bg = Image::filled(2, 2, cv::Scalar(c.background, c.background, c.background, 1));
    const Image out = blend(c.mode, in, bg);
    EXPECT_NEAR(out.at(1, 1)[0], c.expected, 1e-6);
    EXPECT_FLOAT_EQ(out.at(1, 1)[3], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, ImageOpsBlend,
                         testing::Values(BlendCase{BlendMode::multiply, 0.5f, 0.8f, 0.4f},
                                         BlendCase{BlendMode::linearDodge, 0.5f, 0.8f, 1.3f},
                                         BlendCase{BlendMode::subtract, 0.3f, 0.8f, 0.5f}, // background − input
                                         BlendCase{BlendMode::divide, 0.5f, 0.2f, 0.4f},   // background / input
                                         BlendCase{BlendMode::divide, 0.0f, 0.2f, 0.0f},
                                         BlendCase{BlendMode::overlay, 0.7f, 0.25f, 0.35f},
                                         BlendCase{BlendMode::overlay, 0.7f, 0.75f, 0.85f},
                                         BlendCase{BlendMode::overlay, 0.5f, 0.9f, 0.9f}, // grey is neutral
                                         BlendCase{BlendMode::sourceOver, 0.3f, 0.8f, 0.3f}));

TEST(ImageOpsTwoImages, ExtentsAlphaDissolveAndMask) {
    const Image bg = Image::filled(4, 4, cv::Scalar(0.8, 0.6, 0.4, 1));
    const Image small = Image::filled(2, 2, cv::Scalar(0.5, 0.5, 0.5, 1), 2, 2); // top-right quarter
    const Image out = blend(BlendMode::multiply, small, bg);
    EXPECT_EQ(out.extent(), bg.extent());
    EXPECT_NEAR(out.at(3, 0)[0], 0.4, 1e-6); // row 0 is the top: inside the small image
    EXPECT_NEAR(out.at(0, 3)[0], 0.8, 1e-6); // bottom-left: outside, background kept

    const Image halfClear = Image::filled(4, 4, cv::Scalar(0.0, 0.0, 0.0, 0.5));
    EXPECT_NEAR(blend(BlendMode::sourceOver, halfClear, bg).at(0, 0)[0], 0.4, 1e-6);

    EXPECT_NEAR(dissolve(bg, small, 0.25).at(3, 0)[1], 0.6 * 0.75 + 0.5 * 0.25, 1e-6);
    EXPECT_EQ(maxDiff(dissolve(bg, small, 0.0), bg), 0.0);

    // Mask: red selects the input; outside the mask the background stays.
    Image mask = Image::filled(4, 2, cv::Scalar(0.25, 0.9, 0.9, 1), 0, 2); // top half, red 0.25
    mask.at(0, 0) = cv::Vec4f(1, 0, 0, 1);
    const Image input = Image::filled(4, 4, cv::Scalar(0, 0, 0, 1));
    const Image mixed = blendWithMask(input, bg, mask);
    EXPECT_NEAR(mixed.at(0, 0)[0], 0.0, 1e-6);
    EXPECT_NEAR(mixed.at(1, 1)[0], 0.8 * 0.75, 1e-6);
    EXPECT_NEAR(mixed.at(1, 3)[0], 0.8, 1e-6);
    Image inPlace = bg.clone();
    blendWithMaskInPlace(input, inPlace, mask);
    EXPECT_EQ(maxDiff(inPlace, mixed), 0.0);
}

// ------------------------------------------------------------ cube

namespace {

std::vector<float> identityCube(int n) {
    std::vector<float> cube(size_t(n) * n * n * 4);
    size_t i = 0;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                cube[i++] = float(r) / (n - 1);
                cube[i++] = float(g) / (n - 1);
                cube[i++] = float(b) / (n - 1);
                cube[i++] = 1;
            }
    return cube;
}

std::vector<float> readCubeFile(const std::string& name, int& size) {
    std::ifstream in(test::fixture(name));
    std::vector<float> cube;
    std::string line;
    size = 0;
    while (std::getline(in, line)) {
        if (line.rfind("LUT_3D_SIZE", 0) == 0) size = std::stoi(line.substr(11));
        if (line.empty() || !(std::isdigit(uint8_t(line[0])) || line[0] == '-' || line[0] == '.')) continue;
        std::istringstream s(line);
        float r, g, b;
        if (s >> r >> g >> b) cube.insert(cube.end(), {r, g, b, 1});
    }
    return cube;
}

} // namespace

TEST(ImageOpsCube, IdentityCubeIsIdentityOnAPhoto) {
    const Image image = photo();
    ASSERT_FALSE(image.empty());
    const std::vector<float> cube = identityCube(17);
    const Image out = colorCube(image, cube.data(), 17);
    EXPECT_LT(maxDiff(out, image), 2e-6);
    Image inPlace = image.clone();
    colorCubeInPlace(inPlace, nullptr, 17); // no cube: no change
    EXPECT_EQ(maxDiff(inPlace, image), 0.0);
}

TEST(ImageOpsCube, RealCubeAtGridPointsAndClampedOutside) {
    int n = 0;
    const std::vector<float> cube = readCubeFile("teal_lows_orange_highs_33.cube", n);
    ASSERT_EQ(n, 33);
    ASSERT_EQ(cube.size(), size_t(33 * 33 * 33 * 4));
    // Grid points: the cube's sRGB-encoded entries come back decoded.
    const int points[][3] = {{0, 0, 0}, {32, 32, 32}, {5, 20, 31}, {16, 3, 9}, {1, 31, 0}};
    Image image(5, 1);
    for (int i = 0; i < 5; ++i)
        image.at(i, 0) = {float(srgbDecodeExact(points[i][0] / 32.0)), float(srgbDecodeExact(points[i][1] / 32.0)),
                          float(srgbDecodeExact(points[i][2] / 32.0)), 0.7f};
    const Image out = colorCube(image, cube.data(), n);
    for (int i = 0; i < 5; ++i) {
        const float* entry = &cube[((size_t(points[i][2]) * n + points[i][1]) * n + points[i][0]) * 4];
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(out.at(i, 0)[ch], srgbDecodeExact(entry[ch]), 2e-5) << i << " " << ch;
        EXPECT_FLOAT_EQ(out.at(i, 0)[3], 0.7f);
    }
    // Above 1 and below 0 clamp to the cube's faces.
    const Image outside = colorCube(Image::filled(1, 1, cv::Scalar(3, -1, 1, 1)), cube.data(), n);
    const float* corner = &cube[((size_t(32) * n + 0) * n + 32) * 4];
    EXPECT_NEAR(outside.at(0, 0)[0], srgbDecodeExact(corner[0]), 2e-5);
    EXPECT_NEAR(outside.at(0, 0)[1], srgbDecodeExact(corner[1]), 2e-5);
}

TEST(ImageOpsCube, RowLookupGivesTheSameFloatsAsOnePixelLookups) {
    // The row form runs eight pixels at a time on processors that can; it
    // must give exactly the per-pixel result, tails, NaN, values outside
    // 0...1 and a cube whose entries leave 0...1 (headroom) included.
    int n = 0;
    std::vector<float> cube = readCubeFile("teal_lows_orange_highs_33.cube", n);
    ASSERT_EQ(n, 33);
    for (size_t i = 0; i < cube.size(); i += 37) cube[i] = (i % 3 == 0) ? 1.6f : -0.2f;
    const Image image = photo();
    ASSERT_FALSE(image.empty());
    const ColorCubeLookup lookup(cube.data(), n);
    for (const CubeLookupMode how : {CubeLookupMode::exact, CubeLookupMode::draft}) {
        const ColorCubeLookup interpolated(cube.data(), n, how);
        for (const int width : {1, 7, 8, 13, 64, 301}) {
            std::vector<cv::Vec4f> in(static_cast<size_t>(width)), out(static_cast<size_t>(width));
            for (int c = 0; c < width; ++c) in[size_t(c)] = image.at((c * 131) % image.width(), c % image.height());
            in[0] = {2.5f, -0.5f, std::nanf(""), 0.25f};
            if (width > 5) in[5] = {1.0f, 0.0f, 0.5f, 1.0f};
            // Ties between fractions (greys, two equal components).
            if (width > 9) in[9] = {0.2f, 0.2f, 0.2f, 1.0f};
            if (width > 10) in[10] = {0.3f, 0.3f, 0.05f, 1.0f};
            std::vector<float> fourth(in.size());
            interpolated.row(in.data(), out.data(), width, fourth.data());
            for (int c = 0; c < width; ++c) {
                float one = 0;
                const cv::Vec4f expected = interpolated(in[size_t(c)], &one);
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_EQ(out[size_t(c)][ch], expected[ch]) << int(how) << " " << width << " " << c << " " << ch;
                EXPECT_EQ(fourth[size_t(c)], one) << int(how) << " " << width << " " << c;
            }
            interpolated.row(in.data(), in.data(), width); // in place
            EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(cv::Vec4f)), 0) << width;
        }
    }
    // The one-value cube takes the same cells: its row form matches its
    // per-pixel form, and a cube holding a colour cube's red channel gives
    // that cube's red before decoding.
    std::vector<float> red(cube.size() / 4);
    for (size_t i = 0; i < red.size(); ++i) red[i] = cube[i * 4];
    const ScalarCubeLookup scalar(red.data(), n);
    const ColorCubeLookup encodedRed(cube.data(), n);
    for (const int width : {1, 7, 8, 13, 64}) {
        std::vector<cv::Vec4f> in(static_cast<size_t>(width));
        std::vector<float> out(static_cast<size_t>(width));
        for (int c = 0; c < width; ++c) in[size_t(c)] = image.at((c * 71) % image.width(), (c * 3) % image.height());
        in[0] = {2.5f, -0.5f, std::nanf(""), 0.25f};
        scalar.row(in.data(), out.data(), width);
        for (int c = 0; c < width; ++c) {
            EXPECT_EQ(out[size_t(c)], scalar(in[size_t(c)])) << width << " " << c;
            EXPECT_NEAR(srgbDecodeExact(out[size_t(c)]), encodedRed(in[size_t(c)])[0], 1e-5) << width << " " << c;
        }
    }
    // Values carried in a colour cube's fourth channel come out of its
    // lookup as the one-value lookup gives them, and the colours as without.
    std::vector<float> carrying = cube;
    for (size_t i = 0; i < red.size(); ++i) carrying[i * 4 + 3] = red[(i * 7) % red.size()] - 0.3f;
    std::vector<float> carried(red.size());
    for (size_t i = 0; i < red.size(); ++i) carried[i] = carrying[i * 4 + 3];
    const ColorCubeLookup both(carrying.data(), n);
    const ScalarCubeLookup alone(carried.data(), n);
    for (const int width : {1, 7, 8, 13, 64, 301}) {
        std::vector<cv::Vec4f> in(static_cast<size_t>(width)), colours(in.size()), plain(in.size());
        std::vector<float> fourth(in.size()), expected(in.size());
        for (int c = 0; c < width; ++c) in[size_t(c)] = image.at((c * 37) % image.width(), (c * 5) % image.height());
        in[0] = {2.5f, -0.5f, std::nanf(""), 0.25f};
        both.row(in.data(), colours.data(), width, fourth.data());
        lookup.row(in.data(), plain.data(), width);
        alone.row(in.data(), expected.data(), width);
        EXPECT_EQ(std::memcmp(colours.data(), plain.data(), in.size() * sizeof(cv::Vec4f)), 0) << width;
        EXPECT_EQ(std::memcmp(fourth.data(), expected.data(), in.size() * sizeof(float)), 0) << width;
        float one = 0;
        both(in[size_t(width - 1)], &one);
        EXPECT_EQ(one, expected[size_t(width - 1)]) << width;
    }
}

// ------------------------------------------------------------ blur

TEST(ImageOpsBlur, ConstantStaysConstantAndEdgesDoNotDarken) {
    const Image flat = Image::filled(300, 200, cv::Scalar(0.3, 0.6, 1.2, 1));
    for (double sigma : {0.7, 2.0, 20.0, 90.0}) {
        EXPECT_LT(maxDiff(gaussianBlur(flat, sigma), flat), 1e-5) << sigma;
    }
    const Image faded = gaussianBlur(flat, 2.0, EdgeMode::transparent);
    // Transparent edges fade the opacity (the border pixel keeps the half
    // kernel inside plus its own centre share) but not the colour.
    EXPECT_NEAR(faded.at(0, 100)[3], 0.5 + 0.5 / (std::sqrt(2 * M_PI) * 2.0), 0.003);
    EXPECT_NEAR(faded.at(0, 100)[0], 0.3, 1e-5);
    EXPECT_NEAR(faded.at(150, 100)[0], 0.3, 1e-5);

    // A view of a bigger image never sees its parent's pixels.
    Image parent = Image::filled(100, 100, cv::Scalar(1, 1, 1, 1));
    parent.mat()(cv::Rect(20, 20, 60, 60)).setTo(cv::Scalar(0, 0, 0, 1));
    Image view = parent.cropped({20, 20, 60, 60});
    for (double sigma : {3.0, 30.0}) {
        const Image blurred = gaussianBlur(view, sigma);
        double hi;
        cv::minMaxLoc(blurred.mat().reshape(1).colRange(0, 1), nullptr, &hi); // red of the first column
        EXPECT_LT(hi, 1e-6) << sigma;
        cv::minMaxLoc(blurred.mat().reshape(1), nullptr, &hi);
        EXPECT_LT(hi, 1.0 + 1e-6) << sigma;
        EXPECT_LT(cv::sum(blurred.mat())[0], 1e-3) << sigma;
    }
    gaussianBlurInPlace(view, 3.0);
    EXPECT_FLOAT_EQ(parent.at(10, 10)[0], 1.0f);
}

TEST(ImageOpsBlur, MatchesExactGaussianForSmallAndLargeSigma) {
    // A bright square, a ramp along the top edge and a bright left column:
    // the clamped edges must match the reference's repeated border too.
    cv::Mat grey(500, 600, CV_32F, cv::Scalar(0));
    grey(cv::Rect(280, 230, 40, 40)).setTo(1.0f);
    for (int c = 0; c < 600; ++c) grey.at<float>(1, c) += c / 600.0f;
    grey.col(0).setTo(0.8f);
    const Image image = fromGrey(grey);
    for (double sigma : {1.5, 5.0, 7.0, 12.0, 30.0, 60.0}) {
        cv::Mat exact;
        cv::GaussianBlur(grey, exact, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        const Image ours = gaussianBlur(image, sigma);
        std::vector<cv::Mat> planes;
        cv::split(ours.mat(), planes);
        double peak;
        cv::minMaxLoc(exact, nullptr, &peak);
        EXPECT_LT(cv::norm(planes[1], exact, cv::NORM_INF), 0.01 * peak) << sigma;
        EXPECT_NEAR(cv::sum(planes[1])[0], cv::sum(exact)[0], 0.006 * cv::sum(exact)[0]) << sigma;
    }
}

TEST(ImageOpsBlur, PlaneGetsWhatEachChannelOfAnOpaqueImageGets) {
    // A grey layer made as one plane must come out as the red channel of
    // the same layer made as an image.
    cv::Mat values(47, 61, CV_32F);
    cv::randu(values, 0.0f, 1.0f);
    const Image image = Image::fromMat(values, 5, -3);
    const Plane plane{values.clone(), image.extent()};
    const auto red = [](const Image& i) {
        cv::Mat r;
        cv::extractChannel(i.mat(), r, 0);
        return r;
    };
    const auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
    };
    for (const double scale : {1.0, 1.875, 0.75}) {
        SCOPED_TRACE(scale);
        Image scaled = scaleAndMove(image, scale, scale, 0, 0, EdgeMode::clamp);
        Plane scaledPlane = scaleAndMove(plane, scale, scale, 0, 0, EdgeMode::clamp);
        ASSERT_EQ(scaledPlane.extent, scaled.extent());
        EXPECT_TRUE(same(scaledPlane.values, red(scaled)));
        for (const double sigma : {0.375, 9.0}) {
            Image blurred = scaled.clone();
            Plane blurredPlane{scaledPlane.values.clone(), scaledPlane.extent};
            gaussianBlurInPlace(blurred, sigma, EdgeMode::clamp);
            gaussianBlurInPlace(blurredPlane, sigma, EdgeMode::clamp);
            // A narrow blur's row pass (OpenCV's) may round a float step
            // differently for one channel than for four.
            EXPECT_LE(cv::norm(blurredPlane.values, red(blurred), cv::NORM_INF), 1.2e-7) << sigma;
        }
        // Inside: a view of the same pixels; beyond: the edges continued.
        const PixelRect e = scaled.extent();
        for (const PixelRect& to : {PixelRect{e.x + 3, e.y + 2, e.width - 7, e.height - 5},
                                    PixelRect{e.x - 4, e.y - 2, e.width + 9, e.height + 3}})
            EXPECT_TRUE(same(croppedTo(scaledPlane, to), red(croppedTo(scaled, to, EdgeMode::clamp))));
    }
    const PixelRect noiseExtent{-7, 11, 33, 20};
    const Plane noise = randomNoisePlane(noiseExtent, 42);
    EXPECT_EQ(noise.extent, noiseExtent);
    EXPECT_TRUE(same(noise.values, red(randomNoise(noiseExtent, 42))));
}

TEST(ImageOpsBlur, EdgeAwareSmoothIsTheChainOfItsSteps) {
    // The one-pass smoother against the operations it stands for, on sizes
    // where its row rings wrap, clamp at both ends at once (fewer rows or
    // columns than a kernel reaches) or split into bands, with a transparent
    // corner (the blurs then work on premultiplied colour) and a NaN.
    const auto chain = [](const Image& image, const EdgeAwareSmoothing& p) {
        Image smooth = gaussianBlur(image, p.smoothSigma, EdgeMode::clamp);
        Image mask = edges(gaussianBlur(image, p.edgeSigma, EdgeMode::clamp), p.intensity);
        ColorMatrix sum;
        const float g = float(p.gain);
        sum.r = sum.g = sum.b = {g, g, g, 0};
        sum.a = {0, 0, 0, 1};
        colorMatrixInPlace(mask, sum);
        colorClampInPlace(mask);
        gaussianBlurInPlace(mask, p.maskSigma, EdgeMode::clamp);
        blendWithMaskInPlace(image, smooth, mask);
        return smooth;
    };
    struct Case {
        int width, height;
        double smooth, edge, mask;
        bool transparentCorner;
    };
    for (const Case c : {Case{1, 1, 0.4, 0.35, 0.4, false}, Case{2, 9, 1.2, 0.7, 0.8, false},
                         Case{37, 3, 0.8, 0.7, 0.8, true}, Case{61, 700, 0.4, 0.35, 0.4, false},
                         Case{53, 211, 5.5, 0.7, 2.5, true}, Case{40, 130, 1.6, 0.05, 0.8, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " sigmas " << c.smooth << " " << c.edge
                                        << " " << c.mask);
        cv::Mat pixels(c.height, c.width, CV_32FC4);
        cv::randu(pixels, 0.0f, 1.0f);
        // Flat areas and hard edges, so both sides of the mask are seen.
        for (int r = 0; r < c.height; ++r)
            for (int col = 0; col < c.width; ++col) {
                auto& p = pixels.at<cv::Vec4f>(r, col);
                const float base = ((r / 5 + col / 7) % 2) ? 0.8f : 0.1f;
                p = {base + 0.05f * p[0], base + 0.05f * p[1], 0.5f * base + 0.05f * p[2], 1.0f};
                if (c.transparentCorner && r < c.height / 3 && col < c.width / 3) p[3] = 0.25f * float(r % 4);
            }
        if (c.width > 10 && c.height > 10) pixels.at<cv::Vec4f>(c.height / 2, c.width / 2)[1] = std::nanf("");
        const Image image = Image::fromMat(pixels, 3, -8);
        EdgeAwareSmoothing p;
        p.smoothSigma = c.smooth, p.edgeSigma = c.edge, p.maskSigma = c.mask, p.intensity = 26, p.gain = 0.6;
        ASSERT_TRUE(edgeAwareSmoothStreams(p));
        const Image ours = edgeAwareSmooth(image, p), theirs = chain(image, p);
        ASSERT_EQ(ours.extent(), image.extent());
        // Compared where neither is NaN: the NaN spreads over the blurs' reach alike.
        cv::Mat a = ours.mat().reshape(1), b = theirs.mat().reshape(1);
        double worst = 0;
        int nans = 0;
        for (int r = 0; r < a.rows; ++r)
            for (int col = 0; col < a.cols; ++col) {
                const float x = a.at<float>(r, col), y = b.at<float>(r, col);
                if (std::isnan(x) != std::isnan(y)) ++nans;
                else if (!std::isnan(x)) worst = std::max(worst, double(std::abs(x - y)));
            }
        EXPECT_EQ(nans, 0);
        EXPECT_LT(worst, 2e-6);
    }
}

// Written over its own pixels, band by band, the smoother must give the
// same floats as into a new image: a band that overwrote rows its
// neighbour still reads would show at every band boundary. Pixels another
// image shares stay as they were.
TEST(ImageOpsBlur, EdgeAwareSmoothInPlaceIsTheSameAsACopy) {
    struct Case {
        int width, height;
        double smooth, edge, mask;
        bool shared;
    };
    for (const Case c : {Case{1, 1, 0.8, 0.7, 0.8, false}, Case{23, 2000, 0.8, 0.7, 0.8, false},
                         Case{31, 997, 2.4, 0.35, 1.6, false}, Case{17, 400, 5.5, 1.4, 2.5, false},
                         Case{29, 300, 0.8, 0.7, 0.8, true}, Case{19, 150, 9.0, 0.7, 0.8, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " sigmas " << c.smooth << " " << c.edge
                                        << " " << c.mask << (c.shared ? " shared" : ""));
        cv::Mat pixels(c.height, c.width, CV_32FC4);
        cv::randu(pixels, 0.0f, 1.0f);
        for (int r = 0; r < c.height; ++r)
            for (int col = 0; col < c.width; ++col) {
                auto& p = pixels.at<cv::Vec4f>(r, col);
                p[0] += ((r / 9 + col / 5) % 2) ? 0.7f : 0.0f;
                p[3] = r % 37 == 5 ? 0.5f : 1.0f; // some rows not opaque
            }
        const Image original = Image::fromMat(pixels.clone(), 2, 5);
        EdgeAwareSmoothing p;
        p.smoothSigma = c.smooth, p.edgeSigma = c.edge, p.maskSigma = c.mask, p.intensity = 26, p.gain = 0.6;
        p.negligible = 1e-4;
        std::vector<cv::Vec4f> copyRows(size_t(c.height)), inPlaceRows(size_t(c.height));
        const Image copy = edgeAwareSmooth(original, p, [&](int r, const cv::Vec4f* row) { copyRows[size_t(r)] = row[0]; });
        Image image = Image::fromMat(pixels.clone(), 2, 5);
        const Image other = c.shared ? image : Image();
        edgeAwareSmoothInPlace(image, p, [&](int r, const cv::Vec4f* row) { inPlaceRows[size_t(r)] = row[0]; });
        ASSERT_EQ(image.extent(), copy.extent());
        EXPECT_EQ(cv::norm(image.mat(), copy.mat(), cv::NORM_INF), 0.0);
        if (edgeAwareSmoothStreams(p)) {
            EXPECT_EQ(inPlaceRows, copyRows);
        }
        if (c.shared) {
            EXPECT_EQ(cv::norm(other.mat(), original.mat(), cv::NORM_INF), 0.0);
        }
    }
}

// A full-size export hands the texture's luminance over in half floats and
// blurs it strip by strip of columns into half floats. The detail it adds
// must stay within a quarter of an 8-bit step of the float form's,
// across the strips' seams (128 columns) and the edges, for a blur of the
// size a 50 MP photo takes (just under the pyramid's) and a small one.
// The bilateral smoothing is OpenCV's filter with exact weights: on noisy
// planes with edges, over the radii and value ranges the noise reduction
// uses (and a plane narrower than its window), it stays within a few parts
// in a million of OpenCV's result, edges included; a NaN takes no part.
TEST(ImageOpsBlur, BilateralSmoothMatchesOpenCVsFilter) {
    struct Case {
        int width, height;
        double sigmaColour, sigmaSpace;
    };
    for (const Case& c : {Case{613, 97, 0.06, 2.5}, Case{250, 41, 0.02, 0.8}, Case{5, 3, 0.06, 2.5},
                          Case{64, 64, 1.0, 1.5}}) {
        cv::Mat plane(c.height, c.width, CV_32F);
        cv::randu(plane, 0.2, 0.3);
        plane(cv::Rect(0, 0, c.width / 2, c.height)) += 0.5f; // an edge the filter must keep
        cv::Mat mine, theirs;
        bilateralSmooth(plane, mine, c.sigmaColour, c.sigmaSpace);
        cv::bilateralFilter(plane, theirs, -1, c.sigmaColour, c.sigmaSpace, cv::BORDER_REPLICATE);
        ASSERT_EQ(mine.size(), plane.size());
        EXPECT_LT(cv::norm(mine, theirs, cv::NORM_INF), 3e-6) << c.width << "x" << c.height;
    }
    cv::Mat plane(16, 16, CV_32F, cv::Scalar(0.5));
    plane.at<float>(8, 8) = std::numeric_limits<float>::quiet_NaN();
    cv::Mat out;
    bilateralSmooth(plane, out, 0.05, 2.5);
    EXPECT_FLOAT_EQ(out.at<float>(8, 8), 0.5f);
    EXPECT_FLOAT_EQ(out.at<float>(8, 9), 0.5f);
}

// Some rows of the smoothing are those rows of the whole plane's, to the bit:
// first, middle and last rows, one row, a plane narrower than the window and
// wider than one run of the loop, NaNs and an infinity among the values.
TEST(ImageOpsBlur, BilateralSmoothRowsAreTheWholePlanesRows) {
    struct Case {
        int width, height;
        double sigmaColour, sigmaSpace;
    };
    cv::RNG rng(5);
    for (const Case& c : {Case{613, 97, 0.06, 2.5}, Case{1100, 23, 0.02, 0.8}, Case{5, 9, 0.06, 2.5},
                          Case{64, 40, 1.0, 1.5}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        cv::Mat plane(c.height, c.width, CV_32F);
        rng.fill(plane, cv::RNG::UNIFORM, 0.2, 0.3);
        plane(cv::Rect(0, 0, c.width / 2, c.height)) += 0.5f;
        for (int i = 0; i < 8; ++i)
            plane.at<float>(rng.uniform(0, c.height), rng.uniform(0, c.width)) = std::numeric_limits<float>::quiet_NaN();
        plane.at<float>(c.height - 1, 0) = std::numeric_limits<float>::infinity();
        cv::Mat whole;
        bilateralSmooth(plane, whole, c.sigmaColour, c.sigmaSpace);
        for (const auto& [first, count] : {std::pair{0, 1}, std::pair{0, 4}, std::pair{c.height / 2, 3},
                                           std::pair{c.height - 2, 2}, std::pair{0, c.height}}) {
            cv::Mat rows;
            bilateralSmoothRows(plane, first, count, rows, c.sigmaColour, c.sigmaSpace);
            ASSERT_EQ(rows.size(), cv::Size(c.width, count));
            EXPECT_EQ(std::memcmp(rows.data, whole.rowRange(first, first + count).clone().data,
                                  size_t(count) * size_t(c.width) * sizeof(float)),
                      0)
                << "rows " << first << "+" << count;
            cv::Mat same = plane.clone(); // into its own source
            bilateralSmoothRows(same, first, count, same, c.sigmaColour, c.sigmaSpace);
            EXPECT_EQ(cv::norm(same, rows, cv::NORM_INF), 0) << "in place, rows " << first << "+" << count;
        }
    }
}

TEST(ImageOpsBlur, LuminanceDetailFromHalfFloatsKeepsTheFloatDetail) {
    cv::Mat photo(83, 301, CV_32FC4);
    cv::randu(photo, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 1.5);
    photo.colRange(150, 301).rowRange(0, 40) *= 0.02; // deep shadows, where the roundings weigh most
    photo.col(0).setTo(cv::Scalar(0, 0, 0, 1));
    std::vector<cv::Mat> channels;
    cv::split(photo, channels);
    channels[3].setTo(1.0f);
    cv::merge(channels, photo);
    const Image image = Image::fromMat(photo);
    for (const double radius : {5.77, 1.0}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        const cv::Mat floats = luminanceMat(image);
        cv::Mat halves;
        floats.convertTo(halves, CV_16F);
        const LuminanceDetail fromFloats(floats.clone(), 1.35, radius), fromHalves(halves, 1.35, radius);
        double worst = 0;
        for (int r = 0; r < photo.rows; ++r) {
            std::vector<cv::Vec4f> a(photo.ptr<cv::Vec4f>(r), photo.ptr<cv::Vec4f>(r) + photo.cols), b = a;
            fromFloats.addTo(r, a.data(), photo.cols);
            fromHalves.addTo(r, b.data(), photo.cols);
            for (int c = 0; c < photo.cols; ++c)
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs(double(srgbEncodeExact(a[size_t(c)][ch])) -
                                                     srgbEncodeExact(b[size_t(c)][ch])));
        }
        EXPECT_LT(worst * 255, 0.25);
    }
}

TEST(ImageOpsBlur, UnsharpSharpenEdgesOnAStep) {
    cv::Mat grey(40, 40, CV_32F, cv::Scalar(0.2));
    grey.colRange(20, 40).setTo(0.6f);
    Image step = fromGrey(grey);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c) step.at(c, r)[0] += 0.1f; // a colour cast that sharpening must keep

    const Image unsharp = unsharpMask(step, 2.0, 0.5);
    EXPECT_GT(unsharp.at(20, 10)[1], 0.6f); // overshoot on the bright side
    EXPECT_LT(unsharp.at(19, 10)[1], 0.2f);
    EXPECT_NEAR(unsharp.at(2, 10)[1], 0.2f, 1e-5); // flat areas untouched

    const Image sharp = sharpenLuminance(step, 0.8, 1.5);
    EXPECT_GT(sharp.at(20, 10)[1], 0.6f);
    EXPECT_LT(sharp.at(19, 10)[1], 0.2f);
    // The colour follows the luminance as a ratio: towards white on the
    // bright side, towards black on the dark side.
    EXPECT_NEAR((1 - sharp.at(20, 10)[0]) / (1 - sharp.at(20, 10)[1]), 0.3f / 0.4f, 1e-4);
    EXPECT_NEAR(sharp.at(19, 10)[0] / sharp.at(19, 10)[1], 0.3f / 0.2f, 1e-4);
    EXPECT_EQ(maxDiff(sharpenLuminance(step, 0.0, 1.5), step), 0.0);
    EXPECT_EQ(maxDiff(unsharpMask(step, 2.0, 0.0), step), 0.0);

    const Image e = edges(step, 2.0);
    EXPECT_NEAR(e.at(5, 10)[1], 0.0f, 1e-6);
    EXPECT_NEAR(e.at(20, 10)[1], 2.0 * 0.4, 1e-5); // the step height on either side, times intensity
    EXPECT_FLOAT_EQ(e.at(20, 10)[3], 1.0f);
}

TEST(ImageOpsBlur, HighlightShadowNeutralLiftsShadowsDarkensHighlights) {
    const Image image = photo();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(maxDiff(highlightShadowAdjust(image, 1.0, 0.0, 5.0), image), 0.0);

    cv::Mat grey(64, 64, CV_32F);
    for (int c = 0; c < 64; ++c) grey.col(c).setTo(float(srgbDecodeExact(c / 63.0)));
    const Image ramp = fromGrey(grey);
    const Image lifted = highlightShadowAdjust(ramp, 1.0, 0.7, 0.0);
    const Image tamed = highlightShadowAdjust(ramp, 0.25, 0.0, 0.0);
    EXPECT_GT(lifted.at(16, 5)[0], ramp.at(16, 5)[0] * 1.3f);
    EXPECT_NEAR(lifted.at(63, 5)[0], ramp.at(63, 5)[0], 1e-4);
    EXPECT_LT(tamed.at(56, 5)[0], ramp.at(56, 5)[0] * 0.8f);
    EXPECT_NEAR(tamed.at(3, 5)[0], ramp.at(3, 5)[0], 1e-3);
    for (int c = 1; c < 64; ++c) { // tones keep their order
        EXPECT_GT(lifted.at(c, 5)[0], lifted.at(c - 1, 5)[0]);
        EXPECT_GT(tamed.at(c, 5)[0], tamed.at(c - 1, 5)[0]);
    }
    // With a radius, the local base decides: a small bright detail in a dark
    // area is lifted with the area, not treated as a highlight.
    const Image local = highlightShadowAdjust(image, 1.0, 0.5, 8.0);
    EXPECT_GT(cv::mean(local.mat())[1], cv::mean(image.mat())[1]);
}

TEST(ImageOpsBlur, MaskedVariableBlur) {
    const Image image = photo();
    ASSERT_FALSE(image.empty());
    const Image zero = Image::filled(512, 512, cv::Scalar(0, 0, 0, 1));
    EXPECT_EQ(maxDiff(maskedVariableBlur(image, zero, 40.0), image), 0.0);
    EXPECT_EQ(maxDiff(maskedVariableBlur(image, Image(), 40.0), image), 0.0);

    const Image full = Image::filled(512, 512, cv::Scalar(1, 1, 1, 1));
    for (double radius : {4.0, 12.0}) // a streamed direct level and a pyramid level
        EXPECT_LT(maxDiff(maskedVariableBlur(image, full, radius), gaussianBlur(image, radius)), 1e-5) << radius;

    // Left half masked: the right half stays sharp, the left half is blurred.
    const Image half = Image::filled(256, 512, cv::Scalar(1, 1, 1, 1));
    const Image out = maskedVariableBlur(image, half, 12.0);
    const Image blurred = gaussianBlur(image, 12.0);
    EXPECT_EQ(maxDiff(out.cropped({256, 0, 256, 512}), image.cropped({256, 0, 256, 512})), 0.0);
    EXPECT_LT(maxDiff(out.cropped({0, 0, 256, 512}), blurred.cropped({0, 0, 256, 512})), 1e-5);
    // Half strength sits between sharp and fully blurred.
    const Image mid = maskedVariableBlur(image, Image::filled(512, 512, cv::Scalar(0.5, 0.5, 0.5, 1)), 12.0);
    const Image exactMid = gaussianBlur(image, 6.0);
    EXPECT_LT(cv::norm(mid.mat(), exactMid.mat(), cv::NORM_L1), 0.2 * cv::norm(image.mat(), exactMid.mat(), cv::NORM_L1));
}

// ------------------------------------------------------------ geometry

TEST(ImageOpsGeometry, LanczosSizesConstantsAndPhotoQuality) {
    const Image flat = Image::filled(101, 51, cv::Scalar(0.25, 0.5, 2.0, 1));
    struct Case { double scale, aspect; int w, h; };
    const Case cases[] = {{0.5, 1, 51, 26}, {2, 1, 202, 102}, {0.1, 2, 20, 5}, {0.013, 1, 1, 1}};
    for (const Case& c : cases) {
        const Image out = lanczosScale(flat, c.scale, c.aspect);
        EXPECT_EQ(out.width(), c.w) << c.scale;
        EXPECT_EQ(out.height(), c.h) << c.scale;
        EXPECT_LT(maxDiff(out, Image::filled(c.w, c.h, cv::Scalar(0.25, 0.5, 2.0, 1))), 1e-5) << c.scale;
    }
    // A big reduction of a real photo is close to area averaging (no aliasing)
    // and its mean is kept.
    const Image image = photo();
    const Image small = lanczosResize(image, 64, 64);
    cv::Mat area;
    cv::resize(image.mat(), area, cv::Size(64, 64), 0, 0, cv::INTER_AREA);
    EXPECT_LT(cv::norm(small.mat(), area, cv::NORM_L1) / (64 * 64 * 4), 0.02);
    EXPECT_NEAR(cv::mean(small.mat())[0], cv::mean(image.mat())[0], 0.003);
    // Fine stripes average out instead of aliasing into bands.
    cv::Mat stripes(600, 600, CV_32F);
    for (int c = 0; c < 600; ++c) stripes.col(c).setTo(c % 2 ? 1.0f : 0.0f);
    const Image shrunk = lanczosResize(fromGrey(stripes), 70, 70);
    cv::Mat red;
    cv::extractChannel(shrunk.mat(), red, 0);
    double lo, hi;
    cv::minMaxLoc(red, &lo, &hi);
    EXPECT_GT(lo, 0.4);
    EXPECT_LT(hi, 0.6);
}

// A large export scaled down a band at a time must give the whole
// picture's resize: reductions and an enlargement, bands shorter than the
// kernel and of uneven heights, and a picture with transparency.
TEST(ImageOpsGeometry, LanczosBandsGiveTheWholeResize) {
    Image image = photo();
    Image holed = image.clone();
    holed.mat()(cv::Rect(40, 30, 90, 50)).setTo(cv::Scalar(0.9, 0.2, 0.1, 0.0));
    struct Case { int w, h; std::vector<int> bands; bool transparent; };
    const Case cases[] = {{200, 190, {37, 100, 1, 500}, false},
                          {61, 40, {3}, false},
                          {300, 1000, {64}, false},
                          {131, 77, {128, 5}, true}};
    for (const Case& c : cases) {
        const Image& source = c.transparent ? holed : image;
        const Image whole = lanczosResize(source, c.w, c.h);
        LanczosBands scaling(source.width(), source.height(), c.w, c.h);
        cv::Mat banded(c.h, c.w, CV_32FC4, cv::Scalar::all(-1));
        int next = 0, top = 0;
        for (size_t i = 0; top < source.height(); ++i) {
            const int rows = std::min(c.bands[i % c.bands.size()], source.height() - top);
            int first = -1;
            const cv::Mat done = scaling.add(source.mat().rowRange(top, top + rows), first);
            top += rows;
            ASSERT_EQ(first, next); // in order, none missing
            if (!done.empty()) done.copyTo(banded.rowRange(first, first + done.rows));
            next += done.rows;
        }
        EXPECT_EQ(next, c.h) << c.w << " x " << c.h;
        EXPECT_LE(cv::norm(banded, whole.mat(), cv::NORM_INF), c.transparent ? 1e-5 : 0.0) << c.w << " x " << c.h;
    }
}

TEST(ImageOpsGeometry, AffineAndPerspectiveRespectYUp) {
    // 4 x 2 image, top-left pixel marked: extent (0,0,4,2); it covers [0,1)x[1,2).
    Image image = Image::filled(4, 2, cv::Scalar(0, 0, 0, 1));
    image.at(0, 0) = cv::Vec4f(1, 0, 0, 1);

    const Image moved = scaleAndMove(image, 1, 1, 3, 2);
    EXPECT_EQ(moved.extent(), (PixelRect{3, 2, 4, 2}));
    EXPECT_EQ(maxDiff(moved.movedTo(0, 0), image), 0.0);

    // Quarter turn anticlockwise about the origin: (x, y) -> (−y, x). The
    // marked pixel's centre (0.5, 1.5) lands at (−1.5, 0.5): left column,
    // bottom row.
    const Image turned = affineTransform(image, cv::Matx23d(0, -1, 0, 1, 0, 0));
    EXPECT_EQ(turned.extent(), (PixelRect{-2, 0, 2, 4}));
    const int row = turned.rowForY(0);
    EXPECT_NEAR(turned.at(0, row)[0], 1.0f, 1e-5);
    EXPECT_NEAR(turned.at(1, row)[0], 0.0f, 1e-5);

    // Corners on a shifted rectangle are the same move; a real keystone
    // narrows the top.
    const Image shifted = perspectiveTransform(image, {3, 2}, {7, 2}, {7, 4}, {3, 4});
    EXPECT_EQ(shifted.extent(), moved.extent());
    EXPECT_LT(maxDiff(shifted, moved), 1e-5);
    const Image photoIn = photo();
    const Image keystone = perspectiveTransform(photoIn, {0, 0}, {512, 0}, {412, 512}, {100, 512},
                                                photoIn.extent(), EdgeMode::transparent);
    EXPECT_EQ(keystone.extent(), photoIn.extent());
    EXPECT_FLOAT_EQ(keystone.at(2, 2)[3], 0.0f);   // top-left corner now outside the picture
    EXPECT_FLOAT_EQ(keystone.at(2, 509)[3], 1.0f); // bottom-left still inside
    const cv::Matx33d h = perspectiveMatrix({0, 0, 512, 512}, {0, 0}, {512, 0}, {412, 512}, {100, 512});
    const cv::Vec3d top = h * cv::Vec3d(0, 512, 1);
    EXPECT_NEAR(top[0] / top[2], 100, 1e-6);

    // A half-pixel move of a logo: its edge turns half transparent, not dark.
    const Image logo = Image::filled(4, 4, cv::Scalar(1, 0.5, 0, 1));
    const Image placed = scaleAndMove(logo, 1, 1, 10.5, 0);
    EXPECT_EQ(placed.extent(), (PixelRect{10, 0, 5, 4}));
    EXPECT_NEAR(placed.at(0, 1)[3], 0.5f, 0.02);
    EXPECT_NEAR(placed.at(0, 1)[0], 1.0f, 1e-5);
    EXPECT_NEAR(placed.at(0, 1)[1], 0.5f, 1e-5);

    EXPECT_TRUE(affineTransform(image, cv::Matx23d(0, 0, 0, 0, 0, 0)).empty());
    EXPECT_TRUE(perspectiveTransform(image, {0, 0}, {0, 0}, {0, 0}, {0, 0}).empty());
    EXPECT_TRUE(scaleAndMove(image, 1e9, 1e9, 0, 0).empty()); // no runaway allocation
}

TEST(ImageOpsGeometry, CroppedToClampsOrClears) {
    Image image = Image::filled(2, 2, cv::Scalar(0, 0, 0, 1), 10, 10);
    image.at(0, 0) = cv::Vec4f(1, 1, 1, 1); // (10, 11): top-left
    const Image clamped = croppedTo(image, {8, 8, 6, 6}, EdgeMode::clamp);
    EXPECT_EQ(clamped.extent(), (PixelRect{8, 8, 6, 6}));
    EXPECT_FLOAT_EQ(clamped.at(0, 0)[0], 1.0f);                   // far top-left takes the top-left pixel
    EXPECT_FLOAT_EQ(clamped.at(5, 5)[0], 0.0f);
    const Image clear = croppedTo(image, {8, 8, 6, 6});
    EXPECT_FLOAT_EQ(clear.at(0, 0)[3], 0.0f);
    EXPECT_FLOAT_EQ(clear.at(2, clear.rowForY(11))[0], 1.0f);
}

// ------------------------------------------------------------ generators

TEST(ImageOpsGenerators, GradientsAreYUp) {
    // White at the top (point0 high), black at the bottom.
    const PixelRect e{0, 0, 10, 100};
    const Image lin = linearGradient(e, {5, 90}, {5, 50}, {1, 1, 1, 1}, {0, 0, 0, 1});
    EXPECT_FLOAT_EQ(lin.at(3, 0)[0], 1.0f);  // top row (y = 99)
    EXPECT_FLOAT_EQ(lin.at(3, 99)[0], 0.0f); // bottom row
    EXPECT_NEAR(lin.at(3, lin.rowForY(70))[0], (70.5 - 50) / 40, 1e-5);

    const Image rad = radialGradient({0, 0, 200, 100}, {150, 80}, 10, 30, {1, 1, 1, 1}, {0, 0, 0, 0});
    EXPECT_FLOAT_EQ(rad.at(150, rad.rowForY(80))[0], 1.0f);
    EXPECT_FLOAT_EQ(rad.at(150, rad.rowForY(20))[0], 0.0f); // far below the centre
    EXPECT_NEAR(rad.at(150, rad.rowForY(100 - 1))[0], 1.0 - (std::hypot(0.5, 19.5) - 10) / 20, 1e-5);
    // Elliptical rings: twice as far along x for the same value.
    const Image ell = radialGradient({0, 0, 200, 100}, {100, 50}, 0, 40, {0, 0, 0, 1}, {1, 1, 1, 1}, {2, 1});
    EXPECT_NEAR(ell.at(100 + 40, ell.rowForY(50))[0], ell.at(100, ell.rowForY(50 + 20))[0], 0.02);
}

TEST(ImageOpsGenerators, NoiseIsRepeatablePerSeedAndPosition) {
    const Image a = randomNoise({-5, -5, 300, 200}, 42);
    EXPECT_EQ(maxDiff(a, randomNoise({-5, -5, 300, 200}, 42)), 0.0);
    EXPECT_GT(maxDiff(a, randomNoise({-5, -5, 300, 200}, 43)), 0.5);
    // The same coordinates give the same values whatever extent is asked for.
    EXPECT_EQ(maxDiff(a.cropped({10, 20, 50, 60}), randomNoise({10, 20, 50, 60}, 42)), 0.0);
    const cv::Scalar mean = cv::mean(a.mat());
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(mean[ch], 0.5, 0.01);
    double lo, hi;
    cv::minMaxLoc(a.mat().reshape(1), &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LT(hi, 1.0);
}

TEST(ImageOpsReduce, AreaMinMaxPerChannelIgnoringNaN) {
    Image image = Image::filled(5, 5, cv::Scalar(0.5, 0.5, 0.5, 1));
    image.at(1, 1) = {-2, 0.5, 9, 1};
    image.at(4, 4) = {NAN, 3, 0.5, 1}; // bottom-right, (4, 0)
    MinMax all = areaMinMax(image);
    EXPECT_TRUE(all.found);
    EXPECT_EQ(all.min, cv::Vec4f(-2, 0.5, 0.5, 1));
    EXPECT_EQ(all.max, cv::Vec4f(0.5, 3, 9, 1));
    MinMax corner = areaMinMax(image, {3, 0, 10, 2}); // bottom-right, beyond the extent
    EXPECT_EQ(corner.max[1], 3.0f);
    EXPECT_EQ(corner.min[0], 0.5f);
    EXPECT_FALSE(areaMinMax(image, {20, 20, 2, 2}).found);
}
