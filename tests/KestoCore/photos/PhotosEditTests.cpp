#include "KestoCore/base/Error.h"
#include "KestoCore/base/Json.h"
#include "KestoCore/photos/LibraryOrientation.h"
#include "KestoCore/photos/PhotosEdit.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/render/DepthMap.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include "support/FixtureCopies.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <lcms2.h>
#include <libheif/heif.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

const std::string ours(PhotosEdit::formatIdentifier());

// A recipe that touches nested parts: a look layer, a mask, a crop (built
// once: a mask layer gets a fresh identifier each time it is made).
const EditRecipe& richRecipe() {
    static const EditRecipe recipe = [] {
    EditRecipe r = HouseLooks::all().front().apply(EditRecipe(), 70);
    r.exposure = 0.35;
    r.contrast = -12;
    r.hsl[2].saturation = 14;
    MaskLayer mask(MaskKind::radial);
    mask.exposure = 0.5;
    r.masks.push_back(mask);
    r.crop = CropSpec(0.1, 0.1, 0.8, 0.7, 2.5, CropAspect::free);
    r.lutPath = "/home/someone/LUTs/film.cube";
    return r;
    }();
    return recipe;
}

// Keys of every object in the document, in stored order, are sorted.
bool keysSortedEverywhere(const OrderedJson& json) {
    if (json.is_object()) {
        std::string previous;
        bool first = true;
        for (auto it = json.begin(); it != json.end(); ++it) {
            if (!first && !(previous < it.key())) return false;
            previous = it.key();
            first = false;
            if (!keysSortedEverywhere(it.value())) return false;
        }
    } else if (json.is_array()) {
        for (const auto& element : json)
            if (!keysSortedEverywhere(element)) return false;
    }
    return true;
}

// A 60 x 40 photo whose top-left quarter is red, so a turn shows.
fs::path landscapePhoto() {
    static const fs::path path = [] {
        cv::Mat bgr(40, 60, CV_8UC3, cv::Scalar(40, 120, 40));
        bgr(cv::Rect(0, 0, 30, 20)).setTo(cv::Scalar(0, 0, 230));
        const fs::path file = test::freshFolder("orientation") / "landscape.jpg";
        cv::imwrite(file.string(), bgr, {cv::IMWRITE_JPEG_QUALITY, 95});
        return file;
    }();
    return path;
}

// A small upright HEIF whose EXIF block names a turn the container does not
// make.
fs::path writeHeif(const fs::path& path, int exifOrientation) {
    const int w = 96, h = 64;
    heif_image* image = nullptr;
    EXPECT_EQ(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code, heif_error_Ok);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool marked = x < w / 2 && y < h / 2;
            uint8_t* p = plane + y * stride + 3 * x;
            p[0] = marked ? 230 : 40;
            p[1] = marked ? 20 : uint8_t(60 + x);
            p[2] = marked ? 20 : uint8_t(80 + y);
        }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, nullptr, &handle).code, heif_error_Ok);
    // Big-endian TIFF header, one IFD with the orientation (SHORT).
    const uint8_t exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                            0, uint8_t(exifOrientation), 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(heif_context_add_exif_metadata(context, handle, exif, int(sizeof exif)).code, heif_error_Ok);
    EXPECT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(context);
    return path;
}

std::string profileDescription(const std::vector<uint8_t>& icc) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!p) return {};
    char text[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(p);
    return text;
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// ---------------------------------------------------------------- the record

struct VersionCase {
    std::string version;
    bool accepted;
};

class PhotosEditVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(PhotosEditVersion, AcceptsOnlyVersionsOfTheFirstFormat) {
    const VersionCase c = GetParam();
    const std::string data = *PhotosEdit::adjustmentData(richRecipe());
    EXPECT_EQ(PhotosEdit::canHandle(ours, c.version), c.accepted);
    EXPECT_EQ(PhotosEdit::recipe(data, ours, c.version).has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(*PhotosEdit::recipe(data, ours, c.version), richRecipe());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PhotosEditVersion,
                         ::testing::Values(VersionCase{"1.0", true}, VersionCase{"1.5", true},
                                           VersionCase{"1.12", true}, VersionCase{"2.0", false},
                                           VersionCase{"1", false}, VersionCase{"10.0", false},
                                           VersionCase{"", false}, VersionCase{" 1.0", false}));

TEST(PhotosEdit, IdentifierMustMatchExactly) {
    const std::string data = *PhotosEdit::adjustmentData(EditRecipe());
    std::string upper = ours;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& other : {upper, ours + ".extra", std::string(), std::string("com.example.editor")}) {
        EXPECT_FALSE(PhotosEdit::canHandle(other, "1.0")) << other;
        EXPECT_FALSE(PhotosEdit::recipe(data, other, "1.0")) << other;
    }
    EXPECT_TRUE(PhotosEdit::canHandle(ours, PhotosEdit::formatVersion));
}

TEST(PhotosEdit, EncodingIsCompactSortedAndRepeatable) {
    const EditRecipe copy = richRecipe();
    const std::optional<std::string> a = PhotosEdit::adjustmentData(richRecipe());
    const std::optional<std::string> b = PhotosEdit::adjustmentData(copy);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->find('\n'), std::string::npos);
    EXPECT_EQ(a->find(": "), std::string::npos);
    EXPECT_EQ(a->find(", "), std::string::npos);
    const auto parsed = OrderedJson::parse(*a);
    EXPECT_TRUE(keysSortedEverywhere(parsed));
    EXPECT_TRUE(parsed.contains("look") && parsed["look"].contains("recipe"));
    EXPECT_EQ(*PhotosEdit::recipe(*a, ours, "1.0"), richRecipe());
}

