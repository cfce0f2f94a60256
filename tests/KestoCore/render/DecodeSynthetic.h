#pragma once

// Small photo files written on the spot for the decoding tests and
// benchmarks: JPEGs with an EXIF orientation, and camera DNGs with a Bayer
// mosaic of known colours or already demosaiced (linear) pixels.

#include <opencv2/core.hpp>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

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
};

// An uncompressed 16-bit RGGB mosaic (or linear RGB) DNG. Each photosite
// records its channel of scene × asShotNeutral, so developing with the
// as-shot white balance gives the scene colours back.
inline bool writeDng(const std::filesystem::path& path, const SyntheticDng& dng) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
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
    std::vector<uint16_t> row(static_cast<size_t>(w * samples));
    const auto site = [&](float v, int c) {
        return uint16_t(std::clamp(v * dng.asShotNeutral[c], 0.0f, 1.0f) * 65535.0f + 0.5f);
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
    TIFFClose(tif);
    return ok;
}

} // namespace kesto::test
