#include "KestoCore/base/Error.h"
#include "KestoCore/base/Json.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/render/Framing.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include "support/FixtureCopies.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <libheif/heif.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/resource.h>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

// A smooth colour gradient (BGR, rows top-down) with an optional red square
// standing in for a face: columns c0..c1, rows r0..r1.
struct Marker {
    int c0, r0, c1, r1;
};

fs::path writePhoto(const fs::path& path, int w, int h, std::optional<Marker> marker = std::nullopt) {
    cv::Mat bgr(h, w, CV_8UC3);
    for (int r = 0; r < h; ++r) {
        auto* row = bgr.ptr<cv::Vec3b>(r);
        for (int c = 0; c < w; ++c)
            row[c] = {uchar(60 + 80 * c / w), uchar(90 + 60 * r / h), uchar(110)};
    }
    if (marker)
        cv::rectangle(bgr, cv::Point(marker->c0, marker->r0), cv::Point(marker->c1 - 1, marker->r1 - 1),
                      cv::Scalar(0, 0, 255), cv::FILLED);
    EXPECT_TRUE(cv::imwrite(path.string(), bgr, {cv::IMWRITE_JPEG_QUALITY, 92}));
    return path;
}

// The marker as a face rectangle of PhotoMasks (normalised, y up).
Rect faceOf(const Marker& m, int w, int h) {
    return {double(m.c0) / w, 1.0 - double(m.r1) / h, double(m.c1 - m.c0) / w, double(m.r1 - m.r0) / h};
}

// Centre of the red marker in a written file, normalised with y up; none
// when too few marker pixels are left.
std::optional<Point> markerCentre(const fs::path& file, int minPixels = 30) {
    const cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR);
    if (bgr.empty()) return std::nullopt;
    double sx = 0, sy = 0;
    int n = 0;
    for (int r = 0; r < bgr.rows; ++r)
        for (int c = 0; c < bgr.cols; ++c) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(r, c);
            if (p[2] > 170 && p[1] < 80 && p[0] < 80) {
                sx += c + 0.5;
                sy += r + 0.5;
                ++n;
            }
        }
    if (n < minPixels) return std::nullopt;
    return Point{sx / n / bgr.cols, 1.0 - sy / n / bgr.rows};
}

Size decodedSize(const fs::path& file) { return SourceImage(file).size(); }

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

ExportSettings settingsFor(ExportFormat format, int64_t longEdge = 0) {
    ExportSettings s;
    s.format = format;
    s.longEdge = longEdge;
    return s;
}

// The shared small source photo of the naming and format tests.
const fs::path& smallPhoto() {
    static const fs::path path = writePhoto(test::freshFolder("source") / "photo.jpg", 300, 200);
    return path;
}

std::string profileDescription(const std::string& icc) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!p) return {};
    char text[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(p);
    return text;
}

// The ICC profile embedded in a written file.
std::string embeddedProfile(const fs::path& file) {
    if (file.extension() == ".heic") {
        heif_context* ctx = heif_context_alloc();
        std::string icc;
        heif_image_handle* handle = nullptr;
        if (heif_context_read_from_file(ctx, file.c_str(), nullptr).code == heif_error_Ok &&
            heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
            icc.resize(heif_image_handle_get_raw_color_profile_size(handle));
            if (!icc.empty()) heif_image_handle_get_raw_color_profile(handle, icc.data());
            heif_image_handle_release(handle);
        }
        heif_context_free(ctx);
        return icc;
    }
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    if (!image->iccProfileDefined()) return {};
    const Exiv2::DataBuf* buf = image->iccProfile();
    return {reinterpret_cast<const char*>(buf->pData_), size_t(buf->size_)};
}

int tiffBitsPerSample(const fs::path& file) {
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return 0;
    uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    return bits;
}

template <class F>
VxError thrownBy(F&& f) {
    try {
        f();
    } catch (const VxError& e) {
        return e;
    }
    ADD_FAILURE() << "no VxError thrown";
    return VxError(0, "");
}

} // namespace

