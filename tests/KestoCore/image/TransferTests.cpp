#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kesto;

TEST(SrgbTransfer, FastFormsFollowTheExactCurveEverywhere) {
    // Dense sweep over the knees, the body, negatives and values above 1.
    double worstEncode = 0, worstDecode = 0;
    for (int i = -2000; i <= 40000; ++i) {
        const double x = i * 1.0e-4;
        const double e = srgbEncodeExact(x), d = srgbDecodeExact(x);
        worstEncode = std::max(worstEncode, std::abs(srgbEncode(float(x)) - e) / std::max(std::abs(e), 1e-3));
        worstDecode = std::max(worstDecode, std::abs(srgbDecode(float(x)) - d) / std::max(std::abs(d), 1e-3));
    }
    EXPECT_LT(worstEncode, 2e-6);
    EXPECT_LT(worstDecode, 2e-6);

    struct Case { double linear, encoded; };
    const Case cases[] = {{0, 0}, {-0.1, -1.292}, {0.0031308, 0.040449936}, {1, 1}, {0.18, 0.461356}};
    for (const Case& c : cases) {
        EXPECT_NEAR(srgbEncode(float(c.linear)), c.encoded, 1e-5) << c.linear;
        EXPECT_NEAR(srgbDecode(float(c.encoded)), c.linear, 1e-5) << c.encoded;
    }
    EXPECT_NEAR(srgbEncode(4.0f), srgbEncodeExact(4.0), 1e-5);
}

TEST(SrgbTransfer, IntegerCodesRoundTripExactly) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(srgb8Encode(srgb8Decode(uint8_t(i))), i);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(srgb16Encode(srgb16Decode(uint16_t(i))), i);
    EXPECT_EQ(srgb8Encode(-3.0f), 0);
    EXPECT_EQ(srgb8Encode(7.0f), 255);
    EXPECT_EQ(srgb8Encode(NAN), 0);
}

