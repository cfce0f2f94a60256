// PNG through libpng: 8- and 16-bit, palette and grey expanded, alpha kept.
#include "KestoCore/platform/codecs/PhotoCodec.h"

#include <csetjmp>
#include <cstdio>

#include <png.h>

#include <sys/stat.h>

namespace kesto::codecs {

namespace {

void pngWarning(png_structp, png_const_charp) {}
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

class PngCodec final : public PhotoCodec {
public:
    explicit PngCodec(std::FILE* file) : file_(file) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngCodec() override {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
        std::fclose(file_);
    }

    bool readInfo(RasterInfo& info) override {
        if (!readHeader()) return false;
        info.width = int(png_get_image_width(png_, info_));
        info.height = int(png_get_image_height(png_, info_));
        info.orientation = orientation_;
        return acceptableSize(info.width, info.height) && plausibleSize();
    }

    std::optional<Raster> decode(int, bool) override {
        if (!readHeader() || started_) return std::nullopt;
        const int64_t width = png_get_image_width(png_, info_), height = png_get_image_height(png_, info_);
        if (!acceptableSize(width, height) || !plausibleSize()) return std::nullopt;
        started_ = true;
        if (setjmp(png_jmpbuf(png_))) return std::nullopt;
        const int colorType = png_get_color_type(png_, info_);
        const int depth = png_get_bit_depth(png_, info_);
        png_set_expand(png_); // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
        if (depth == 16) png_set_swap(png_);
        if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png_);
        png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        const int channels = png_get_channels(png_, info_);
        const int outDepth = png_get_bit_depth(png_, info_);
        if (channels < 1 || channels > 4 || channels == 2) return std::nullopt;
        pixels_.create(int(height), int(width), CV_MAKETYPE(outDepth == 16 ? CV_16U : CV_8U, channels));
        rows_.resize(size_t(height));
        for (int r = 0; r < int(height); ++r) rows_[size_t(r)] = pixels_.ptr<png_byte>(r);
        png_read_image(png_, rows_.data());
        png_read_end(png_, nullptr);
        Raster raster;
        raster.pixels = pixels_;
        raster.icc = icc_;
        raster.orientation = orientation_;
        return raster;
    }

private:
    bool readHeader() {
        if (headerRead_) return headerOk_;
        headerRead_ = true;
        if (!png_ || !info_) return false;
        if (setjmp(png_jmpbuf(png_))) return headerOk_ = false;
        png_init_io(png_, file_);
        // The caller's own cap applies; libpng's default would refuse wide panoramas.
        png_set_user_limits(png_, maxDecodedSide, maxDecodedSide);
        png_read_info(png_, info_);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) && profile && length > 0)
            icc_.assign(profile, profile + length);
#ifdef PNG_eXIf_SUPPORTED
        png_uint_32 exifLength = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png_, info_, &exifLength, &exif) && exif) orientation_ = exifOrientation(exif, exifLength);
#endif
        return headerOk_ = true;
    }

    // Deflate turns at most about 1032 bytes into one; a file smaller than
    // that allows for the rows its header claims has lost its data.
    bool plausibleSize() const {
        struct stat info {};
        if (::fstat(::fileno(file_), &info) != 0) return true;
        const uint64_t width = png_get_image_width(png_, info_), height = png_get_image_height(png_, info_);
        const uint64_t bits = uint64_t(png_get_channels(png_, info_)) * png_get_bit_depth(png_, info_);
        const uint64_t rows = height * (1 + (width * bits + 7) / 8);
        return uint64_t(info.st_size) >= rows / 1100;
    }

    std::FILE* file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool headerRead_ = false, headerOk_ = false, started_ = false;
    int orientation_ = 1;
    std::vector<uint8_t> icc_;
    cv::Mat pixels_;
    std::vector<png_bytep> rows_;
};

} // namespace

std::unique_ptr<PhotoCodec> openPngCodec(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    return std::make_unique<PngCodec>(file);
}

} // namespace kesto::codecs