// ---- needsVision

TEST(ExporterTest, NeedsVisionTable) {
    auto with = [](auto change) {
        EditRecipe r;
        change(r);
        return r;
    };
    auto maskOf = [](MaskKind kind, bool enabled) {
        MaskLayer layer(kind);
        layer.enabled = enabled;
        return layer;
    };
    struct Case {
        const char* name;
        EditRecipe recipe;
        bool expected;
    };
    const Case cases[] = {
        {"neutral", EditRecipe(), false},
        {"subject mask", with([&](EditRecipe& r) { r.masks = {maskOf(MaskKind::subject, true)}; }), true},
        {"sky mask", with([&](EditRecipe& r) { r.masks = {maskOf(MaskKind::sky, true)}; }), true},
        {"disabled person mask", with([&](EditRecipe& r) { r.masks = {maskOf(MaskKind::person, false)}; }), false},
        {"radial mask", with([&](EditRecipe& r) { r.masks = {maskOf(MaskKind::radial, true)}; }), false},
        {"skin guard + creative colour", with([](EditRecipe& r) { r.saturation = 20; }), true},
        {"no skin guard + creative colour", with([](EditRecipe& r) {
             r.saturation = 20;
             r.skinGuard = 0;
         }),
         false},
        {"skin guard + look", with([](EditRecipe& r) { r.look = LookLayer("Warm", EditRecipe(), 50); }), true},
        {"skin guard, tone only", with([](EditRecipe& r) { r.exposure = 1; }), false},
        {"skin smoothing", with([](EditRecipe& r) { r.skinSmooth = 10; }), true},
        {"background blur", with([](EditRecipe& r) { r.backgroundBlur = 10; }), true},
        {"eye brightening", with([](EditRecipe& r) { r.eyeBrighten = 10; }), true},
        {"teeth whitening", with([](EditRecipe& r) { r.teethWhiten = 10; }), true},
        {"depth blur only", with([](EditRecipe& r) { r.depthBlur = 80; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Exporter::needsVision(c.recipe), c.expected) << c.name;
}

// ---- size

TEST(ExporterTest, LongEdgeScalesDownAndNeverUp) {
    const fs::path big = writePhoto(test::freshFolder("big") / "photo.jpg", 3000, 2000);
    const fs::path out = test::freshFolder("big-out");
    Renderer renderer;
    EditRecipe halfCrop;
    halfCrop.crop = CropSpec(0, 0, 0.5, 0.5, 0, CropAspect::free);
    struct Case {
        const fs::path& photo;
        int64_t longEdge;
        bool cropped;
        int w, h;
    };
    // 2000 · 2048 / 3000 = 1365.33. The small photo is 300 × 200; cropped to
    // 150 × 100 and scaled to 100 it is 100 × 66.67.
    for (const Case& c : {Case{big, 2048, false, 2048, 1365}, Case{big, 3000, false, 3000, 2000},
                          Case{smallPhoto(), 0, false, 300, 200}, Case{smallPhoto(), -4, false, 300, 200},
                          Case{smallPhoto(), 4000, false, 300, 200}, Case{smallPhoto(), 100, true, 100, 67},
                          Case{smallPhoto(), 1000, true, 150, 100}}) {
        SCOPED_TRACE(testing::Message() << c.photo.filename() << " " << c.longEdge << (c.cropped ? " cropped" : ""));
        const fs::path file = Exporter::exportPhoto(c.photo, c.cropped ? halfCrop : EditRecipe(), std::nullopt,
                                                    settingsFor(ExportFormat::jpeg, c.longEdge), out, renderer);
        const Size size = decodedSize(file);
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
    }
}

TEST(ExporterTest, LanczosScaledRoundsHalvesAwayFromZero) {
    const Image image = Image::filled(30, 20, cv::Scalar(0.5, 0.5, 0.5, 1));
    const Image scaled = Exporter::lanczosScaled(image, 0.25); // 7.5 × 5
    EXPECT_EQ(scaled.width(), 8);
    EXPECT_EQ(scaled.height(), 5);
    EXPECT_EQ(scaled.extent().x, 0);
    EXPECT_EQ(scaled.extent().y, 0);
    EXPECT_NEAR(scaled.at(4, 2)[1], 0.5f, 1e-3);
}

// ---- names

TEST(ExporterTest, NamesAreNumberedAndNothingIsOverwritten) {
    Renderer renderer;
    const fs::path folder = test::freshFolder("names");
    const fs::path photo = writePhoto(folder / "photo.jpg", 300, 200);
    const std::string original = bytesOf(photo);
    const fs::path out = test::freshFolder("names-out");
    const ExportSettings jpeg = settingsFor(ExportFormat::jpeg);

    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(Exporter::exportPhoto(photo, {}, std::nullopt, jpeg, out, renderer).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"photo-vx.jpg", "photo-vx-2.jpg", "photo-vx-3.jpg"}));

    // An empty suffix into the photo's own folder: the original stays.
    ExportSettings bare = jpeg;
    bare.suffix = "";
    EXPECT_EQ(Exporter::exportPhoto(photo, {}, std::nullopt, bare, folder, renderer).filename(), "photo-2.jpg");
    EXPECT_EQ(bytesOf(photo), original);

    // A symlink planted at the next name is neither followed nor replaced.
    const fs::path victim = test::freshFolder("victim") / "keep.txt";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, out / "photo-vx-4.jpg");
    EXPECT_EQ(Exporter::exportPhoto(photo, {}, std::nullopt, jpeg, out, renderer).filename(), "photo-vx-5.jpg");
    EXPECT_EQ(bytesOf(victim), "precious");

    // Suffixes cannot lead out of the folder.
    const fs::path jail = test::freshFolder("jail") / "inner";
    fs::create_directories(jail);
    for (const std::string suffix : {"/../escaped", "/..", "../../x", "a/b", "\\..\\y"}) {
        ExportSettings s = jpeg;
        s.suffix = suffix;
        const fs::path written = Exporter::exportPhoto(photo, {}, std::nullopt, s, jail, renderer);
        EXPECT_EQ(written.parent_path(), jail) << suffix;
        EXPECT_TRUE(fs::is_regular_file(written)) << suffix;
        EXPECT_EQ(written.filename().string().find('/'), std::string::npos);
    }
    EXPECT_EQ(namesIn(jail.parent_path()), std::set<std::string>{"inner"});
}