TEST(PhotosEdit, UnencodableRecipeGivesNoData) {
    EditRecipe r;
    r.lutPath = std::string("/tmp/\xff\xfe.cube");
    EXPECT_FALSE(PhotosEdit::adjustmentData(r));
}

TEST(PhotosEdit, DataThatIsNotARecipeGivesNone) {
    for (const std::string data : {"", "not json", "[1, 2]", "\"text\"", "{\"exposure\": ", "42"})
        EXPECT_FALSE(PhotosEdit::recipe(data, ours, "1.0")) << data;
    // Lenient inside an object: unknown keys are skipped, missing ones default.
    const auto lenient = PhotosEdit::recipe(R"({"exposure":0.5,"somethingNew":[1,2]})", ours, "1.0");
    ASSERT_TRUE(lenient);
    EditRecipe expected;
    expected.exposure = 0.5;
    EXPECT_EQ(*lenient, expected);
}

// ---------------------------------------------------------------- photos

TEST(PhotosEdit, OrientationIsClampedForOrdinaryPhotos) {
    struct Case {
        int32_t given, equivalent;
    };
    for (const Case c : {Case{0, 1}, Case{-7, 1}, Case{9, 8}, Case{1000, 8}, Case{6, 6}}) {
        const auto got = PhotosEdit::source(landscapePhoto(), c.given, std::nullopt);
        const auto want = SourceImage(landscapePhoto(), c.equivalent, std::nullopt).image(0, 0, 0, 0, 0, true);
        const Image image = got->image(0, 0, 0, 0, 0, true);
        ASSERT_EQ(image.width(), want.width()) << c.given;
        ASSERT_EQ(image.height(), want.height()) << c.given;
        EXPECT_EQ(cv::norm(image.mat(), want.mat(), cv::NORM_INF), 0) << c.given;
    }
    EXPECT_EQ(PhotosEdit::source(landscapePhoto(), 8, std::nullopt)->size(), (Size{40, 60}));
}

TEST(PhotosEdit, RawFilesKeepTheirOwnOrientation) {
    const fs::path raw = test::fixture("canon_eos_550d_magiclantern.dng");
    const Size upright = PhotosEdit::source(raw, 1, 300)->size();
    for (int32_t orientation : {0, 6, 8, 12}) EXPECT_EQ(PhotosEdit::source(raw, orientation, 300)->size(), upright);
}

TEST(PhotosEdit, SourceFailurePassesTheDecoderError) {
    try {
        PhotosEdit::source(test::freshFolder("missing") / "nothing.jpg", 1, 2000);
        FAIL() << "no error";
    } catch (const VxError& error) {
        EXPECT_EQ(error.code(), ErrorCode::cannotOpenPhoto);
    }
}

TEST(PhotosEdit, ReanalysisSideFollowsTheDecodedLongSide) {
    struct Case {
        Size size;
        int side;
    };
    for (const Case c : {Case{{3000, 2000}, 3000}, Case{{6000, 4000}, 4096}, Case{{2000, 4096}, 4096},
                         Case{{4097, 10}, 4096}, Case{{2999.7, 100}, 2999}, Case{{0, 0}, 1}})
        EXPECT_EQ(PhotosEdit::reanalysisSide(c.size), c.side) << c.size.width << "x" << c.size.height;
}

