/*
 * Exercises the export writer end to end: a small synthetic gradient is written in the supported
 * formats, then read back with libtiff, libjpeg, lcms2, libheif or the program's own codec and
 * compared with values computed here. The helpers at the top build that image and its settings and
 * pull names and colour profiles out of the results. The file-naming and failure tests look at the
 * folder afterwards, since a wrong write shows up there as an extra, missing or changed entry. The
 * last test keeps its own plain libjpeg encoder and decoder, so that the banded encoder is
 * measured against an independent reference.
 */
#include "KestoCore/base/Files.h"
#include "KestoCore/export/ExportWriter.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/image/Transfer.h"
#include "KestoCore/platform/codecs/HevcConfig.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/color/IccExport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <csetjmp>
#include <fstream>
#include <set>

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

// A smooth gradient photo in linear sRGB, with a few values beyond white.
Image gradient(int w = 96, int h = 64) {
    Image image(w, h);
    // Red rises from 0 to 1 across and green from 0 to 1 down, so at width 96 column 19 has red
    // 19/95 = 0.2. Both sides must be at least 2, or the division by w - 1 or h - 1 gives NaN.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) image.at(c, r) = {float(c) / (w - 1), float(r) / (h - 1), 0.25f, 1.0f};
    image.at(0, 0) = {3.0f, 2.0f, 1.5f, 1.0f};
    return image;
}

// Lists the direct entries by name, whatever they are called: hidden temporary files and dangling
// symlinks count too, which is what lets the tests prove that nothing was left behind.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Returns the embedded ICC profile, or an empty string when the file can't be opened or carries
// none.
std::string jpegIcc(const fs::path& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    // libjpeg drops APP2 markers unless told to keep them, so this has to come before the header
    // is read. The limit of 0xFFFF keeps each marker whole.
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    JOCTET* data = nullptr;
    unsigned size = 0;
    std::string icc;
    // A profile longer than one marker is split over several; libjpeg joins them into a malloc'd
    // block that the caller must free. Without a profile, data stays null and the free does
    // nothing.
    if (jpeg_read_icc_profile(&info, &data, &size)) icc.assign(reinterpret_cast<char*>(data), size);
    std::free(data);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return icc;
}

// The red colorant's chromaticity x of a profile.
double redX(const std::string& icc) {
    // An unreadable profile or a missing red colorant gives 0, which no expected chromaticity is
    // near, so the comparison fails rather than passing by accident.
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!p) return 0;
    auto* xyz = static_cast<cmsCIEXYZ*>(cmsReadTag(p, cmsSigRedColorantTag));
    double x = 0;
    if (xyz) {
        // Colorants are stored adapted to D50; undo that to compare primaries.
        cmsCIExyY xyY;
        cmsCIEXYZ d65;
        cmsAdaptToIlluminant(&d65, cmsD50_XYZ(), [] {
            // Static because the lambda hands back a pointer that must stay valid while the
            // adaptation runs.
            static cmsCIEXYZ w;
            // The D65 white point at Y = 1; it converts to about X 0.950, Z 1.089.
            cmsCIExyY white = {0.3127, 0.3290, 1.0};
            cmsxyY2XYZ(&w, &white);
            return &w;
        }(), xyz);
        cmsXYZ2xyY(&xyY, &d65);
        x = xyY.x;
    }
    cmsCloseProfile(p);
    return x;
}

// Only the format is set. The tests lean on the remaining defaults: the suffix that turns photo
// into photo-vx, and the sRGB colour space.
ExportSettings settingsFor(ExportFormat format) {
    ExportSettings s;
    s.format = format;
    return s;
}

} // namespace

