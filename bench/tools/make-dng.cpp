// make-dng: writes a synthetic camera RAW (a DNG with an RGGB Bayer mosaic,
// 14-bit data in 16-bit samples) for the benchmarks, where no large real RAW
// file may be shipped. The scene has what a real photo gives a developer to
// chew on: a sky gradient, a horizon, textured ground, coloured objects with
// sharp edges, fine periodic detail and sensor noise, so demosaicing, noise
// reduction and compression do realistic work.
//
//   make-dng OUT.dng [WIDTH HEIGHT] [--preview [LONG_EDGE]]
//
// Default 6000 × 4000, 24 MP. --preview embeds the camera's preview as most
// cameras do: the scene as an 8-bit sRGB JPEG (quality 90) in an IFD of its
// own after the mosaic's, LONG_EDGE pixels on its long side (default the
// photo's own size, a full-size preview).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

constexpr double blackLevel = 256;
constexpr double whiteLevel = 16383;
// The simulated sensor sees linear sRGB scaled by these channel gains, so the
// file needs a white balance like a real camera's.
constexpr double channelGain[3] = {0.52, 1.0, 0.71};

uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

double noise01(uint32_t x, uint32_t y, uint32_t seed) { return hash(x * 73856093U ^ y * 19349663U ^ seed) / 4294967295.0; }

// Smooth value noise, for texture on the ground.
double valueNoise(double x, double y, uint32_t seed) {
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const double fx = x - xi, fy = y - yi;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    auto n = [&](int a, int b) { return noise01(uint32_t(a), uint32_t(b), seed); };
    const double top = n(xi, yi) + (n(xi + 1, yi) - n(xi, yi)) * sx;
    const double bottom = n(xi, yi + 1) + (n(xi + 1, yi + 1) - n(xi, yi + 1)) * sx;
    return top + (bottom - top) * sy;
}

struct Rgb {
    double r, g, b;
};

// Linear sRGB of the scene at a pixel.
Rgb scene(int x, int y, int width, int height) {
    const double u = double(x) / width, v = double(y) / height;
    const double horizon = 0.42 + 0.02 * std::sin(u * 9.0);
    Rgb c;
    if (v < horizon) {
        const double t = v / horizon;
        c = {0.10 + 0.55 * t, 0.22 + 0.45 * t, 0.65 + 0.10 * t};
        // A low sun glow and some cloud structure.
        const double dx = u - 0.7, dy = v - horizon + 0.05;
        const double glow = std::exp(-(dx * dx + dy * dy) * 40);
        c.r += 1.6 * glow;
        c.g += 1.1 * glow;
        c.b += 0.4 * glow;
        const double cloud = valueNoise(u * 12, v * 30, 7) * 0.6 + valueNoise(u * 40, v * 90, 9) * 0.4;
        const double amount = std::clamp((cloud - 0.55) * 3, 0.0, 1.0) * (1 - t);
        c = {c.r + (0.9 - c.r) * amount, c.g + (0.88 - c.g) * amount, c.b + (0.92 - c.b) * amount};
    } else {
        const double t = (v - horizon) / (1 - horizon);
        const double tex = valueNoise(u * 300, v * 200, 3) * 0.5 + valueNoise(u * 1500, v * 1000, 5) * 0.5;
        c = {0.08 + 0.10 * tex + 0.05 * t, 0.12 + 0.14 * tex + 0.03 * t, 0.04 + 0.05 * tex};
        // Fine periodic detail (a fence) that stresses demosaicing.
        if (v > 0.55 && v < 0.62 && std::fmod(x, 23.0) < 3) c = {0.55, 0.50, 0.45};
    }
    // Coloured objects with hard edges: a skin-toned disc, a red, a blue and a
    // yellow one, and a grey step wedge.
    struct Disc {
        double cx, cy, r;
        Rgb colour;
    };
    static const Disc discs[] = {{0.25, 0.70, 0.09, {0.60, 0.36, 0.26}},
                                 {0.45, 0.78, 0.06, {0.55, 0.04, 0.03}},
                                 {0.60, 0.72, 0.05, {0.03, 0.08, 0.50}},
                                 {0.80, 0.80, 0.07, {0.70, 0.55, 0.02}}};
    const double aspect = double(width) / height;
    for (const Disc& d : discs) {
        const double dx = (u - d.cx) * aspect, dy = v - d.cy;
        if (dx * dx + dy * dy < d.r * d.r) c = d.colour;
    }
    if (v > 0.92 && u > 0.05 && u < 0.95) {
        const int step = int((u - 0.05) / 0.9 * 11);
        const double grey = 0.005 * std::pow(2.0, step * 0.75);
        c = {grey, grey, grey};
    }
    return c;
}

void fail(const std::string& message) {
    std::fprintf(stderr, "make-dng: %s\n", message.c_str());
    std::exit(1);
}

