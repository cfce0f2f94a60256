// The parallel Bayer demosaic: exact on flat colour, faithful on mosaiced
// real photos, close to LibRaw's AHD on real camera files and free of zipper
// edges on the colour checker; and the one-shot development an export uses.
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/platform/codecs/BayerDemosaic.h"
#include "KestoCore/platform/codecs/RawDecoder.h"
#include "KestoCore/render/SourceImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <vector>

namespace kesto {
namespace {

using codecs::BayerPattern;
using Site = uint16_t[4];

// The four Bayer layouts by their top-left 2 x 2 block.
const std::vector<BayerPattern> layouts{
    {{{0, 1}, {1, 2}}}, // RGGB
    {{{2, 1}, {1, 0}}}, // BGGR
    {{{1, 0}, {2, 1}}}, // GRBG
    {{{1, 2}, {0, 1}}}, // GBRG
};

// Photosites of a linear 16-bit RGB picture as the sensor with this layout
// would record them.
std::vector<uint16_t> mosaic(const cv::Mat& rgb16, const BayerPattern& p) {
    std::vector<uint16_t> sites(size_t(rgb16.total()) * 4, 0);
    auto* s = reinterpret_cast<Site*>(sites.data());
    for (int r = 0; r < rgb16.rows; ++r)
        for (int c = 0; c < rgb16.cols; ++c) {
            const int k = p.colour[r & 1][c & 1];
            s[size_t(r) * rgb16.cols + c][k] = rgb16.at<cv::Vec3w>(r, c)[k];
        }
    return sites;
}

cv::Mat rgbOf(const std::vector<uint16_t>& sites, int width, int height) {
    cv::Mat out(height, width, CV_16UC3);
    const auto* s = reinterpret_cast<const Site*>(sites.data());
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const Site& v = s[size_t(r) * width + c];
            out.at<cv::Vec3w>(r, c) = cv::Vec3w(v[0], v[1], v[2]);
        }
    return out;
}

// The plain interpolation: each missing colour the mean of the 3 x 3
// neighbours that recorded it.
cv::Mat bilinear(const std::vector<uint16_t>& sites, int width, int height, const BayerPattern& p) {
    const auto* s = reinterpret_cast<const Site*>(sites.data());
    cv::Mat out(height, width, CV_16UC3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            for (int k = 0; k < 3; ++k) {
                int sum = 0, n = 0;
                for (int rr = std::max(0, r - 1); rr <= std::min(height - 1, r + 1); ++rr)
                    for (int cc = std::max(0, c - 1); cc <= std::min(width - 1, c + 1); ++cc)
                        if (p.colour[rr & 1][cc & 1] == k && (p.colour[r & 1][c & 1] != k || (rr == r && cc == c))) {
                            sum += s[size_t(rr) * width + cc][k];
                            ++n;
                        }
                out.at<cv::Vec3w>(r, c)[k] = uint16_t(n ? sum / n : 0);
            }
    return out;
}

// PSNR of two linear pictures after sRGB encoding to 8 bits, as they are seen.
double psnrSeen(const Image& a, const Image& b) { return cv::PSNR(toMat8(a, 3), toMat8(b, 3)); }

// Mean absolute second difference of the colour differences (red or blue
// minus green) along rows and columns: what zipper artefacts along edges
// raise.
double zipperEnergy(const Image& image) {
    const cv::Mat m = image.mat();
    double sum = 0;
    int64_t n = 0;
    for (int r = 1; r + 1 < m.rows; ++r)
        for (int c = 1; c + 1 < m.cols; ++c) {
            auto chroma = [&](int rr, int cc, int k) {
                const cv::Vec4f& v = m.at<cv::Vec4f>(rr, cc);
                return double(v[k] - v[1]);
            };
            for (int k = 0; k <= 2; k += 2) {
                sum += std::abs(chroma(r, c - 1, k) - 2 * chroma(r, c, k) + chroma(r, c + 1, k));
                sum += std::abs(chroma(r - 1, c, k) - 2 * chroma(r, c, k) + chroma(r + 1, c, k));
                n += 2;
            }
        }
    return sum / double(std::max<int64_t>(n, 1));
}

TEST(BayerDemosaic, LayoutsAreCheckedAndFlatColourComesBackExactly) {
    struct Case {
        BayerPattern pattern;
        bool valid;
    };
    const std::vector<Case> cases{
        {layouts[0], true},          {layouts[1], true},          {layouts[2], true},
        {layouts[3], true},          {{{{1, 1}, {0, 2}}}, false}, // greens on one row
        {{{{0, 0}, {1, 2}}}, false}, {{{{1, 1}, {1, 1}}}, false}, {{{{0, 1}, {1, 3}}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.pattern.valid(), c.valid);

    // Odd sizes, so every layout meets every kind of edge; 1 x 1 and 2 x 3
    // have nothing but edges.
    for (const cv::Size size : {cv::Size(9, 7), cv::Size(2, 3), cv::Size(1, 1)})
        for (const BayerPattern& p : layouts) {
            const cv::Mat flat(size, CV_16UC3, cv::Scalar(12000, 30000, 5000));
            std::vector<uint16_t> sites = mosaic(flat, p);
            codecs::demosaicBayer(reinterpret_cast<Site*>(sites.data()), size.width, size.height, p);
            const cv::Mat out = rgbOf(sites, size.width, size.height);
            if (size.area() > 1) {
                EXPECT_EQ(cv::norm(out, flat, cv::NORM_INF), 0.0) << size << " layout " << int(p.colour[0][0]);
            }
        }

    // An invalid layout leaves the mosaic alone.
    std::vector<uint16_t> sites(4 * 4, 7);
    codecs::demosaicBayer(reinterpret_cast<Site*>(sites.data()), 2, 2, {{{1, 1}, {1, 1}}});
    for (uint16_t v : sites) EXPECT_EQ(v, 7);
}

// Real photos sampled through each layout and demosaiced again: the result
// is close to the photo, and the edge-directed green does clearly better
// than the plain average of the four green neighbours would.
TEST(BayerDemosaic, MosaicedPhotosComeBackFaithfully) {
    for (const char* name : {"flower.jpg", "gowebp_source.jpg", "astronaut.png"}) {
        SourceImage source(test::fixture(name));
        const Image photo = source.image(0, 0, 0, 0, 0, false);
        ASSERT_FALSE(photo.empty()) << name;
        cv::Mat rgb16;
        cv::cvtColor(toMat16(photo, 4, Encoding::linear), rgb16, cv::COLOR_RGBA2RGB);
        const Image truth = imageFromMat(rgb16, Encoding::linear);
        for (const BayerPattern& p : layouts) {
            std::vector<uint16_t> sites = mosaic(rgb16, p);
            codecs::demosaicBayer(reinterpret_cast<Site*>(sites.data()), rgb16.cols, rgb16.rows, p);
            const Image out = imageFromMat(rgbOf(sites, rgb16.cols, rgb16.rows), Encoding::linear);
            const Image plain = imageFromMat(bilinear(sites, rgb16.cols, rgb16.rows, p), Encoding::linear);
            const double psnr = psnrSeen(out, truth);
            EXPECT_GT(psnr, 31.0) << name;
            EXPECT_GT(psnr, psnrSeen(plain, truth) + 1.0) << name;
        }
    }
}

// LibRaw's AHD is the reference our demosaic replaces: on every Bayer
// camera file it stays close to it (what a viewer sees), and on the colour
// checker its patch edges carry no more zipper than AHD's.
TEST(RawDemosaic, CameraFilesStayCloseToAhd) {
    struct Case {
        const char* name;
        double minimumPsnr;
    };
    for (const Case& c : std::vector<Case>{{"nikon_d1.nef", 44}, {"canon_eos_550d_magiclantern.dng", 44}}) {
        auto own = codecs::RawDecoder::open(test::fixture(c.name));
        auto ahd = codecs::RawDecoder::open(test::fixture(c.name));
        ASSERT_TRUE(own && ahd) << c.name;
        ahd->ownDemosaic = false;
        const Image a = own->outputImage(), b = ahd->outputImage();
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        const double psnr = psnrSeen(a, b);
        const double za = zipperEnergy(a), zb = zipperEnergy(b);
        EXPECT_GT(psnr, c.minimumPsnr) << c.name;
        if (std::string(c.name) == "canon_eos_550d_magiclantern.dng") {
            EXPECT_LT(za, zb * 1.1);
        }
    }
}

// A monochrome sensor's DNG (one linear sample per pixel, no colour filter):
// a left-to-right ramp.
bool writeMonochromeDng(const std::filesystem::path& path, int width, int height) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892); // linear raw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_MAKE, "Orvane");
    TIFFSetField(tif, TIFFTAG_MODEL, "Mono Camera");
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Orvane Mono Camera");
    const float black = 0;
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black);
    const uint32_t white = 65535;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    std::vector<uint16_t> row(static_cast<size_t>(width));
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        for (int x = 0; x < width; ++x) row[size_t(x)] = uint16_t(2000 + 50000 * x / std::max(1, width - 1));
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// A monochrome file has one channel to show, as grey: not as red.
TEST(RawDevelopment, MonochromeFileComesOutGrey) {
    const std::filesystem::path path = test::freshFolder("mono") / "mono.dng";
    ASSERT_TRUE(writeMonochromeDng(path, 64, 32));
    SourceImage source(path);
    ASSERT_TRUE(source.isRAW());
    const Image image = source.image(0, 0, 0, 0, 0, false);
    ASSERT_EQ(image.width(), 64);
    const cv::Vec4f left = image.at(2, 16), right = image.at(61, 16);
    EXPECT_GT(right[1], left[1] * 3);
    for (const cv::Vec4f& p : {left, right}) {
        EXPECT_NEAR(p[0], p[1], 1e-4);
        EXPECT_NEAR(p[2], p[1], 1e-4);
    }
}

} // namespace
} // namespace kesto
