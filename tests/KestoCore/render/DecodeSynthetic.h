#pragma once

// Small photo files written on the spot for the decoding tests and
// benchmarks: JPEGs with an EXIF orientation, camera DNGs with a Bayer
// mosaic of known colours or already demosaiced (linear) pixels, and 10-bit
// HEIF/AVIF files with a PQ or HLG transfer.

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include <avif/avif.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <tiffio.h>

#include <cmath>
#include <functional>

namespace kesto::test {

// An 8-bit RGB JPEG; orientation > 1 adds an EXIF block with that code.
inline bool writeJpeg(const std::filesystem::path& path, const cv::Mat& rgb8, int orientation = 1, int quality = 90) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(rgb8.cols);
    cinfo.image_height = JDIMENSION(rgb8.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (orientation > 1) {
        // "Exif\0\0", little-endian TIFF header, one IFD with one SHORT entry.
        const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                                1, 0, 0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb8.ptr<uint8_t>(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    return true;
}

struct SyntheticDng {
    // Scene colours in linear sRGB, one per pixel (CV_32FC3, R G B order).
    cv::Mat scene;
    // Camera response to a neutral under the shooting light (G = 1). The
    // camera's own colour space is linear sRGB, so this is the light's colour.
    cv::Vec3f asShotNeutral{1, 1, 1};
    int orientation = 1;
    const char* make = "Orvane";
    const char* model = "Test Camera";
    // Three colour samples a pixel (a "linear raw" DNG, as converters write
    // demosaiced files) instead of an RGGB mosaic.
    bool linear = false;
    // Samples stored most significant byte first ("MM").
    bool bigEndian = false;
    // A linearisation table: stored samples index it.
    std::vector<uint16_t> linearisation;
    // An embedded camera preview (8-bit RGB, stored as the sensor lies: the
    // orientation applies to it as to the mosaic) in an IFD of its own after
    // the mosaic's, JPEG-coded or as plain samples. Empty: none.
    cv::Mat preview;
    bool previewJpeg = true;
};

// An 8-bit RGB picture coded as a whole JPEG stream in memory.
inline std::vector<uint8_t> jpegBytes(const cv::Mat& rgb8, int quality = 90) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(rgb8.cols);
    cinfo.image_height = JDIMENSION(rgb8.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb8.ptr<uint8_t>(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// The preview IFD of writeDng: a reduced-resolution picture (new subfile
// type 1), one strip.
inline bool writeDngPreview(TIFF* tif, const cv::Mat& rgb8, bool jpeg) {
    if (!TIFFWriteDirectory(tif)) return false;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(rgb8.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rgb8.rows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rgb8.rows));
    if (jpeg) {
        // The whole stream with its tables, written as it is (no codec).
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        std::vector<uint8_t> bytes = jpegBytes(rgb8);
        return TIFFWriteRawStrip(tif, 0, bytes.data(), tmsize_t(bytes.size())) >= 0;
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    const cv::Mat packed = rgb8.isContinuous() ? rgb8 : rgb8.clone();
    return TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(packed.ptr<uint8_t>()), tmsize_t(packed.total() * 3)) >= 0;
}

// An uncompressed 16-bit RGGB mosaic (or linear RGB) DNG. Each photosite
// records its channel of scene × asShotNeutral, so developing with the
// as-shot white balance gives the scene colours back.
inline bool writeDng(const std::filesystem::path& path, const SyntheticDng& dng) {
    TIFF* tif = TIFFOpen(path.c_str(), dng.bigEndian ? "wb" : "wl");
    if (!tif) return false;
    const int w = dng.scene.cols, h = dng.scene.rows;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    const int samples = dng.linear ? 3 : 1;
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, dng.linear ? 34892 : 32803); // linear raw or CFA
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(dng.orientation));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(1, 65536 / std::max(1, w * samples))));
    TIFFSetField(tif, TIFFTAG_MAKE, dng.make);
    TIFFSetField(tif, TIFFTAG_MODEL, dng.model);
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Orvane Test Camera");
    if (!dng.linear) {
        const uint16_t dims[2] = {2, 2};
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dims);
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, "\x00\x01\x01\x02");
    }
    // XYZ (D65) to camera = XYZ to linear sRGB.
    const float xyzToCamera[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                  0.0415560f, 0.0556434f, -0.2040259f, 1.0572252f};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21)); // D65
    const float neutral[3] = {dng.asShotNeutral[0], dng.asShotNeutral[1], dng.asShotNeutral[2]};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const float black[3] = {0, 0, 0};
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, samples, black);
    const uint32_t white[3] = {65535, 65535, 65535};
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, samples, white);
    if (!dng.linearisation.empty())
        TIFFSetField(tif, TIFFTAG_LINEARIZATIONTABLE, uint32_t(dng.linearisation.size()), dng.linearisation.data());
    std::vector<uint16_t> row(static_cast<size_t>(w * samples));
    const auto site = [&](float v, int c) {
        const auto s = uint16_t(std::clamp(v * dng.asShotNeutral[c], 0.0f, 1.0f) * 65535.0f + 0.5f);
        // With a table, the stored sample is an index into it.
        return dng.linearisation.empty() ? s : uint16_t(size_t(s) * dng.linearisation.size() / 65536);
    };
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        const cv::Vec3f* s = dng.scene.ptr<cv::Vec3f>(y);
        for (int x = 0; x < w; ++x) {
            if (dng.linear) {
                for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = site(s[x][c], c);
                continue;
            }
            const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            row[size_t(x)] = site(s[x][c], c);
        }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    if (ok && !dng.preview.empty()) ok = writeDngPreview(tif, dng.preview, dng.previewJpeg);
    TIFFClose(tif);
    return ok;
}