// ---- formats and colour spaces

TEST(ExporterTest, FormatsDecodeWithTheirDepthAndProfile) {
    Renderer renderer;
    const fs::path out = test::freshFolder("formats");
    struct Case {
        ExportFormat format;
        ExportColorSpace space;
        const char* ext;
        const char* profile;
    };
    for (const Case c : {Case{ExportFormat::jpeg, ExportColorSpace::sRGB, ".jpg", "sRGB"},
                         Case{ExportFormat::jpeg, ExportColorSpace::displayP3, ".jpg", "Display P3"},
                         Case{ExportFormat::png, ExportColorSpace::displayP3, ".png", "Display P3"},
                         Case{ExportFormat::tiff, ExportColorSpace::sRGB, ".tiff", "sRGB"},
                         Case{ExportFormat::heic, ExportColorSpace::displayP3, ".heic", "Display P3"}}) {
        SCOPED_TRACE(c.ext + std::string(" ") + c.profile);
        ExportSettings s = settingsFor(c.format);
        s.colorSpace = c.space;
        const fs::path file = Exporter::exportPhoto(smallPhoto(), {}, std::nullopt, s, out, renderer);
        EXPECT_EQ(file.extension(), c.ext);
        const Size size = decodedSize(file);
        EXPECT_EQ(size.width, 300);
        EXPECT_EQ(size.height, 200);
        EXPECT_NE(profileDescription(embeddedProfile(file)).find(c.profile), std::string::npos);
        if (c.format == ExportFormat::tiff) {
            EXPECT_EQ(tiffBitsPerSample(file), 16);
        }
    }
}

