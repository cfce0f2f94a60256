#include "KestoCore/base/Files.h"
#include "KestoCore/export/Watermark.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kesto;

namespace {

constexpr Size output{4000, 3000};
constexpr double margin = 0.03; // m = 90 px on 4000 x 3000

void expectRect(const Rect& r, Rect want) {
    EXPECT_NEAR(r.x, want.x, 1e-6);
    EXPECT_NEAR(r.y, want.y, 1e-6);
    EXPECT_NEAR(r.width, want.width, 1e-6);
    EXPECT_NEAR(r.height, want.height, 1e-6);
}

// Logo 640 x 320 (aspect 2) at width fraction 0.16: 640 x 320 px.
Rect corner(WatermarkPosition p, double scale = 1) {
    const double lw = 640 * scale, lh = lw / 2, m = 90;
    switch (p) {
    case WatermarkPosition::bottomLeft: return {m, m, lw, lh};
    case WatermarkPosition::topLeft: return {m, 3000 - m - lh, lw, lh};
    case WatermarkPosition::topRight: return {4000 - m - lw, 3000 - m - lh, lw, lh};
    default: return {4000 - m - lw, m, lw, lh};
    }
}

// A face (normalised) right on a corner's candidate at full size.
Rect faceAt(WatermarkPosition p) {
    const Rect c = corner(p);
    return {c.midX() / 4000 - 0.02, c.midY() / 3000 - 0.02, 0.04, 0.04};
}

} // namespace

TEST(WatermarkPlaceTest, CornersAndFallbacks) {
    using P = WatermarkPosition;
    struct Case {
        const char* name;
        P position;
        std::vector<Rect> faces;
        Rect want;
    };
    // Faces on the inner part of each corner that only logos of 0.64 of the
    // size and smaller avoid: inside the 0.8 candidate, outside the 0.64 one.
    std::vector<Rect> ring;
    for (P p : {P::bottomRight, P::bottomLeft, P::topRight, P::topLeft}) {
        const Rect big = corner(p, 0.8), small = corner(p, 0.64);
        // A thin face where the 0.8 logo reaches beyond the 0.64 one.
        const double x = p == P::bottomRight || p == P::topRight ? big.minX() + 5 : big.maxX() - 25;
        const double y = p == P::bottomRight || p == P::bottomLeft ? big.maxY() - 25 : big.minY() + 5;
        (void)small;
        ring.push_back({x / 4000, y / 3000, 20.0 / 4000, 20.0 / 3000});
    }
    std::vector<Rect> everywhere = {{0, 0, 1, 1}};
    const std::vector<Case> cases = {
        {"no faces, auto", P::automatic, {}, corner(P::bottomRight)},
        {"no faces, chosen", P::topLeft, {}, corner(P::topLeft)},
        {"face bottom right", P::automatic, {faceAt(P::bottomRight)}, corner(P::bottomLeft)},
        {"chosen corner covered", P::topLeft, {faceAt(P::topLeft)}, corner(P::bottomRight)},
        {"third pass", P::automatic, ring, corner(P::bottomRight, 0.64)},
        {"covered everywhere", P::topRight, everywhere, corner(P::topRight, 0.32768)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(Watermark::place(2.0, output, 0.16, margin, c.position, c.faces), c.want);
    }
}

TEST(WatermarkPlaceTest, LeastOverlapWinsAtTheSmallestSize) {
    // Every corner covered; the bottom-left face is smallest.
    const std::vector<Rect> faces = {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}};
    std::vector<Rect> uneven = faces;
    uneven[1] = {0.02, 0.02, 0.02, 0.02}; // only a speck in the bottom-left corner
    uneven[0] = {0.5, 0.0, 0.5, 0.5};
    const Rect r = Watermark::place(2.0, output, 0.16, margin, WatermarkPosition::automatic, uneven);
    expectRect(r, corner(WatermarkPosition::bottomLeft, 0.32768));
}

TEST(WatermarkPlaceTest, TinyAspectIsFloored) {
    const Rect r = Watermark::place(0.01, output, 0.1, margin, WatermarkPosition::bottomLeft, {});
    EXPECT_NEAR(r.width, 400, 1e-9);
    EXPECT_NEAR(r.height, 8000, 1e-9);
    EXPECT_NEAR(r.x, 90, 1e-9);
}

TEST(WatermarkFacesTest, CropDropsAndClipsFaces) {
    CropSpec crop(0.5, 0, 0.5, 1, 0, CropAspect::free);
    const std::vector<Rect> faces = {{0.1, 0.4, 0.1, 0.1}, {0.45, 0.4, 0.1, 0.1}, {0.7, 0.2, 0.1, 0.1}};
    const auto out = Watermark::facesInOutput(faces, crop, {4000, 3000});
    ASSERT_EQ(out.size(), 2u);
    expectRect(out[0], {0, 0.4, 0.1, 0.1});   // half inside: clipped at the edge
    expectRect(out[1], {0.4, 0.2, 0.2, 0.1}); // fully inside, scaled to the crop
    EXPECT_EQ(Watermark::facesInOutput(faces, std::nullopt, {4000, 3000}).size(), 3u);
}

