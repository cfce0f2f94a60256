/*
 * Makes image files for tests in two ways. taggedCopy writes tags into a copy of a fixture through
 * Exiv2; encodedCopy loads, shrinks and reorders a fixture's pixels and hands them to encodeCodes,
 * which checks the pixel type and picks the encoder by container. The HEIC and AVIF encoders take
 * their bit depth from the matrix, not from the requested signal. The encoders get their EXIF
 * bytes from withOrientation followed by exifBlock, so the tag and the container's own turn come
 * from the same number.
 */
#include "support/FixtureCopies.h"

#include "support/TestSupport.h"

#include <avif/avif.h>
#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <libheif/heif.h>
#include <webp/encode.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace kesto::test {

namespace fs = std::filesystem;

namespace {

void fail(const std::string& what) { throw std::runtime_error("fixture copy: " + what); }

// One test after the write covers both steps: if the open failed, the stream is already in a
// failed state and the write does nothing.
void writeFile(const fs::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) fail("cannot write " + path.string());
}

// Display P3: the P3 primaries, D65 white and the sRGB curve.
const std::string& displayP3Profile() {
    // The lambda runs on the first call only, so later callers share the same bytes and the
    // returned reference stays valid.
    static const std::string bytes = [] {
        cmsCIExyY d65{0.3127, 0.3290, 1};
        cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        // Parametric type 4 in Little CMS is (a*x + b)^g from x = d upwards and c*x below, with
        // the parameters in the order g, a, b, c, d. At x = 1 the upper part gives (1/1.055 +
        // 0.055/1.055)^2.4 = 1.
        const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
        // The three channels share one curve object, which is why it is freed once below.
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
        // With a null buffer the first save only reports the size; the second fills the string
        // allocated from it.
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(profile, nullptr, &size);
        std::string out(size, '\0');
        cmsSaveProfileToMem(profile, out.data(), &size);
        cmsCloseProfile(profile);
        cmsFreeToneCurve(curve);
        return out;
    }();
    return bytes;
}

// Orientation 1 with no tags gives an empty list, which the encoders take to mean no EXIF block at
// all. Otherwise the orientation goes last, and because exifBlock assigns by key in order, it
// overrides an orientation already present in e.exif.
Tags withOrientation(const Encoding& e) {
    Tags tags = e.exif;
    if (e.orientation != 1 || !tags.empty()) tags.emplace_back("Exif.Image.Orientation", std::to_string(e.orientation));
    return tags;
}

// ------------------------------------------------------------------ HEIC

void check(heif_error error, const char* what) {
    if (error.code != heif_error_Ok) fail(std::string(what) + ": " + error.message);
}