// ---- metadata

TEST(ExporterTest, MetadataRulesReadBack) {
    // A real camera JPEG with GPS, given an IPTC city.
    const fs::path folder = test::freshFolder("meta");
    const fs::path photo = folder / "camera.jpg";
    fs::copy_file(test::fixture("gowebp_source.jpg"), photo);
    {
        auto image = Exiv2::ImageFactory::open(photo.string());
        image->readMetadata();
        ASSERT_TRUE(image->exifData().findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")) != image->exifData().end());
        image->iptcData()["Iptc.Application2.City"] = "Lisbon";
        image->writeMetadata();
    }
    struct Case {
        bool keep, removeLocation;
        bool camera, gps, city;
    };
    Renderer renderer;
    for (const Case c : {Case{true, true, true, false, false}, Case{true, false, true, true, true},
                         Case{false, false, false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << " remove " << c.removeLocation);
        ExportSettings s = settingsFor(ExportFormat::jpeg, 300);
        s.keepMetadata = c.keep;
        s.removeLocation = c.removeLocation;
        const fs::path file = Exporter::exportPhoto(photo, {}, std::nullopt, s, folder, renderer);
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        auto has = [&](const char* key) { return exif.findKey(Exiv2::ExifKey(key)) != exif.end(); };
        bool anyGps = false;
        for (const auto& d : exif) anyGps = anyGps || d.groupName() == "GPSInfo";
        EXPECT_EQ(has("Exif.Image.Make"), c.camera);
        EXPECT_EQ(has("Exif.Photo.ExposureTime"), c.camera);
        EXPECT_FALSE(has("Exif.Photo.PixelXDimension"));
        EXPECT_FALSE(has("Exif.Photo.PixelYDimension"));
        EXPECT_EQ(anyGps, c.gps);
        const auto& iptc = image->iptcData();
        EXPECT_EQ(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.City")) != iptc.end(), c.city);
        ASSERT_TRUE(has("Exif.Image.Orientation"));
        EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
        EXPECT_EQ(exif["Exif.Image.Software"].toString(), "Tarnholm Orvane");
        if (!c.keep) {
            EXPECT_TRUE(iptc.empty());
            EXPECT_TRUE(image->xmpData().empty());
        }
    }
}

TEST(ExporterTest, TurnedPhotoIsWrittenUprightWithOrientationOne) {
    // A camera JPEG stored sideways with orientation 6: the export's pixels
    // are upright, so its orientation must say so or viewers turn it twice.
    Renderer renderer;
    const fs::path out = test::freshFolder("upright");
    const fs::path file = Exporter::exportPhoto(test::turnedCameraJpeg(), {}, std::nullopt,
                                                settingsFor(ExportFormat::jpeg), out, renderer);
    const cv::Mat stored = cv::imread(file.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    EXPECT_EQ(stored.cols, 562);
    EXPECT_EQ(stored.rows, 900);
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    EXPECT_EQ(image->exifData()["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_TRUE(image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Make")) != image->exifData().end());
}

// ---- social pack

TEST(ExporterTest, SocialPackSizesNamesAndFaceAnchor) {
    // A portrait 600 × 800 photo with a face whose centre is 60 % up: every
    // social frame can hold it at 64 % of its height except where the photo
    // ends (9x16 spans the whole height).
    const int W = 600, H = 800;
    const Marker face{270, 290, 330, 350};
    const fs::path photo = writePhoto(test::freshFolder("social") / "photo.jpg", W, H, face);
    PhotoMasks masks;
    masks.faces = {faceOf(face, W, H)};
    const Point centre{300.0 / W, 1.0 - 320.0 / H};

    Renderer renderer;
    const fs::path out = test::freshFolder("social-out");
    const std::vector<fs::path> files =
        Exporter::exportSocialPack(photo, {}, masks, settingsFor(ExportFormat::jpeg, 300), out, renderer);
    ASSERT_EQ(files.size(), 3u);
    const std::vector<SocialFormat>& formats = SocialFormat::all();
    for (size_t i = 0; i < 3; ++i) {
        const SocialFormat& f = formats[i];
        SCOPED_TRACE(f.label);
        EXPECT_EQ(files[i].filename(), "photo-vx-" + f.label + ".jpg");
        const Size size = decodedSize(files[i]);
        EXPECT_EQ(size.width, f.width);
        EXPECT_EQ(size.height, f.height);

        // Where the face should land: the largest frame of the ratio, its
        // bottom edge placed so the face sits at 0.64, held inside the photo.
        const double w = std::min<double>(W, H * f.ratio), h = w / f.ratio;
        const double y0 = std::clamp(centre.y * H - 0.64 * h, 0.0, H - h);
        const double x0 = std::clamp(centre.x * W - 0.5 * w, 0.0, W - w);
        const auto found = markerCentre(files[i]);
        ASSERT_TRUE(found);
        EXPECT_NEAR(found->y, (centre.y * H - y0) / h, 0.015);
        EXPECT_NEAR(found->x, (centre.x * W - x0) / w, 0.015);
    }
    EXPECT_NEAR(markerCentre(files[0])->y, 0.64, 0.015);
}

TEST(ExporterTest, SocialPackOfAStraightenedKeystonedCropFramesTheFace) {
    // A keystone-corrected, slightly rotated crop: a wide band of the
    // displayed photo. The face is placed so that it shows at (0.7, 0.72) of
    // the displayed photo; the keystone moves it far from where it lies in
    // the file. Every social frame spans the band's height and is centred on
    // the face horizontally, so in each file the face must sit at x = 0.5 and
    // at the same height as in the band.
    const int W = 800, H = 600;
    CropSpec crop(0.1, 0.55, 0.8, 0.35, 2, CropAspect::free);
    crop.vertical = 90;
    CropSpec displayed = crop;
    displayed.x = displayed.y = 0;
    displayed.w = displayed.h = 1;
    const Point inFile = Framing::displayToFull({0.7, 0.72}, displayed, {double(W), double(H)});
    const int cx = int(std::lround(inFile.x * W)), cy = int(std::lround((1 - inFile.y) * H));
    const Marker face{cx - 20, cy - 20, cx + 20, cy + 20};
    const fs::path photo = writePhoto(test::freshFolder("social-k") / "photo.jpg", W, H, face);
    PhotoMasks masks;
    masks.faces = {faceOf(face, W, H)};
    EditRecipe recipe;
    recipe.crop = crop;

    Renderer renderer;
    const fs::path out = test::freshFolder("social-k-out");
    const auto files = Exporter::exportSocialPack(photo, recipe, masks, settingsFor(ExportFormat::jpeg), out, renderer);
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const fs::path& file = files[i];
        SCOPED_TRACE(file.filename().string());
        // A 4:3 landscape photo gives the same three sizes as the portrait one.
        EXPECT_EQ(file.filename(), "photo-vx-" + SocialFormat::all()[i].label + ".jpg");
        EXPECT_EQ(decodedSize(file).width, SocialFormat::all()[i].width);
        EXPECT_EQ(decodedSize(file).height, SocialFormat::all()[i].height);
        const auto found = markerCentre(file, 200);
        ASSERT_TRUE(found) << "face not in the social crop";
        EXPECT_NEAR(found->x, 0.5, 0.03);
        EXPECT_NEAR(found->y, (0.72 - 0.55) / 0.35, 0.03);
    }
}

// ---- depth

// With the skin guard the only step that reads the analysis, the export
// analyses for the person mask alone, and writes the same pixels as an export
// that analyses everything (a watermark without a logo asks for the faces and
// stamps nothing). Without the guard the face comes out otherwise: the
// person mask took part.
TEST(ExporterTest, SkinGuardAloneWritesWhatTheWholeAnalysisGives) {
    const fs::path photo = test::freshFolder("guard") / "astronaut.png";
    fs::copy_file(test::fixture("astronaut.png"), photo);
    EditRecipe recipe;
    recipe.skinGuard = 100;
    recipe.saturation = 80;
    recipe.vibrance = 60;
    ExportSettings settings = settingsFor(ExportFormat::png);
    Renderer renderer;
    auto exported = [&](const EditRecipe& r, const ExportSettings& s) {
        const fs::path file = Exporter::exportPhoto(photo, r, std::nullopt, s, test::freshFolder("guard-out"), renderer);
        return cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    };
    const cv::Mat peopleOnly = exported(recipe, settings);
    settings.watermark = true;
    const cv::Mat whole = exported(recipe, settings);
    ASSERT_FALSE(peopleOnly.empty());
    ASSERT_EQ(peopleOnly.size(), whole.size());
    EXPECT_EQ(cv::norm(peopleOnly, whole, cv::NORM_INF), 0);
    EditRecipe unguarded = recipe;
    unguarded.skinGuard = 0;
    EXPECT_GT(cv::norm(peopleOnly, exported(unguarded, settings), cv::NORM_INF), 8);
}

TEST(ExporterTest, DepthBlurUsesTheDepthMapWhenThereIsOne) {
    Renderer renderer;
    EditRecipe blur;
    blur.depthBlur = 100;
    EXPECT_FALSE(Exporter::needsVision(blur));

    // Without depth data the export goes on unblurred.
    const fs::path out = test::freshFolder("depth");
    const fs::path plain = Exporter::exportPhoto(smallPhoto(), blur, std::nullopt, settingsFor(ExportFormat::png), out,
                                                 renderer);
    const fs::path plainRef = Exporter::exportPhoto(smallPhoto(), {}, std::nullopt, settingsFor(ExportFormat::png),
                                                    out, renderer);
    EXPECT_EQ(cv::norm(cv::imread(plain.string()), cv::imread(plainRef.string()), cv::NORM_INF), 0);

    // A portrait-mode HEIC with a disparity map: the export loads it and blurs.
    const fs::path portrait = test::fixture("iphone13pro_portrait_depth_gainmap.heic");
    const ExportSettings small = settingsFor(ExportFormat::png, 384);
    const cv::Mat blurred = cv::imread(Exporter::exportPhoto(portrait, blur, std::nullopt, small, out, renderer).string());
    const cv::Mat sharp = cv::imread(Exporter::exportPhoto(portrait, {}, std::nullopt, small, out, renderer).string());
    ASSERT_EQ(blurred.size(), sharp.size());
    EXPECT_EQ(std::max(blurred.cols, blurred.rows), 384);
    cv::Mat diff;
    cv::absdiff(blurred, sharp, diff);
    EXPECT_GT(cv::mean(diff)[0] + cv::mean(diff)[1] + cv::mean(diff)[2], 1.0);
}

// ---- bad input

TEST(ExporterTest, UnwritableFolderAndFullDiskLeaveNoFile) {
    Renderer renderer;
    const fs::path base = test::freshFolder("unwritable");
    const fs::path notAFolder = base / "file";
    std::ofstream(notAFolder) << "x";
    for (const fs::path& folder : {notAFolder, base / "missing"}) {
        const VxError e = thrownBy(
            [&] { Exporter::exportPhoto(smallPhoto(), {}, std::nullopt, settingsFor(ExportFormat::png), folder, renderer); });
        EXPECT_EQ(e.code(), ErrorCode::exportFailed);
        EXPECT_EQ(e.message(), "Can't write PNG here");
    }
    EXPECT_EQ(namesIn(base), std::set<std::string>{"file"});

    // A disk that fills up during the write: a clear error, no partial file.
    const fs::path full = test::freshFolder("full");
    const fs::path photo = smallPhoto(); // written before the limit
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &tiny);
    std::optional<VxError> error;
    try {
        Exporter::exportPhoto(photo, {}, std::nullopt, settingsFor(ExportFormat::tiff), full, renderer);
    } catch (const VxError& e) {
        error = e;
    }
    // Restored before anything is reported: the test log is a file too.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ErrorCode::exportFailed);
    EXPECT_EQ(error->message(), "Couldn't save photo-vx.tiff: the file is larger than this system allows");
    EXPECT_TRUE(namesIn(full).empty());
}

TEST(ExporterTest, MissingLogoFailsTheExportWithItsReason) {
    Renderer renderer;
    const fs::path out = test::freshFolder("logo");
    ExportSettings s = settingsFor(ExportFormat::png);
    const cv::Mat reference = cv::imread(Exporter::exportPhoto(smallPhoto(), {}, std::nullopt, s, out, renderer).string());
    s.watermark = true;
    s.watermarkPath = (out / "no-such-logo.png").string();
    // The watermark asked for cannot be drawn: no file is written without it.
    std::string message;
    try {
        Exporter::exportPhoto(smallPhoto(), {}, std::nullopt, s, out, renderer);
    } catch (const VxError& e) {
        message = e.message();
    }
    EXPECT_EQ(message, "Couldn't save photo.jpg: the watermark logo can't be drawn (the logo file is missing)");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

    // A logo that exists is drawn (bottom right by default).
    const fs::path logo = out / "logo.png";
    cv::imwrite(logo.string(), cv::Mat(20, 40, CV_8UC4, cv::Scalar(255, 255, 255, 255)));
    s.watermarkPath = logo.string();
    s.watermarkOpacity = 1;
    const cv::Mat stamped = cv::imread(Exporter::exportPhoto(smallPhoto(), {}, std::nullopt, s, out, renderer).string());
    EXPECT_GT(cv::norm(reference, stamped, cv::NORM_INF), 50);
    const cv::Vec3b corner = stamped.at<cv::Vec3b>(200 - 12, 300 - 20);
    EXPECT_GT(corner[0] + corner[1] + corner[2], 3 * 240);
}

TEST(ExporterTest, DeletedOrBrokenSourceGivesThePhotoError) {
    Renderer renderer;
    const fs::path folder = test::freshFolder("deleted");
    const fs::path gone = writePhoto(folder / "gone.jpg", 300, 200);
    fs::remove(gone);
    const fs::path garbage = folder / "garbage.jpg";
    std::ofstream(garbage) << "\xff\xd8\xff\xe0 this is not a photo";
    const fs::path empty = folder / "empty.heic";
    std::ofstream{empty};
    const fs::path out = test::freshFolder("deleted-out");
    const ExportSettings s = settingsFor(ExportFormat::jpeg);
    for (const fs::path& photo : {gone, garbage, empty}) {
        SCOPED_TRACE(photo.filename().string());
        EXPECT_EQ(thrownBy([&] { Exporter::exportPhoto(photo, {}, std::nullopt, s, out, renderer); }).code(),
                  ErrorCode::cannotOpenPhoto);
        EXPECT_EQ(thrownBy([&] { Exporter::exportSocialPack(photo, {}, std::nullopt, s, out, renderer); }).code(),
                  ErrorCode::cannotOpenPhoto);
        EXPECT_FALSE(Exporter::analysisImage(photo, renderer, 512));
    }
    EXPECT_TRUE(namesIn(out).empty());
}

TEST(ExporterTest, AnalysisImageIsUprightRGBAWithinTheLimit) {
    Renderer renderer;
    // Stored 900 × 562 and turned by its orientation tag.
    const auto bitmap = Exporter::analysisImage(test::turnedCameraJpeg(), renderer, 256);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->type(), CV_8UC4);
    EXPECT_EQ(bitmap->rows, 256);
    EXPECT_EQ(bitmap->cols, 160);
}