// A 10-bit AVIF written by libavif (libheif's AV1 path trips over the
// encoder's profile choice for 10-bit pictures); see writeTenBitHeif.
inline bool writeTenBitAvif(const std::filesystem::path& path, const cv::Mat& signal, int transfer) {
    avifImage* image = avifImageCreate(signal.cols, signal.rows, 10, AVIF_PIXEL_FORMAT_YUV420);
    if (!image) return false;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT2020;
    image->transferCharacteristics = avifTransferCharacteristics(transfer);
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT2020_NCL;
    image->yuvRange = AVIF_RANGE_FULL;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.depth = 10;
    avifRGBImageAllocatePixels(&rgb);
    for (int r = 0; r < signal.rows; ++r) {
        auto* out = reinterpret_cast<uint16_t*>(rgb.pixels + size_t(r) * rgb.rowBytes);
        for (int c = 0; c < signal.cols * 3; ++c)
            out[c] = uint16_t(std::lround(std::clamp(signal.ptr<float>(r)[c], 0.0f, 1.0f) * 1023));
    }
    bool ok = avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK;
    avifRGBImageFreePixels(&rgb);
    avifEncoder* encoder = ok ? avifEncoderCreate() : nullptr;
    avifRWData output = AVIF_DATA_EMPTY;
    if (encoder) {
        encoder->minQuantizer = encoder->maxQuantizer = 8;
        encoder->speed = 8;
        ok = avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK;
        avifEncoderDestroy(encoder);
    }
    if (ok) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ok = file && std::fwrite(output.data, 1, output.size, file) == output.size;
        if (file) ok = std::fclose(file) == 0 && ok;
    }
    avifRWDataFree(&output);
    avifImageDestroy(image);
    return ok;
}

// A 10-bit HEIF (HEVC) or AVIF (AV1) whose samples are the given signal
// levels (0...1, CV_32FC3, R G B) with an nclx colour description: BT.2020
// primaries and the given H.273 transfer (16 PQ, 18 HLG), full range. False
// when there is no encoder for the format here.
inline bool writeTenBitHeif(const std::filesystem::path& path, const cv::Mat& signal, int transfer, bool av1,
                            int quality = 92) {
    if (av1) return avifCodecName(AVIF_CODEC_CHOICE_AUTO, AVIF_CODEC_FLAG_CAN_ENCODE) &&
                    writeTenBitAvif(path, signal, transfer);
    const heif_compression_format format = heif_compression_HEVC;
    if (!heif_have_encoder_for_format(format)) return false;
    heif_image* image = nullptr;
    if (heif_image_create(signal.cols, signal.rows, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &image)
            .code != heif_error_Ok)
        return false;
    heif_image_add_plane(image, heif_channel_interleaved, signal.cols, signal.rows, 10);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int r = 0; r < signal.rows; ++r)
        for (int c = 0; c < signal.cols; ++c)
            for (int k = 0; k < 3; ++k) {
                const float v = std::clamp(signal.at<cv::Vec3f>(r, c)[k], 0.0f, 1.0f);
                const auto code = uint16_t(std::lround(v * 1023));
                uint8_t* out = plane + size_t(r) * size_t(stride) + (size_t(c) * 3 + size_t(k)) * 2;
                out[0] = uint8_t(code & 0xff);
                out[1] = uint8_t(code >> 8);
            }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
    nclx->transfer_characteristics = heif_transfer_characteristics(transfer);
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(image, nclx);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok;
    if (ok) {
        heif_encoder_set_lossy_quality(encoder, quality);
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->output_nclx_profile = nclx;
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
        ok = heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
        heif_encoding_options_free(options);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(image);
    return ok;
}

// The PQ signal (SMPTE ST 2084) of a display light in cd/m².
inline double pqSignal(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// The HLG signal (ITU-R BT.2100) of a scene light (0...1).
inline double hlgSignalOfScene(double e) {
    const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
}

} // namespace kesto::test