// The scene seen through a camera's picture style, for its preview: linear
// light to sRGB with a gentle S-curve, eight bits a channel.
uint8_t previewLevel(double linear) {
    const double v = std::clamp(linear, 0.0, 1.0);
    const double srgb = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    const double styled = srgb + 0.08 * std::sin(2 * M_PI * srgb) * (srgb > 0.5 ? 0.5 : 1.0) * 0.5;
    return uint8_t(std::clamp(std::lround(styled * 255), 0L, 255L));
}

// The preview IFD: the scene at width × height as one JPEG stream, written
// as the strip's bytes (the stream carries its own tables).
void writePreview(TIFF* tif, int photoWidth, int photoHeight, int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = scene(int((x + 0.5) * photoWidth / width), int((y + 0.5) * photoHeight / height), photoWidth,
                                photoHeight);
            uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = previewLevel(c.r);
            p[1] = previewLevel(c.g);
            p[2] = previewLevel(c.b);
        }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &bytes, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &rgb[size_t(cinfo.next_scanline) * size_t(width) * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    if (!TIFFWriteDirectory(tif)) fail("write failed");
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    const bool written = TIFFWriteRawStrip(tif, 0, bytes, tmsize_t(size)) >= 0;
    std::free(bytes);
    if (!written) fail("write failed");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int previewLong = -1; // none
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--preview") continue;
        previewLong = 0; // the photo's own size
        if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1].find_first_not_of("0123456789") == std::string::npos) {
            previewLong = std::atoi(args[i + 1].c_str());
            args.erase(args.begin() + long(i) + 1);
        }
        args.erase(args.begin() + long(i));
        break;
    }
    if (args.size() != 1 && args.size() != 3) {
        std::fprintf(stderr, "usage: make-dng OUT.dng [WIDTH HEIGHT] [--preview [LONG_EDGE]]\n");
        return 2;
    }
    const int width = args.size() == 3 ? std::atoi(args[1].c_str()) : 6000;
    const int height = args.size() == 3 ? std::atoi(args[2].c_str()) : 4000;
    if (width < 16 || height < 16 || width > 20000 || height > 20000 || width % 2 || height % 2)
        fail("width and height must be even, 16 to 20000");
    if (previewLong == 0) previewLong = std::max(width, height);
    if (previewLong > 0 && (previewLong < 16 || previewLong > std::max(width, height)))
        fail("the preview's long edge must be 16 up to the photo's");

    TIFF* tif = TIFFOpen(args[0].c_str(), "w");
    if (!tif) fail("cannot write " + args[0]);

    const uint8_t dngVersion[4] = {1, 4, 0, 0};
    const uint16_t cfaDim[2] = {2, 2};
    const uint8_t cfaPattern[4] = {0, 1, 1, 2}; // R G / G B
    // XYZ (D65) → camera: the sRGB matrix with each row scaled by the
    // channel's gain.
    const double xyzToSrgb[9] = {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570};
    float colorMatrix[9];
    for (int i = 0; i < 9; ++i) colorMatrix[i] = float(xyzToSrgb[i] * channelGain[i / 3]);
    const float asShotNeutral[3] = {float(channelGain[0]), float(channelGain[1]), float(channelGain[2])};
    const uint32_t white[1] = {uint32_t(whiteLevel)};
    const float black[1] = {float(blackLevel)};

    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_MAKE, "Orvane");
    TIFFSetField(tif, TIFFTAG_MODEL, "Synthetic 24MP");
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "make-dng");
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, cfaDim);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfaPattern);
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Orvane Synthetic 24MP");
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, asShotNeutral);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);

    std::vector<uint16_t> row(static_cast<size_t>(width));
    const double scale = (whiteLevel - blackLevel) * 0.8; // scene white sits below clipping
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = scene(x, y, width, height);
            const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            const double linear = (channel == 0 ? c.r : channel == 1 ? c.g : c.b) * channelGain[channel];
            const double signal = linear * scale;
            // Shot noise plus read noise, from a cheap approximately normal draw.
            const double n = (noise01(uint32_t(x), uint32_t(y), 11) + noise01(uint32_t(x), uint32_t(y), 13) +
                              noise01(uint32_t(x), uint32_t(y), 17) - 1.5) * 2;
            const double value = blackLevel + signal + n * (std::sqrt(std::max(signal, 0.0)) * 0.8 + 6);
            row[size_t(x)] = uint16_t(std::clamp(std::lround(value), 0L, long(whiteLevel)));
        }
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) fail("write failed");
    }
    if (previewLong > 0) {
        const double s = double(previewLong) / std::max(width, height);
        writePreview(tif, width, height, std::max(1, int(std::lround(width * s))),
                     std::max(1, int(std::lround(height * s))));
    }
    TIFFClose(tif);
    return 0;
}