// ---- the benchmark harness

TEST(ExporterTest, HarnessRenderPrintsJsonOrOneLineError) {
    const fs::path harness = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench" / "orvane-bench";
    if (!fs::exists(harness)) GTEST_SKIP() << "orvane-bench not built";
    const fs::path folder = test::freshFolder("harness");
    const fs::path recipe = folder / "recipe.vxedit";
    std::ofstream(recipe) << encodeRecipe(EditRecipe());
    const auto run = [&](const fs::path& photo, const fs::path& out) {
        const std::string command = "'" + harness.string() + "' render --photo '" + photo.string() + "' --recipe '" +
                                    recipe.string() + "' --out '" + out.string() + "' --long-edge 200 >'" +
                                    (folder / "stdout").string() + "' 2>'" + (folder / "stderr").string() + "'";
        return std::system(command.c_str());
    };

    EXPECT_EQ(run(smallPhoto(), folder / "out.jpg"), 0);
    const Json result = Json::parse(bytesOf(folder / "stdout"));
    EXPECT_EQ(result["width"], 200);
    EXPECT_EQ(result["height"], 133);
    for (const char* key : {"output", "decode_ms", "render_ms", "encode_ms"}) EXPECT_TRUE(result.contains(key)) << key;
    EXPECT_TRUE(fs::is_regular_file(folder / "out.jpg"));

    EXPECT_NE(run(folder / "missing.jpg", folder / "out2.jpg"), 0);
    const std::string error = bytesOf(folder / "stderr");
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find("missing.jpg"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder / "out2.jpg"));

    // An output that exists is refused before any work, by name, and kept.
    const std::string kept = bytesOf(folder / "out.jpg");
    EXPECT_NE(run(folder / "missing.jpg", folder / "out.jpg"), 0);
    const std::string exists = bytesOf(folder / "stderr");
    EXPECT_NE(exists.find((folder / "out.jpg").string() + " exists"), std::string::npos) << exists;
    EXPECT_EQ(bytesOf(folder / "out.jpg"), kept);

    // --help lists the commands on standard output.
    const std::string help = "'" + harness.string() + "' --help >'" + (folder / "stdout").string() + "'";
    EXPECT_EQ(std::system(help.c_str()), 0);
    for (const char* command : {"render", "analyze", "analysis-eval", "preview", "thumbnail", "heavy-recipe", "enhance", "match"})
        EXPECT_NE(bytesOf(folder / "stdout").find(command), std::string::npos) << command;
}

