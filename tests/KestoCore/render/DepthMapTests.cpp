#include "KestoCore/image/ImageOps.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/render/DepthMap.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kesto;

namespace {

void expectNormalised(const Image& depth) {
    const MinMax mm = areaMinMax(depth);
    ASSERT_TRUE(mm.found);
    EXPECT_NEAR(mm.min[0], 0.0, 1e-5);
    EXPECT_NEAR(mm.max[0], 1.0, 1e-5);
    EXPECT_EQ(depth.extent().x, 0);
    EXPECT_EQ(depth.extent().y, 0);
    const cv::Vec4f p = depth.at(depth.width() / 2, depth.height() / 2);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
    EXPECT_EQ(p[3], 1.0f);
}

// A 4 x 2 map whose columns hold 0, 1, 2, 3 (the top row) and 4...7 (the
// bottom row), normalised to 0...1.
Image ramp() {
    cv::Mat values(2, 4, CV_32F);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) values.at<float>(r, c) = float(r * 4 + c);
    return *DepthMap::normalised(values);
}

std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// A lens-blur style JPEG whose XMP holds a 4 x 1 depth PNG with the stored
// values 0, 85, 170, 255 in the given GDepth format (near 1 m, far 3 m).
std::filesystem::path lensBlurJpeg(const std::string& format) {
    cv::Mat depth(1, 4, CV_8UC3);
    for (int c = 0; c < 4; ++c) depth.at<cv::Vec3b>(0, c) = cv::Vec3b::all(uint8_t(c * 85));
    const std::string png = *codecs::encodePng(depth, {});
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                               "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                               "xmlns:GDepth='http://ns.google.com/photos/1.0/depthmap/' GDepth:Format='" +
                               format + "' GDepth:Near='1' GDepth:Far='3' GDepth:Mime='image/png' GDepth:Data='" +
                               base64(png) + "'/></rdf:RDF></x:xmpmeta>";
    const std::string payload = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
    const std::string photo = *codecs::encodeJpeg(cv::Mat(8, 16, CV_8UC3, cv::Scalar(120, 120, 120)), {});
    std::string file = photo.substr(0, 2) + "\xFF\xE1";
    file.push_back(char((payload.size() + 2) >> 8));
    file.push_back(char((payload.size() + 2) & 0xFF));
    file += payload + photo.substr(2);
    const auto path = test::freshFolder("gdepth") / ("depth-" + format + ".jpg");
    std::ofstream(path, std::ios::binary) << file;
    return path;
}

} // namespace

TEST(DepthMapTest, DepthBecomesDisparitySoNearerIsBrighter) {
    struct Case {
        const char* format;
        double expected[4];
    };
    // RangeLinear: distances 1, 1.67, 2.33, 3 m; RangeInverse: 1, 1.29, 1.8, 3 m.
    const Case cases[] = {{"RangeLinear", {1.0, 0.4, 1.0 / 7, 0.0}}, {"RangeInverse", {1.0, 2.0 / 3, 1.0 / 3, 0.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const auto depth = DepthMap::load(lensBlurJpeg(c.format));
        ASSERT_TRUE(depth);
        ASSERT_EQ(depth->width(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(depth->at(i, 0)[0], c.expected[i], 0.01) << i;
    }
}

TEST(DepthMapTest, LoadsHeifDisparity) {
    const auto depth = DepthMap::load(test::fixture("iphone13pro_portrait_depth_gainmap.heic"));
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->width(), 768);
    EXPECT_EQ(depth->height(), 576);
    expectNormalised(*depth);
}

TEST(DepthMapTest, LoadsLensBlurXmpDepth) {
    const auto depth = DepthMap::load(test::fixture("motorola_xt912_gdepth.jpg"));
    ASSERT_TRUE(depth);
    expectNormalised(*depth);
    // The map lies like the photo (portrait, 1536 x 2048).
    EXPECT_LT(depth->width(), depth->height());
}

TEST(DepthMapTest, FilesWithoutDepthGiveNone) {
    for (const char* name : {"flower.jpg", "samsung_s25ultra_gainmap.heic", "ultrahdr_render_gainmap_NOT_CAMERA.jpg",
                             "astronaut.png", "nikon_d1.nef", "does-not-exist.heic"})
        EXPECT_FALSE(DepthMap::load(test::fixture(name))) << name;
}

TEST(DepthMapTest, FlatMapsGiveNone) {
    EXPECT_FALSE(DepthMap::normalised(cv::Mat(3, 3, CV_32F, cv::Scalar(0.4))));
    EXPECT_FALSE(DepthMap::normalised(cv::Mat()));
}

TEST(DepthMapTest, ValueClampsAndFollowsYUp) {
    const Image depth = ramp();
    // (1, 1) samples at 0.999: the top-right pixel, value 3 of 7.
    EXPECT_NEAR(DepthMap::value(depth, {1, 1}), 3.0 / 7, 1e-6);
    // Left column, lower half (y up): the bottom row's first value, 4 of 7.
    EXPECT_NEAR(DepthMap::value(depth, {-0.2, 0.25}), 4.0 / 7, 1e-6);
    EXPECT_NEAR(DepthMap::value(depth, {0.6, 0.9}), 2.0 / 7, 1e-6);
    EXPECT_NEAR(DepthMap::value(depth, {std::nan(""), 0}), 4.0 / 7, 1e-6);
}

TEST(DepthMapTest, AutoFocusUsesFirstFaceThenSubject) {
    const Image depth = ramp();
    const std::vector<Rect> faces = {{0.0, 0.5, 0.2, 0.4}, {0.75, 0.0, 0.25, 0.5}};
    EXPECT_NEAR(DepthMap::autoFocus(depth, faces, std::nullopt), 0.0, 1e-6);
    EXPECT_NEAR(DepthMap::autoFocus(depth, {}, Rect{0.75, 0.0, 0.25, 0.5}), 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(DepthMap::autoFocus(depth, {}, std::nullopt), 0.9);
}