// Reads the file back with libtiff alone, so an error shared by the program's own writer and
// reader could not hide.
TEST(WriterTest, SixteenBitTiffRoundTrips) {
    const fs::path folder = test::freshFolder("tiff");
    const Image image = gradient();
    const fs::path out = folder / "photo-vx.tiff";
    writeExport(image, out, settingsFor(ExportFormat::tiff), ExportMetadata());

    TIFF* tiff = TIFFOpen(out.c_str(), "r");
    ASSERT_TRUE(tiff);
    uint16_t bits = 0, samples = 0;
    uint32_t width = 0, height = 0, iccSize = 0;
    void* icc = nullptr;
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(width, 96u);
    EXPECT_EQ(height, 64u);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc)) << "ICC profile kept after metadata";
    std::vector<uint16_t> row(width * 3);
    double worst = 0;
    for (uint32_t r = 0; r < height; ++r) {
        ASSERT_GE(TIFFReadScanline(tiff, row.data(), r), 0);
        // Starts at column 1: column 0 holds the gradient's only pixel beyond white.
        for (uint32_t c = 1; c < width; ++c)
            for (int k = 0; k < 3; ++k) {
                // The file must hold the linear value clamped to 0..1 and put through the sRGB
                // curve. The constant blue of 0.25, for instance, is stored as about 0.537 of
                // 65535.
                const double want = srgbEncodeExact(std::clamp<double>(image.at(int(c), int(r))[k], 0, 1));
                worst = std::max(worst, std::fabs(row[c * 3 + k] / 65535.0 - want));
            }
    }
    TIFFClose(tiff);
    // One 16-bit step is about 0.000015, while rounding to 8 bits would be off by up to about
    // 0.002, so a pass through 8 bits anywhere fails here.
    EXPECT_LT(worst, 1.0 / 65535 + 1e-6); // 16-bit precision, not 8-bit
}

TEST(WriterTest, EveryFormatWritesADecodableFileWithItsProfile) {
    const fs::path folder = test::freshFolder("formats");
    for (ExportFormat format : allExportFormats()) {
        SCOPED_TRACE(std::string(rawValue(format)));
        // The formats share one stem in one folder, so their extensions alone keep the names
        // apart; two formats with the same extension would push the second to a numbered name and
        // fail the next check.
        const fs::path out = writeExportInFolder(gradient(), folder, "photo-vx", settingsFor(format), ExportMetadata());
        EXPECT_EQ(out.filename().string(), "photo-vx." + std::string(ext(format)));
        auto codec = codecs::PhotoCodec::open(out);
        ASSERT_TRUE(codec);
        auto raster = codec->decode(0, true);
        ASSERT_TRUE(raster);
        EXPECT_EQ(raster->pixels.cols, 96);
        EXPECT_EQ(raster->pixels.rows, 64);
        EXPECT_FALSE(raster->icc.empty());
    }
    // Nothing but the four files: no temporary leftovers.
    EXPECT_EQ(namesIn(folder).size(), 4u);
}

// The two reds lie 0.04 apart in x and the tolerance is 0.002, so a file carrying the other
// space's profile cannot pass.
TEST(WriterTest, DisplayP3ExportCarriesP3Profile) {
    const fs::path folder = test::freshFolder("p3");
    ExportSettings s = settingsFor(ExportFormat::jpeg);
    s.colorSpace = ExportColorSpace::displayP3;
    const fs::path p3 = writeExportInFolder(gradient(), folder, "p3", s, ExportMetadata());
    const fs::path srgb = writeExportInFolder(gradient(), folder, "srgb", settingsFor(ExportFormat::jpeg), ExportMetadata());
    EXPECT_NEAR(redX(jpegIcc(p3)), 0.680, 2e-3);
    EXPECT_NEAR(redX(jpegIcc(srgb)), 0.640, 2e-3);
}