void encodeHeic(const cv::Mat& codes, const Encoding& e, const fs::path& path) {
    const bool deep = codes.depth() == CV_16U;
    heif_image* picture = nullptr;
    check(heif_image_create(codes.cols, codes.rows, heif_colorspace_RGB,
                            deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, &picture),
          "image");
    // Owned from here on, so a later check that throws still releases the picture.
    std::unique_ptr<heif_image, void (*)(const heif_image*)> owned(picture, heif_image_release);
    check(heif_image_add_plane(picture, heif_channel_interleaved, codes.cols, codes.rows, deep ? 10 : 8), "plane");
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Bytes of real pixels in a row: 100 columns take 300 bytes at 8 bits and 600 when each code
    // fills two bytes.
    const size_t rowBytes = size_t(codes.cols) * 3 * (deep ? 2 : 1);
    // Copied row by row because libheif may pad its rows, making stride larger than rowBytes, and
    // the matrix may have a row step of its own.
    for (int y = 0; y < codes.rows; ++y) std::memcpy(plane + size_t(y) * size_t(stride), codes.ptr(y), rowBytes);

    // Stays null for sRGB and Display P3; the later tests of this pointer rely on that.
    heif_color_profile_nclx* nclx = nullptr;
    if (e.signal == Signal::displayP3) {
        const std::string& icc = displayP3Profile();
        check(heif_image_set_raw_color_profile(picture, "prof", icc.data(), icc.size()), "profile");
    } else if (e.signal == Signal::pq || e.signal == Signal::hlg) {
        nclx = heif_nclx_color_profile_alloc();
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
        nclx->transfer_characteristics = e.signal == Signal::pq
                                             ? heif_transfer_characteristic_ITU_R_BT_2100_0_PQ
                                             : heif_transfer_characteristic_ITU_R_BT_2100_0_HLG;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
        nclx->full_range_flag = 1;
        check(heif_image_set_nclx_color_profile(picture, nclx), "nclx");
    }

    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder), "encoder");
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> ownedEncoder(encoder, heif_encoder_release);
    if (e.lossless) heif_encoder_set_lossless(encoder, 1);
    else heif_encoder_set_lossy_quality(encoder, e.quality);
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                   heif_encoding_options_free);
    if (nclx) {
        // The options only borrow this pointer, so the profile has to outlive the encode calls and
        // is freed at the end. With the workaround flag on, libheif would leave the nclx
        // description out of the container.
        options->output_nclx_profile = nclx;
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    // The cast works because libheif numbers its orientations as EXIF does, 6 being a quarter turn
    // clockwise.
    options->image_orientation = heif_orientation(e.orientation);
    heif_image_handle* handle = nullptr;
    check(heif_context_encode_image(context.get(), picture, encoder, options.get(), &handle), "encode");
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> ownedHandle(handle,
                                                                                       heif_image_handle_release);
    if (e.thumbnail > 0) {
        heif_image_handle* thumb = nullptr;
        check(heif_context_encode_thumbnail(context.get(), picture, handle, encoder, options.get(), e.thumbnail,
                                            &thumb),
              "thumbnail");
        // A successful call can still leave thumb null, since libheif makes no thumbnail of a
        // picture that already fits the requested size.
        if (thumb) heif_image_handle_release(thumb);
    }
    const Tags tags = withOrientation(e);
    if (!tags.empty()) {
        const std::string exif = exifBlock(tags);
        // The metadata is attached to the encoded item, so this needs the handle from the encode
        // step and must come before the context is written.
        check(heif_context_add_exif_metadata(context.get(), handle, exif.data(), int(exif.size())), "exif");
    }
    check(heif_context_write_to_file(context.get(), path.c_str()), "write");
    if (nclx) heif_nclx_color_profile_free(nclx);
}

// ------------------------------------------------------------------ AVIF

