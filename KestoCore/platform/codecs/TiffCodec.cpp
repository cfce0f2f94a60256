// TIFF through libtiff: 8- and 16-bit grey and RGB(A) read as they are
// stored (16-bit keeps its full precision); every other layout libtiff knows
// (palette, YCbCr, CMYK, 1-bit, separate planes…) through its 8-bit RGBA
// reader. Only the first image of the file is read.
#include "KestoCore/platform/codecs/PhotoCodec.h"

#include <bit>
#include <cstdarg>
#include <cstring>

#include <tiffio.h>

namespace kesto::codecs {

namespace {

int quietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TiffCodec final : public PhotoCodec {
public:
    explicit TiffCodec(TIFF* tif) : tif_(tif) {}
    ~TiffCodec() override { TIFFClose(tif_); }

    bool readInfo(RasterInfo& info) override {
        uint32_t w = 0, h = 0;
        if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h)) return false;
        info.width = int(std::min<uint32_t>(w, INT32_MAX));
        info.height = int(std::min<uint32_t>(h, INT32_MAX));
        info.orientation = orientation();
        return acceptableSize(w, h) && plausibleSize(w, h);
    }

    std::optional<Raster> decode(int, bool) override {
        RasterInfo info;
        if (!readInfo(info)) return std::nullopt;
        Raster raster;
        raster.orientation = info.orientation;
        uint32_t iccLength = 0;
        void* icc = nullptr;
        if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0) {
            const auto* bytes = static_cast<const uint8_t*>(icc);
            raster.icc.assign(bytes, bytes + iccLength);
        }
        std::optional<cv::Mat> pixels = readDirect(info.width, info.height);
        if (!pixels) pixels = readThroughRgba(info.width, info.height, info.orientation);
        if (!pixels || pixels->empty()) return std::nullopt;
        raster.pixels = *pixels;
        return raster;
    }

private:
    // The most each compression can shrink the samples by (run lengths of
    // 128 bytes in two; LZW's strings of up to four thousand bytes in twelve
    // bits; deflate's 1032 to one), with room to spare. A file smaller than
    // that for the picture its header claims is a few bytes of header over
    // nothing. Other codings are left to the memory budget.
    bool plausibleSize(uint64_t width, uint64_t height) {
        uint16_t compression = COMPRESSION_NONE, bps = 8, spp = 1;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        uint64_t ratio = 0;
        switch (compression) {
        case COMPRESSION_NONE: ratio = 2; break;
        case COMPRESSION_PACKBITS: ratio = 130; break;
        case COMPRESSION_LZW: ratio = 1500; break;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: ratio = 1100; break;
        default: return true;
        }
        const uint64_t bytes = (width * bps * spp + 7) / 8 * height;
        const toff_t size = TIFFGetSizeProc(tif_)(TIFFClientdata(tif_));
        return uint64_t(size) >= bytes / ratio;
    }

    int orientation() {
        uint16_t o = 1;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &o);
        return o >= 1 && o <= 8 ? int(o) : 1;
    }

    // Interleaved unsigned 8/16-bit grey or RGB, with or without alpha.
    std::optional<cv::Mat> readDirect(int width, int height) {
        uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
        if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
        if ((bps != 8 && bps != 16) || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG) return std::nullopt;
        const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
        if (!rgb && !grey) return std::nullopt;
        const int depth = bps == 16 ? CV_16U : CV_8U;
        cv::Mat stored(height, width, CV_MAKETYPE(depth, spp));
        const size_t rowBytes = size_t(width) * spp * (bps / 8);
        if (TIFFIsTiled(tif_)) {
            uint32_t tw = 0, th = 0;
            TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th);
            const tmsize_t tileSize = TIFFTileSize(tif_);
            if (tw == 0 || th == 0 || tileSize <= 0 || size_t(tileSize) < size_t(tw) * th * spp * (bps / 8))
                return cv::Mat();
            std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
            const size_t px = size_t(spp) * (bps / 8);
            for (uint32_t y = 0; y < uint32_t(height); y += th)
                for (uint32_t x = 0; x < uint32_t(width); x += tw) {
                    if (TIFFReadTile(tif_, tile.data(), x, y, 0, 0) < 0) return cv::Mat();
                    const uint32_t rows = std::min<uint32_t>(th, uint32_t(height) - y);
                    const uint32_t cols = std::min<uint32_t>(tw, uint32_t(width) - x);
                    for (uint32_t r = 0; r < rows; ++r)
                        std::memcpy(stored.ptr<uint8_t>(int(y + r)) + x * px, tile.data() + size_t(r) * tw * px,
                                    cols * px);
                }
        } else {
            if (size_t(TIFFScanlineSize(tif_)) < rowBytes) return cv::Mat();
            for (int r = 0; r < height; ++r)
                if (TIFFReadScanline(tif_, stored.ptr<uint8_t>(r), uint32_t(r), 0) < 0) return cv::Mat();
        }
        if (spp == 2) { // grey + alpha: the engine knows grey, RGB and RGBA only
            cv::Mat rgba;
            std::vector<cv::Mat> planes;
            cv::split(stored, planes);
            cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, rgba);
            return rgba;
        }
        return stored;
    }

    std::optional<cv::Mat> readThroughRgba(int width, int height, int orientation) {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif_, message)) return std::nullopt;
        TIFFRGBAImage img{};
        if (!TIFFRGBAImageBegin(&img, tif_, 0, message)) return std::nullopt;
        // Asking for the file's own orientation makes the reader copy rows
        // as stored; the caller turns the picture upright once, for all formats.
        img.req_orientation = uint16_t(orientation);
        cv::Mat rgba(height, width, CV_8UC4);
        const int ok = TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(rgba.data), uint32_t(width), uint32_t(height));
        TIFFRGBAImageEnd(&img);
        if (!ok) return cv::Mat();
        // Packed ABGR words are R, G, B, A bytes on a little-endian machine.
        if constexpr (std::endian::native == std::endian::big) {
            cv::Mat swapped;
            cv::mixChannels(std::vector<cv::Mat>{rgba}, std::vector<cv::Mat>{swapped = cv::Mat(rgba.size(), CV_8UC4)},
                            std::vector<int>{0, 3, 1, 2, 2, 1, 3, 0});
            return swapped;
        }
        return rgba;
    }

    TIFF* tif_;
};

} // namespace

std::unique_ptr<PhotoCodec> openTiffCodec(const std::filesystem::path& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    // Strip and tile buffers come from sizes in the file; bound them.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 30);
    TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return nullptr;
    return std::make_unique<TiffCodec>(tif);
}

} // namespace kesto::codecs