TEST(WriterTest, P3EncodingMatchesLittleCms) {
    // Our matrix + curve against lcms2's own sRGB -> P3 transform.
    const std::string& p3 = IccExport::profile(OutputColorSpace::displayP3);
    cmsHPROFILE src = cmsCreate_sRGBProfile();
    cmsHPROFILE dst = cmsOpenProfileFromMem(p3.data(), cmsUInt32Number(p3.size()));
    ASSERT_TRUE(dst);
    cmsHTRANSFORM t = cmsCreateTransform(src, TYPE_RGB_DBL, dst, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(t);
    Image colours(4, 1);
    const cv::Vec4f linear[4] = {{0.8f, 0.1f, 0.05f, 1}, {0.2f, 0.6f, 0.3f, 1}, {0.05f, 0.1f, 0.9f, 1}, {0.5f, 0.5f, 0.5f, 1}};
    // Linear values go in here, because encode applies the curve itself. lcms2's sRGB profile
    // expects values already encoded, hence srgbEncodeExact before its transform below.
    for (int i = 0; i < 4; ++i) colours.at(i, 0) = linear[i];
    const cv::Mat encoded = IccExport::encode(colours, OutputColorSpace::displayP3, 16);
    for (int i = 0; i < 4; ++i) {
        double in[3], out[3];
        for (int k = 0; k < 3; ++k) in[k] = srgbEncodeExact(linear[i][k]);
        cmsDoTransform(t, in, out, 1);
        // The encoder's 16-bit integers are scaled to 0..1 to match the doubles of lcms2. The
        // tolerance of 0.002 is about 131 steps of 65535, which leaves room for small differences
        // in curves and matrices.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(encoded.at<cv::Vec3w>(0, i)[k] / 65535.0, out[k], 2e-3) << i << k;
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
}

TEST(WriterTest, NamesNeverOverwriteOrFollowSymlinks) {
    const fs::path folder = test::freshFolder("names");
    const fs::path photo = folder / "photo.jpg";
    std::ofstream(photo) << "original";
    const ExportSettings s = settingsFor(ExportFormat::jpeg);

    const std::string stem = exportStem(photo, s.suffix);
    // The first export takes the plain name; when that is taken, numbering starts at 2, not 1.
    EXPECT_EQ(writeExportInFolder(gradient(), folder, stem, s, ExportMetadata()).filename(), "photo-vx.jpg");
    EXPECT_EQ(writeExportInFolder(gradient(), folder, stem, s, ExportMetadata()).filename(), "photo-vx-2.jpg");
    EXPECT_EQ(writeExportInFolder(gradient(), folder, stem, s, ExportMetadata()).filename(), "photo-vx-3.jpg");

    // Empty suffix next to the original: the original stays untouched.
    EXPECT_EQ(writeExportInFolder(gradient(), folder, exportStem(photo, ""), s, ExportMetadata()).filename(),
              "photo-2.jpg");
    std::ifstream in(photo);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "original");

    // A symlink planted at the next name is neither followed nor replaced.
    const fs::path victim = folder / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, folder / "photo-vx-4.jpg");
    // Slot 4 counts as taken because the link itself occupies the name, so the search moves on to
    // 5.
    EXPECT_EQ(writeExportInFolder(gradient(), folder, stem, s, ExportMetadata()).filename(), "photo-vx-5.jpg");
    EXPECT_TRUE(fs::is_symlink(folder / "photo-vx-4.jpg"));
    EXPECT_EQ(fs::file_size(victim), 4u);
    // Asked to write exactly onto it, the writer refuses.
    EXPECT_THROW(writeExport(gradient(), folder / "photo-vx-4.jpg", s, ExportMetadata()), VxError);
    EXPECT_EQ(fs::file_size(victim), 4u);
}

// Tests the lower-level call that creates one file at a given name and reports the outcome as a
// value instead of throwing.
TEST(WriterTest, NamedRouteIsExclusiveToo) {
    const fs::path folder = test::freshFolder("named");
    EXPECT_EQ(codecs::writeNewFileNamed(folder / "a.jpg", "one"), codecs::PublishResult::written);
    EXPECT_EQ(codecs::writeNewFileNamed(folder / "a.jpg", "two"), codecs::PublishResult::exists);
    // A check that follows links would find nothing at b.jpg, since the target is absent. The name
    // must count as taken all the same, or the write would create elsewhere.txt through the link.
    fs::create_symlink(folder / "elsewhere.txt", folder / "b.jpg"); // dangling
    EXPECT_EQ(codecs::writeNewFileNamed(folder / "b.jpg", "three"), codecs::PublishResult::exists);
    EXPECT_FALSE(fs::exists(folder / "elsewhere.txt"));
    // A missing parent folder is told apart from a taken name: trying another name would help with
    // the second but not with the first.
    EXPECT_EQ(codecs::writeNewFileNamed(folder / "missing" / "c.jpg", "x"), codecs::PublishResult::cannotCreate);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"a.jpg", "b.jpg"}));
    std::ifstream in(folder / "a.jpg");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "one");
}