void encodeAvif(const cv::Mat& codes, const Encoding& e, const fs::path& path) {
    const bool deep = codes.depth() == CV_16U;
    // Lossless needs 4:4:4, because 4:2:0 keeps one chroma sample for every four pixels.
    std::unique_ptr<avifImage, void (*)(avifImage*)> image(
        avifImageCreate(uint32_t(codes.cols), uint32_t(codes.rows), deep ? 10 : 8,
                        e.lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420),
        avifImageDestroy);
    if (!image) fail("avif image");
    image->yuvRange = AVIF_RANGE_FULL;
    if (e.signal == Signal::pq || e.signal == Signal::hlg) {
        image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT2020;
        image->transferCharacteristics =
            e.signal == Signal::pq ? AVIF_TRANSFER_CHARACTERISTICS_SMPTE2084 : AVIF_TRANSFER_CHARACTERISTICS_HLG;
        image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT2020_NCL;
    } else {
        image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
        image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
        image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
        if (e.signal == Signal::displayP3) {
            const std::string& icc = displayP3Profile();
            avifImageSetProfileICC(image.get(), reinterpret_cast<const uint8_t*>(icc.data()), icc.size());
        }
    }
    // Identity stores the colour channels without a YUV matrix and so without its rounding; it
    // depends on the 4:4:4 format chosen above. It has to follow the signal branches, which set a
    // different matrix.
    if (e.lossless) image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
    if (e.orientation != 1) {
        // The anticlockwise turn that shows the stored picture upright.
        image->transformFlags |= AVIF_TRANSFORM_IROT;
        // The angle counts quarter turns anticlockwise. Orientation 6 needs one clockwise, which
        // is three anticlockwise; 8 needs one; the remaining case, 3, is a half turn.
        image->irot.angle = e.orientation == 6 ? 3 : e.orientation == 8 ? 1 : 2;
    }
    const Tags tags = withOrientation(e);
    if (!tags.empty()) {
        const std::string exif = exifBlock(tags);
        avifImageSetMetadataExif(image.get(), reinterpret_cast<const uint8_t*>(exif.data()), exif.size());
    }
    avifRGBImage rgb;
    // The defaults take size and depth from the image and select RGBA, so the three-channel format
    // must be set afterwards.
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.depth = deep ? 10 : 8;
    // The cast only satisfies the struct's type: the conversion to YUV reads these pixels and does
    // not write them.
    rgb.pixels = const_cast<uint8_t*>(codes.ptr());
    rgb.rowBytes = uint32_t(codes.step[0]);
    // The conversion uses the range and matrix stored in the image, so both must be final by now.
    if (avifImageRGBToYUV(image.get(), &rgb) != AVIF_RESULT_OK) fail("avif yuv");

    std::unique_ptr<avifEncoder, void (*)(avifEncoder*)> encoder(avifEncoderCreate(), avifEncoderDestroy);
    encoder->speed = 9;
    // AV1 quantizers run the other way from quality: 100 gives 0, 90 gives 10 * 63 / 100 = 6, and
    // 0 gives 63. Equal minimum and maximum pin the encoder to that value.
    const int q = e.lossless ? 0 : std::clamp((100 - e.quality) * 63 / 100, 0, 63);
    encoder->minQuantizer = encoder->maxQuantizer = q;
    avifRWData out = AVIF_DATA_EMPTY;
    if (avifEncoderWrite(encoder.get(), image.get(), &out) != AVIF_RESULT_OK) fail("avif encode");
    writeFile(path, out.data, out.size);
    avifRWDataFree(&out);
}

// ------------------------------------------------------------------ WebP

void put32(std::string& s, uint32_t v) {
    // Least significant byte first, as RIFF requires: 10 becomes 0A 00 00 00.
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

void encodeWebp(const cv::Mat& codes, const Encoding& e, const fs::path& path) {
    if (codes.depth() != CV_8U) fail("webp takes 8-bit codes");
    uint8_t* data = nullptr;
    const size_t size = e.lossless ? WebPEncodeLosslessRGB(codes.ptr(), codes.cols, codes.rows, int(codes.step[0]), &data)
                                   : WebPEncodeRGB(codes.ptr(), codes.cols, codes.rows, int(codes.step[0]),
                                                   float(e.quality), &data);
    if (!size || !data) fail("webp encode");
    // The buffer belongs to libwebp, so the bytes are copied before WebPFree.
    std::string simple(reinterpret_cast<const char*>(data), size);
    WebPFree(data);
    const Tags tags = withOrientation(e);
    if (tags.empty()) {
        writeFile(path, simple.data(), simple.size());
        return;
    }
    // The extended form: a VP8X header flagging EXIF, the bitstream chunk of
    // the simple file, then the EXIF chunk.
    std::string body = "WEBP";
    body += "VP8X";
    // The payload is 10 bytes: one of flags, three reserved, and three each for width and height.
    put32(body, 10);
    body += char(0x08);
    body += std::string(3, '\0');
    // Each side is stored less one in 24 bits, low byte first: 900 becomes 899, or 83 03 00.
    for (const int side : {codes.cols - 1, codes.rows - 1})
        for (int i = 0; i < 3; ++i) body += char((side >> (8 * i)) & 0xFF);
    // Skips the 12 bytes of "RIFF", size and "WEBP" that the simple file starts with, keeping its
    // chunk header and data.
    body += simple.substr(12);
    const std::string exif = exifBlock(tags);
    body += "EXIF";
    put32(body, uint32_t(exif.size()));
    body += exif;
    // Chunks start at even offsets. The pad byte is left out of the chunk's own size but counted
    // in the RIFF size: 27 bytes of EXIF are announced as 27 and take up 28.
    if (exif.size() % 2) body += '\0';
    std::string file = "RIFF";
    put32(file, uint32_t(body.size()));
    file += body;
    writeFile(path, file.data(), file.size());
}

} // namespace