TEST(SrgbTransfer, RowFormsGiveTheSameValuesAsSingleValues) {
    // Rows run eight values at a time and take 8-bit codes from their own
    // table; every float must come out as the one-value forms give it. A
    // stride through the bit patterns of 0...1 (and for the curves through
    // all floats, negatives, values above 2 and NaNs included), both sides of
    // every 8-bit code boundary, and values outside 0...1.
    std::vector<float> all;
    for (uint64_t bits = 0; bits < 0x100000000ull; bits += 104729) {
        float v;
        const auto b = uint32_t(bits);
        std::memcpy(&v, &b, sizeof v);
        all.push_back(v);
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> row = all;
        if (pass == 0) srgbDecodeValues(row.data(), int(row.size()));
        else srgbEncodeValues(row.data(), int(row.size()));
        for (size_t i = 0; i < all.size(); ++i) {
            const float expected = pass == 0 ? srgbDecode(all[i]) : srgbEncode(all[i]);
            if (std::isnan(expected)) ASSERT_TRUE(std::isnan(row[i])) << all[i];
            else ASSERT_EQ(row[i], expected) << pass << " " << all[i];
        }
    }

    std::vector<float> values;
    for (uint32_t bits = 0; bits <= 0x3f800000u; bits += 997) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    for (int k = 0; k < 256; ++k) {
        const float boundary = float(srgbDecodeExact((k + 0.5) / 255.0));
        values.insert(values.end(), {std::nextafter(boundary, 0.0f), boundary, std::nextafter(boundary, 2.0f)});
    }
    values.insert(values.end(), {-1.0f, -0.0f, 1.0f, 1.5f, 1e30f, NAN, INFINITY, -INFINITY});
    // Red, green and blue apart, alpha a value of its own (only scaled).
    std::vector<float> rgba;
    for (size_t i = 0; i < values.size(); ++i)
        rgba.insert(rgba.end(), {values[i], values[(i + 1) % values.size()], values[(i + 2) % values.size()],
                                 values[(i + 3) % values.size()]});
    for (const int channels : {1, 3, 4}) {
        std::vector<uint8_t> codes(values.size() * size_t(channels));
        srgbEncodeRow8(rgba.data(), codes.data(), channels, int(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            for (int ch = 0; ch < channels; ++ch) {
                const float v = rgba[i * 4 + size_t(ch)];
                const float a = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
                const uint8_t expected = ch == 3 ? uint8_t(a * 255.0f + 0.5f) : srgb8Encode(v);
                ASSERT_EQ(codes[i * size_t(channels) + size_t(ch)], expected) << channels << " " << ch << " " << v;
            }
    }
}

TEST(SrgbTransfer, WholeImageEncodeDecodeLeavesAlphaAndInverts) {
    Image image = Image::filled(3, 2, cv::Scalar(0.25, -0.5, 1.5, 0.3));
    srgbEncodeInPlace(image);
    EXPECT_NEAR(image.at(2, 1)[0], srgbEncodeExact(0.25), 1e-6);
    EXPECT_FLOAT_EQ(image.at(2, 1)[3], 0.3f);
    srgbDecodeInPlace(image);
    const cv::Vec4f p = image.at(1, 0);
    EXPECT_NEAR(p[0], 0.25, 1e-6);
    EXPECT_NEAR(p[1], -0.5, 1e-6);
    EXPECT_NEAR(p[2], 1.5, 1e-5);
}

TEST(SrgbTransfer, MatConversionKeepsRgbOrderAndCodes) {
    cv::Mat rgb(1, 2, CV_8UC3);
    rgb.at<cv::Vec3b>(0, 0) = {255, 0, 0};
    rgb.at<cv::Vec3b>(0, 1) = {10, 128, 250};
    const Image image = imageFromMat(rgb);
    EXPECT_FLOAT_EQ(image.at(0, 0)[0], 1.0f); // red first, not OpenCV's BGR
    EXPECT_FLOAT_EQ(image.at(0, 0)[2], 0.0f);
    EXPECT_NEAR(image.at(1, 0)[1], srgbDecodeExact(128 / 255.0), 1e-7);
    EXPECT_EQ(cv::norm(toMat8(image, 3), rgb, cv::NORM_INF), 0.0);

    cv::Mat wide(1, 1, CV_16UC4, cv::Scalar(1000, 30000, 65535, 32768));
    const cv::Mat back = toMat16(imageFromMat(wide), 4);
    EXPECT_EQ(cv::norm(back, wide, cv::NORM_INF), 0.0);
    const cv::Mat grey = toMat8(image, 1);
    EXPECT_EQ(grey.at<uint8_t>(0, 1), 10); // one channel is written from red

    const cv::Mat linear = toMat8(Image::filled(1, 1, cv::Scalar(0.5, 0.5, 0.5, 1)), 4, Encoding::linear);
    EXPECT_EQ(linear.at<cv::Vec4b>(0, 0)[0], 128);
    EXPECT_TRUE(imageFromMat(cv::Mat(2, 2, CV_8UC2)).empty());
    EXPECT_TRUE(toMat8(image, 2).empty());
}

TEST(HdrTransfer, AnchorsOfPqAndHlg) {
    // PQ: 203 cd/m² is standard white, the signal's top 10000 cd/m².
    EXPECT_EQ(pqDecode(0), 0);
    EXPECT_NEAR(pqDecode(0.58069), 1.0, 1e-3);
    EXPECT_NEAR(pqDecode(1), 10000.0 / 203, 1e-6);
    EXPECT_NEAR(pqDecode(0.75183), 1000.0 / 203, 0.01); // 1000 cd/m²
    // HLG: 75 % signal is white; the square-root part below half signal.
    EXPECT_NEAR(hlgDecode(0.75), 1.0, 1e-9);
    EXPECT_NEAR(hlgDecode(0.5) / hlgDecode(0.25), 4.0, 1e-9);
    EXPECT_NEAR(hlgDecode(1), 3.77, 0.01);
    for (double (*decode)(double) : {pqDecode, hlgDecode}) {
        EXPECT_EQ(decode(-0.1), 0);
        EXPECT_EQ(decode(std::nan("")), 0);
        EXPECT_EQ(decode(1.5), decode(1));
        for (double s = 0.01; s <= 1; s += 0.01) ASSERT_GT(decode(s), decode(s - 0.01)) << s;
    }
}

TEST(HdrTransfer, HighlightRollOffKeepsHueAndOrderBelowOne) {
    const float values[] = {0.1f, 0.5f, 0.75f, 0.8f, 1.0f, 2.0f, 4.0f, 16.0f, 49.0f};
    Image image(std::size(values), 1);
    for (size_t i = 0; i < std::size(values); ++i) image.at(int(i), 0) = {values[i], values[i] / 2, values[i] / 4, 1};
    rollOffHighlightsInPlace(image);
    float previous = 0;
    for (size_t i = 0; i < std::size(values); ++i) {
        const cv::Vec4f p = image.at(int(i), 0);
        if (values[i] <= 0.75f) {
            EXPECT_EQ(p[0], values[i]);
        }
        // Strictly in order while float can tell the rolled values from 1.
        EXPECT_LE(p[0], 1.0f);
        if (values[i] <= 4) {
            EXPECT_GT(p[0], previous);
        }
        EXPECT_NEAR(p[1] / p[0], 0.5f, 1e-6);
        EXPECT_NEAR(p[2] / p[0], 0.25f, 1e-6);
        EXPECT_EQ(p[3], 1.0f);
        previous = p[0];
    }
    // Slope 1 at the knee: no visible break just above it.
    EXPECT_NEAR(image.at(3, 0)[0], 0.8f, 0.006f);
}