TEST(WriterTest, SocialSizesAreWrittenExactly) {
    const fs::path folder = test::freshFolder("social");
    const Image photo = gradient(400, 300);
    for (const SocialFormat& f : SocialFormat::all()) {
        // The 400 x 300 photo is brought to the format's own width and height first; the writer
        // must then keep those sizes to the pixel.
        const Image sized = lanczosResize(photo, f.width, f.height);
        const fs::path out = writeExportInFolder(sized, folder, "photo-vx-" + f.label, settingsFor(ExportFormat::jpeg),
                                                 ExportMetadata());
        auto raster = codecs::PhotoCodec::open(out)->decode(0, true);
        ASSERT_TRUE(raster);
        EXPECT_EQ(raster->pixels.cols, f.width);
        EXPECT_EQ(raster->pixels.rows, f.height);
    }
    // This set also pins the labels, which become part of the file names. Adding or renaming a
    // social format means changing it here too.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"photo-vx-1x1.jpg", "photo-vx-4x5.jpg", "photo-vx-9x16.jpg"}));
}

TEST(WriterTest, SuffixCannotLeaveTheFolder) {
    EXPECT_EQ(exportStem("/a/photo.cr3", "-vx"), "photo-vx");
    // Separators and dots vanish and the letters stay, so the suffix ends up as etcx inside the
    // same file name.
    EXPECT_EQ(exportStem("/a/photo.cr3", "/../../etc/x"), "photoetcx");
    EXPECT_EQ(exportStem("/a/photo.cr3", "..\\..\\x"), "photox");
    // Only the last extension is cut from the photo's name; dots before it survive.
    EXPECT_EQ(exportStem("/a/photo.tar.gz", "-vx"), "photo.tar-vx");
}