// What a whole-picture export is said to need follows what it took when
// measured: a sky layer over a photo where no sky was found costs what a
// plain whole render does, so a 177 MP panorama so edited is not refused on
// a machine that gives a photo 11.5 GB; a found sky drawn at full size
// takes more than twice as much, and a bound below that would let an
// export start that cannot finish.
TEST(Exporter, WholeRenderMemoryFollowsWhatTheRenderDraws) {
    PhotoMasks noSky;
    PhotoMasks sky;
    sky.skyRegion = MaskPlane(cv::Mat(8, 8, CV_32F, cv::Scalar(1)));
    EditRecipe skyLayer;
    skyLayer.masks.emplace_back(MaskKind::sky);
    EditRecipe spots;
    spots.spots.emplace_back(0.5, 0.5, 0.4, 0.4, 0.01);
    EditRecipe smoothing = spots;
    smoothing.skinSmooth = 40;
    struct Case {
        const char* what;
        const EditRecipe& recipe;
        const PhotoMasks* masks;
        double measured; // bytes a pixel at the peak
    };
    const Case cases[] = {
        {"a sky layer, no sky found", skyLayer, &noSky, 38.6},
        {"a sky layer, no analysis", skyLayer, nullptr, 38.6},
        {"retouch spots", spots, &noSky, 39.3},
        {"a sky layer over a found sky", skyLayer, &sky, 102.1},
        {"skin smoothing (not measured: the old bound)", smoothing, &noSky, 80},
    };
    const uint64_t panorama = 177'000'000;
    for (const Case& c : cases) {
        const double perPixel = double(Exporter::wholeRenderBytes(c.recipe, c.masks, panorama)) / double(panorama);
        EXPECT_GE(perPixel, c.measured) << c.what << ": never below what was measured";
        EXPECT_LE(perPixel, c.measured * 1.15) << c.what << ": close to it";
    }
    EXPECT_LT(Exporter::wholeRenderBytes(skyLayer, &noSky, panorama), uint64_t(11.5 * double(1ull << 30)));
}