TEST(PhotosEdit, AnalysisReadsTheDepthMapOnlyWhenThePhotoHasOne) {
    Renderer renderer;
    const auto plain = PhotosEdit::analyze(test::fixture("flower.jpg"), 1, renderer, 512);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->depth);
    EXPECT_EQ(plain->depthFocus, 0.85);

    const fs::path portrait = test::fixture("iphone13pro_portrait_depth_gainmap.heic");
    const auto withDepth =
        PhotosEdit::analyze(portrait, PhotosEdit::libraryOrientation(portrait), renderer, 512);
    ASSERT_TRUE(withDepth);
    ASSERT_TRUE(withDepth->depth);
    EXPECT_EQ(withDepth->depthFocus,
              DepthMap::autoFocus(*withDepth->depth, withDepth->faces, withDepth->subjectBox));

    EXPECT_FALSE(PhotosEdit::analyze(test::freshFolder("missing") / "none.heic", 1, renderer, 512));
}

TEST(PhotosEdit, RenderWritesAFullSizeDisplayP3Jpeg) {
    const fs::path photo = test::fixture("flower.jpg");
    const fs::path out = test::freshFolder("render") / "rendered.jpg";
    Renderer renderer;
    EditRecipe recipe;
    recipe.exposure = 0.4;
    recipe.vignette = -30;
    PhotosEdit::render(recipe, photo, 1, std::nullopt, out, renderer, 0.93);

    const Size full = SourceImage(photo).fullSize();
    const cv::Mat written = cv::imread(out.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.cols, int(full.width));
    EXPECT_EQ(written.rows, int(full.height));
    auto codec = codecs::PhotoCodec::open(out);
    ASSERT_TRUE(codec);
    const auto raster = codec->decode(0, true);
    ASSERT_TRUE(raster);
    EXPECT_NE(profileDescription(raster->icc).find("Display P3"), std::string::npos);

    // Never replaces a file: the second render fails with the writer's
    // error and leaves the first file as it was.
    const std::string before = bytesOf(out);
    try {
        PhotosEdit::render(recipe, photo, 1, std::nullopt, out, renderer, 0.5);
        FAIL() << "replaced a file";
    } catch (const VxError& error) {
        EXPECT_EQ(error.code(), ErrorCode::exportFailed);
    }
    EXPECT_EQ(bytesOf(out), before);
}

TEST(PhotosEdit, RenderOfAMissingPhotoThrowsTheDecoderError) {
    Renderer renderer;
    const fs::path folder = test::freshFolder("render-missing");
    try {
        PhotosEdit::render(EditRecipe(), folder / "gone.jpg", 1, std::nullopt, folder / "out.jpg", renderer, 0.9);
        FAIL() << "no error";
    } catch (const VxError& error) {
        EXPECT_EQ(error.code(), ErrorCode::cannotOpenPhoto);
    }
    EXPECT_FALSE(fs::exists(folder / "out.jpg"));
}

TEST(PhotosEdit, LibraryOrientationOfFiles) {
    EXPECT_EQ(PhotosEdit::libraryOrientation(landscapePhoto()), 1);
    EXPECT_EQ(PhotosEdit::libraryOrientation(test::fixture("canon_eos_550d_magiclantern.dng")), 1);
    EXPECT_EQ(PhotosEdit::libraryOrientation(test::freshFolder("missing") / "none.jpg"), 1);
    // The library's orientation turns the stored pixels the way the file's
    // own decode does: an EXIF turn of a JPEG, the container's turn of a HEIF.
    const fs::path folder = test::freshFolder("heif-turns");
    const fs::path upright = writeHeif(folder / "upright-exif.heic", 6);
    const std::string exif = metadata::readHeifExif(upright);
    ASSERT_EQ(codecs::exifOrientation(reinterpret_cast<const uint8_t*>(exif.data()), exif.size()), 6);
    struct Case {
        fs::path file;
        int32_t orientation;
    };
    // A phone photo in a HEIF container: the container turns the picture and
    // its EXIF says 6 too. (AVIF, because libheif's own HEIC writer records
    // the turned size as the stored one.)
    const fs::path phone = test::encodedCopy(
        "gowebp_source.jpg", 400,
        {.container = test::Container::avif, .orientation = 6, .exif = test::phoneTags()}, "phone.avif");
    for (const Case& c : {Case{phone, 6}, Case{upright, 1}, Case{test::turnedCameraJpeg(), 6},
                          Case{landscapePhoto(), 1}}) {
        const std::string name = c.file.filename().string();
        EXPECT_EQ(PhotosEdit::libraryOrientation(c.file), c.orientation) << name;
        const Image turned = PhotosEdit::source(c.file, c.orientation, 256)->image(0, 0, 0, 0, 0, true);
        const Image own = SourceImage(c.file, 256).image(0, 0, 0, 0, 0, true);
        ASSERT_EQ(turned.width(), own.width()) << name;
        ASSERT_EQ(turned.height(), own.height()) << name;
        EXPECT_LT(cv::norm(turned.mat(), own.mat(), cv::NORM_INF), 1e-5) << name;
    }
}