TEST(WriterTest, FailuresGiveTheirMessagesAndLeaveNoFile) {
    const ExportSettings s = settingsFor(ExportFormat::png);
    try {
        writeExportInFolder(gradient(), "/nonexistent-folder/x", "photo-vx", s, ExportMetadata());
        FAIL();
    } catch (const VxError& e) {
        EXPECT_EQ(e.code(), 4);
        EXPECT_EQ(e.message(), "Can't write PNG here");
    }
    const fs::path folder = test::freshFolder("fail");
    try {
        // An empty image stands for a failed render. It gets a different message from an
        // unwritable folder, naming the file with its extension, and must fail before anything
        // appears in the folder.
        writeExportInFolder(Image(), folder, "photo-vx", s, ExportMetadata());
        FAIL();
    } catch (const VxError& e) {
        EXPECT_EQ(e.message(), "Couldn't render photo-vx.png");
    }
    if (::geteuid() != 0) { // root writes anywhere
        const fs::path locked = test::freshFolder("locked");
        // Without write permission no entry can be created in the folder.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(writeExportInFolder(gradient(), locked, "p", s, ExportMetadata()), VxError);
        // Write permission is given back so that the folder can be emptied or removed later.
        fs::permissions(locked, fs::perms::owner_all);
    }
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST(WriterTest, FailedWriteLeavesNothingBehind) {
    // A file-size limit makes write() fail part-way (EFBIG), as a full disk
    // does; the partly written temporary file must be removed.
    const fs::path folder = test::freshFolder("full");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, write() returns the error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
    // again, and the rest of the run would be stuck with it.
    struct rlimit tiny = saved;
    tiny.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    std::string message;
    try {
        // The pixels alone come to 400 x 300 x 3 samples x 2 bytes = 720000 bytes, against a limit
        // of 4096.
        writeExportInFolder(gradient(400, 300), folder, "big", settingsFor(ExportFormat::tiff), ExportMetadata());
    } catch (const VxError& e) {
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handler are restored before the checks, so that the test program's own
    // output is not cut short. If nothing was thrown, message is still empty and the first check
    // fails.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, "Couldn't save big.tiff: the file is larger than this system allows");
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST(WriterTest, HdrHeicIsTenBitHlg) {
    if (!codecs::canEncodeHevc10()) GTEST_SKIP() << "no 10-bit HEVC encoder";
    const fs::path folder = test::freshFolder("hdr");
    ExportSettings s = settingsFor(ExportFormat::heic);
    s.hdr = true;
    s.colorSpace = ExportColorSpace::displayP3;
    // The HDR rendition is a second image passed beside the ordinary one. Its highlight of 8 times
    // reference white is only in this copy, so finding it in the file shows which of the two was
    // encoded.
    Image hdr = gradient();
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) hdr.at(c, r) = {8, 8, 8, 1}; // a bright highlight
    const fs::path out = writeExportInFolder(gradient(), folder, "hdr", s, ExportMetadata(), hdr);

    // Declared Main 10 (general_profile_idc 2), in the hvcC box and in the
    // parameter sets it carries, as decoders that take only Main 10 need.
    const std::string bytes = *readFile(out);
    const size_t hvcC = bytes.find("hvcC");
    ASSERT_NE(hvcC, std::string::npos);
    // The four letters are followed by a version byte, then by a byte with profile space in the
    // top two bits, the tier flag in the next and the profile number in the low five, hence offset
    // 5 and mask 0x1F.
    EXPECT_EQ(uint8_t(bytes[hvcC + 5]) & 0x1F, 2);
    EXPECT_EQ(codecs::declaredHevcProfile(bytes), 2);

    heif_context* ctx = heif_context_alloc();
    ASSERT_EQ(heif_context_read_from_file(ctx, out.c_str(), nullptr).code, heif_error_Ok);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(ctx, &handle).code, heif_error_Ok);
    EXPECT_EQ(heif_image_handle_get_luma_bits_per_pixel(handle), 10);
    heif_color_profile_nclx* nclx = nullptr;
    ASSERT_EQ(heif_image_handle_get_nclx_color_profile(handle, &nclx).code, heif_error_Ok);
    EXPECT_EQ(nclx->transfer_characteristics, heif_transfer_characteristic_ITU_R_BT_2100_0_HLG);
    // These are the Display P3 primaries, matching the colour space asked for above.
    EXPECT_EQ(nclx->color_primaries, heif_color_primaries_SMPTE_EG_432_1);
    heif_nclx_color_profile_free(nclx);
    heif_item_id exif = 0;
    // The array has room for one ID, so this shows that at least one Exif item exists, although
    // the metadata passed in was default-constructed.
    EXPECT_EQ(heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &exif, 1), 1);
    // The items behind the rewritten box are still found where they are.
    std::string exifBytes(heif_image_handle_get_metadata_size(handle, exif), '\0');
    ASSERT_EQ(heif_image_handle_get_metadata(handle, exif, exifBytes.data()).code, heif_error_Ok);
    // Exif data holds a TIFF header that starts with MM or II for its byte order. libheif puts a
    // four-byte offset in front, so the mark is searched for rather than expected at the start.
    EXPECT_TRUE(exifBytes.find("MM") != std::string::npos || exifBytes.find("II") != std::string::npos);
    heif_image* decoded = nullptr;
    ASSERT_EQ(heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, nullptr).code,
              heif_error_Ok);
    int stride = 0;
    const auto* plane = reinterpret_cast<const uint16_t*>(heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride));
    // The highlight sits well above the reference white's 75 % signal.
    EXPECT_GT(plane[3 * 2] / 1023.0, 0.85);
    heif_image_release(decoded);
    heif_image_handle_release(handle);
    heif_context_free(ctx);

    // Reference white lands on 75 %, and the curve never decreases.
    EXPECT_NEAR(codecs::hlgSignal(1.0), 0.75, 1e-6);
    double last = 0;
    // Runs up to nearly 20 times reference white. Equal neighbours are allowed, but the signal
    // must still stay below 1 at the top.
    for (double v = 0; v < 20; v += 0.05) {
        EXPECT_GE(codecs::hlgSignal(v), last);
        last = codecs::hlgSignal(v);
    }
    EXPECT_LT(last, 1.0);
}