TEST(WatermarkApplyTest, OpacityIsClampedAndLogoLandsInTheRectangle) {
    const Image base = Image::filled(200, 100, cv::Scalar(0, 0, 0, 1));
    const Image logo = Image::filled(50, 25, cv::Scalar(1, 1, 1, 1));
    const Rect rect{100, 10, 50, 25};
    const Image full = Watermark::apply(logo, base, rect, 1.4);
    const Image none = Watermark::apply(logo, base, rect, -0.2);
    const Image half = Watermark::apply(logo, base, rect, 0.5);
    ASSERT_EQ(full.extent(), base.extent());
    // Pixel (120, 20) in y-up coordinates is inside the rectangle.
    const int row = full.rowForY(20);
    EXPECT_NEAR(full.at(120, row)[0], 1.0, 1e-5);
    EXPECT_NEAR(none.at(120, row)[0], 0.0, 1e-6);
    EXPECT_NEAR(half.at(120, row)[0], 0.5, 1e-5);
    EXPECT_NEAR(full.at(120, full.rowForY(60))[0], 0.0, 1e-6); // above the logo
    EXPECT_NEAR(full.at(20, row)[0], 0.0, 1e-6);                // left of it
}

// A large export draws the logo onto each band of rows it renders: the bands
// together, cut across the logo at any row, give the whole output's stamp.
TEST(WatermarkApplyTest, RowsOfTheOutputGetWhatTheWholeOutputGets) {
    cv::Mat pixels(100, 200, CV_32FC4);
    cv::randu(pixels, 0.0, 1.0);
    pixels.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) { p[3] = 1; });
    const Image base = Image::fromMat(pixels);
    cv::Mat mark(25, 50, CV_32FC4);
    cv::randu(mark, 0.0, 1.0);
    const Image logo = Image::fromMat(mark);
    const Rect rect{100.5, 10.25, 61, 30.5};
    const Image whole = Watermark::apply(logo, base, rect, 0.7);
    for (const int bandRows : {1, 7, 33, 100}) {
        cv::Mat banded(100, 200, CV_32FC4);
        for (int top = 0; top < 100; top += bandRows) {
            const int rows = std::min(bandRows, 100 - top);
            const Image band = Image::fromMat(pixels.rowRange(top, top + rows).clone(), 0, 100 - top - rows);
            const Image stamped = Watermark::applyToRows(logo, band, rect, 0.7);
            ASSERT_EQ(stamped.extent(), band.extent());
            stamped.mat().copyTo(banded.rowRange(top, top + rows));
        }
        EXPECT_EQ(cv::norm(banded, whole.mat(), cv::NORM_INF), 0.0) << "bands of " << bandRows;
    }
}

TEST(WatermarkLogoTest, LoadsRealFileAndIgnoresMissingOnes) {
    EXPECT_FALSE(Watermark::loadLogo(std::nullopt));
    EXPECT_FALSE(Watermark::loadLogo(std::string("/nonexistent/logo.png")));
    const auto logo = Watermark::loadLogo(test::fixture("astronaut.png").string());
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width(), 512);

    ExportSettings settings;
    settings.watermark = true;
    settings.watermarkPath = "/nonexistent/logo.png";
    const Image base = Image::filled(64, 64, cv::Scalar(0.2, 0.2, 0.2, 1));
    const Image same = Watermark::stamp(base, settings, {});
    EXPECT_EQ(same.mat().data, base.mat().data); // missing logo: unchanged, silently

    settings.watermarkPath = test::fixture("astronaut.png").string();
    const Image stamped = Watermark::stamp(base, settings, {});
    EXPECT_EQ(stamped.extent(), base.extent());
    EXPECT_GT(cv::norm(stamped.mat(), base.mat(), cv::NORM_INF), 0.01);
}

namespace {

uint32_t pngCrc(const char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

// A file that can never be drawn is found from its header when it is chosen.
TEST(WatermarkLogoTest, ProblemsAreFoundFromTheHeader) {
    const auto folder = test::freshFolder("logo-check");
    EXPECT_EQ(Watermark::logoProblem(test::fixture("astronaut.png")), std::nullopt);
    ASSERT_TRUE(writeFileAtomically(folder / "notes.png", "just some words"));
    EXPECT_EQ(Watermark::logoProblem(folder / "notes.png"), "it isn't a picture");
    // The astronaut's header made to claim 9000 x 9000 pixels (81 MP).
    std::string png = *readFile(test::fixture("astronaut.png"));
    for (int k : {16, 20})
        for (int b = 0; b < 4; ++b) png[size_t(k + b)] = char((9000u >> (24 - 8 * b)) & 0xFF);
    const uint32_t crc = pngCrc(png.data() + 12, 17);
    for (int b = 0; b < 4; ++b) png[size_t(29 + b)] = char((crc >> (24 - 8 * b)) & 0xFF);
    ASSERT_TRUE(writeFileAtomically(folder / "huge.png", png));
    EXPECT_EQ(Watermark::logoProblem(folder / "huge.png"), "the picture is over 64 megapixels");
}

// The logo is decoded no wider than it is drawn, its transparent edge kept.
TEST(WatermarkLogoTest, LoadsAtTheWidthItIsDrawn) {
    const std::string path = test::fixture("astronaut.png").string();
    const auto full = Watermark::loadLogo(path);
    const auto small = Watermark::loadLogo(path, 40);
    ASSERT_TRUE(full && small);
    EXPECT_EQ(small->width(), 40);
    EXPECT_EQ(small->height(), int(std::lround(40.0 * full->height() / full->width())));
    EXPECT_EQ(Watermark::loadLogo(path, 4000)->width(), full->width()); // never enlarged

    ExportSettings settings;
    settings.watermarkSize = 0.16;
    EXPECT_EQ(Watermark::drawnLogoWidth(settings, 4000), 640);
    settings.watermarkSize = std::nan("");
    EXPECT_EQ(Watermark::drawnLogoWidth(settings, 4000), 1);
}