const Tags& phoneTags() {
    static const Tags tags{{"Exif.Image.Make", "Apple"},
                           {"Exif.Image.Model", "iPhone XR"},
                           {"Exif.Photo.DateTimeOriginal", "2021:02:13 19:29:00"},
                           {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                           {"Exif.GPSInfo.GPSLatitude", "47/1 22/1 3100/100"},
                           {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                           {"Exif.GPSInfo.GPSLongitude", "8/1 32/1 4200/100"}};
    return tags;
}

std::string exifBlock(const Tags& tags) {
    Exiv2::ExifData data;
    // Assigning through the key means a repeated key keeps its last value.
    for (const auto& [key, value] : tags) data[key].setValue(value);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
    return {blob.begin(), blob.end()};
}

fs::path taggedCopy(const std::string& name, const Tags& tags) {
    const fs::path copy = freshFolder("tagged") / name;
    fs::copy_file(fixture(name), copy);
    // The copy inherits the fixture's permissions, so a read-only fixture would otherwise give a
    // file Exiv2 cannot write to.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    auto image = Exiv2::ImageFactory::open(copy.string());
    // Reading first keeps the tags the file already has; writeMetadata stores whatever the image
    // object holds.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    for (const auto& [key, value] : tags) exif[key].setValue(value);
    image->writeMetadata();
    return copy;
}

const fs::path& turnedCameraJpeg() {
    // Callers share this one file, so a test that alters it alters it for the rest of the run.
    static const fs::path path = taggedCopy("gowebp_source.jpg", {{"Exif.Image.Orientation", "6"}});
    return path;
}

const fs::path& lensTaggedRaw() {
    static const fs::path path = taggedCopy("canon_eos_550d_magiclantern.dng",
                                            {{"Exif.Photo.LensModel", "EF-S 18-55mm f/3.5-5.6 IS"},
                                             {"Exif.Photo.FocalLength", "18/1"},
                                             {"Exif.Photo.FNumber", "35/10"}});
    return path;
}

fs::path encodeCodes(const cv::Mat& codes, const Encoding& encoding, const std::string& fileName) {
    // The encoders assume three interleaved channels and copy or pass raw rows on that basis.
    // 16-bit codes pass here but are refused by encodeWebp.
    if (codes.type() != CV_8UC3 && codes.type() != CV_16UC3) fail("codes must be 8- or 16-bit RGB");
    const fs::path path = freshFolder("encoded") / fileName;
    switch (encoding.container) {
    case Container::heic: encodeHeic(codes, encoding, path); break;
    case Container::avif: encodeAvif(codes, encoding, path); break;
    case Container::webp: encodeWebp(codes, encoding, path); break;
    }
    return path;
}

fs::path encodedCopy(const std::string& name, int longEdge, const Encoding& encoding, const std::string& fileName) {
    cv::Mat bgr = cv::imread(fixture(name).string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (bgr.empty()) fail("cannot read " + name);
    if (longEdge > 0 && std::max(bgr.cols, bgr.rows) > longEdge) {
        // Only shrinks. For 900 x 562 and a long edge of 300 the factor is 1/3, giving 300 x 187;
        // the lower bound of 1 keeps a very thin picture from losing a side.
        const double s = double(longEdge) / std::max(bgr.cols, bgr.rows);
        cv::resize(bgr, bgr, cv::Size(std::max(1, int(std::lround(bgr.cols * s))),
                                      std::max(1, int(std::lround(bgr.rows * s)))),
                   0, 0, cv::INTER_AREA);
    }
    cv::Mat rgb;
    // OpenCV loads B, G, R, while the encoders expect R first.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return encodeCodes(rgb, encoding, fileName);
}

} // namespace kesto::test