namespace {

// libjpeg straight: one pass with optimal tables, or a decode that counts
// the decoder's warnings (a misplaced restart marker, cut data).
std::string singlePassJpeg(const cv::Mat& rgb, int quality) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows this buffer itself. Destroying the compressor does not release
    // it, so it is freed by hand once the bytes are copied.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(rgb.cols);
    info.image_height = JDIMENSION(rgb.rows);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; quality, table and
    // sampling choices come after, or they would be overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    // The defaults halve the colour resolution both ways. From quality 90 up, luma factors of 1
    // keep it full. This threshold has to agree with the encoder under test, or the pixels differ
    // for reasons unrelated to bands.
    if (quality >= 90) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.ptr<uint8_t>(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

cv::Mat decodedJpeg(const std::string& bytes, long* warnings) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    // Negative levels are warnings, such as corrupt data; others are trace messages and are
    // ignored. It is installed after jpeg_std_error, which fills in the whole struct, and replaces
    // a handler that would also print.
    errors.emit_message = [](j_common_ptr c, int level) {
        if (level < 0) c->err->num_warnings++;
    };
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The output size is known only after decompression has started.
    cv::Mat out(int(info.output_height), int(info.output_width), CV_8UC3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.ptr<uint8_t>(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    *warnings = errors.num_warnings;
    jpeg_destroy_decompress(&info);
    return out;
}

} // namespace

// Large JPEGs are coded in bands on all cores and joined by restart markers:
// the stream must decode without a warning to exactly the pixels of one pass
// (tables differ, coefficients may not), at full and at halved colour
// resolution, with sides that are no whole number of blocks.
TEST(WriterTest, BandedJpegDecodesToTheSinglePassPixels) {
    struct Case {
        int width, height, quality;
    };
    // Qualities 92 and 100 use full colour, coded in 8-pixel units, and 80 halved colour in
    // 16-pixel units. So 1700 rows make 212.5 units, 2333 columns about 145.8 and 1203 columns
    // about 150.4, leaving partial units at the edges.
    for (const Case& c : {Case{2600, 1700, 92}, Case{2333, 1901, 80}, Case{1203, 3517, 100}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality));
        // Without this guard, a change of the banding threshold could leave the test comparing one
        // single pass with another.
        ASSERT_GT(codecs::jpegBandRows(c.width, c.height, c.quality), 0) << "the case must take the banded route";
        // Gradients with noise: every band codes differently.
        cv::Mat rgb(c.height, c.width, CV_8UC3);
        // Seeded with the width, so a case gets the same noise on each run and a failure can be
        // repeated.
        cv::RNG rng(c.width);
        for (int r = 0; r < c.height; ++r)
            for (int x = 0; x < c.width; ++x)
                rgb.at<cv::Vec3b>(r, x) = {cv::saturate_cast<uint8_t>(x * 255 / c.width + rng.uniform(-20, 20)),
                                           cv::saturate_cast<uint8_t>(r * 255 / c.height + rng.uniform(-20, 20)),
                                           uint8_t((x ^ r) & 0xff)};
        codecs::EncodeOptions options;
        options.quality = c.quality / 100.0;
        const std::string icc = IccExport::profile(OutputColorSpace::sRGB);
        options.icc = icc;
        const std::optional<std::string> banded = codecs::encodeJpeg(rgb, options);
        ASSERT_TRUE(banded);
        long warnings = 0;
        const cv::Mat fromBands = decodedJpeg(*banded, &warnings);
        EXPECT_EQ(warnings, 0);
        long referenceWarnings = 0;
        const cv::Mat reference = decodedJpeg(singlePassJpeg(rgb, c.quality), &referenceWarnings);
        ASSERT_EQ(fromBands.size(), reference.size());
        // The largest difference over the picture must be exactly zero; the restart markers and
        // separate tables may change the bytes but not one decoded sample.
        EXPECT_EQ(cv::norm(fromBands, reference, cv::NORM_INF), 0.0);
        // The profile rides in the head of the stream.
        const fs::path file = test::freshFolder("banded") / "banded.jpg";
        // The temporary stream closes at the end of this statement, so the file is complete when
        // jpegIcc opens it.
        std::ofstream(file, std::ios::binary) << *banded;
        EXPECT_EQ(jpegIcc(file), icc);
    }
}
