// JPEG through libjpeg-turbo. Reduced sizes use the library's scaled inverse
// DCT (1/8 to 8/8), which skips most of the decoding work for previews and
// thumbnails instead of decoding everything and throwing it away.
#include "KestoCore/platform/codecs/PhotoCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include <sys/stat.h>

namespace kesto::codecs {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool damaged = false;
    bool inPictureData = false;
};

void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings that mean the entropy-coded data are damaged or missing. libjpeg
// carries on after each of them and fills what it could not read with grey
// (or garbage): a file cut short that still ends in an end-of-image marker
// only says "premature end of data segment". A photo with a grey bottom is
// worse than a clear error.
bool corruptData(int code) {
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        return true;
    default:
        return false;
    }
}

// Stray bytes between the header's markers, or padding in front of the
// end-of-image marker once the picture is complete, cost no pixel: cameras
// and editors write both, and every other reader shows such files. Stray
// bytes inside the picture data still count as damage.
bool harmlessExtraneousBytes(const ErrorManager& err) {
    constexpr int endOfImage = 0xD9;
    return err.base.msg_code == JWRN_EXTRANEOUS_DATA &&
           (!err.inPictureData || err.base.msg_parm.i[1] == endOfImage);
}

void emitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && corruptData(err->base.msg_code) && !harmlessExtraneousBytes(*err)) err->damaged = true;
}

void outputMessage(j_common_ptr) {}

class JpegCodec final : public PhotoCodec {
public:
    explicit JpegCodec(std::FILE* file) : file_(file) {
        cinfo_.err = jpeg_std_error(&err_.base);
        err_.base.error_exit = errorExit;
        err_.base.emit_message = emitMessage;
        err_.base.output_message = outputMessage;
        jpeg_create_decompress(&cinfo_);
        jpeg_stdio_src(&cinfo_, file_);
    }
    ~JpegCodec() override {
        jpeg_destroy_decompress(&cinfo_);
        std::fclose(file_);
    }

    bool readInfo(RasterInfo& info) override {
        if (!readHeader()) return false;
        info.width = int(cinfo_.image_width);
        info.height = int(cinfo_.image_height);
        info.orientation = orientation_;
        return acceptableSize(info.width, info.height) && plausibleSize();
    }

    int64_t decodedPixels(int minLongSide) override {
        if (!readHeader()) return 0;
        const int64_t w = cinfo_.image_width, h = cinfo_.image_height;
        if (minLongSide > 0)
            for (int64_t num = 1; num < 8; ++num)
                if ((std::max(w, h) * num + 7) / 8 >= minLongSide) return ((w * num + 7) / 8) * ((h * num + 7) / 8);
        return w * h;
    }

    std::optional<Raster> decode(int minLongSide, bool) override {
        if (!readHeader() || started_) return std::nullopt;
        if (!acceptableSize(cinfo_.image_width, cinfo_.image_height) || !plausibleSize()) return std::nullopt;
        Raster raster;
        raster.icc = icc_;
        raster.orientation = orientation_;
        // The pixels live in a member: locals changed between setjmp and a
        // longjmp have no defined value afterwards.
        cv::Mat& pixels = pixels_;
        if (setjmp(err_.jump)) return std::nullopt;
        started_ = true;
        const bool cmyk = cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
        const bool grey = cinfo_.jpeg_color_space == JCS_GRAYSCALE;
        cinfo_.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
        cinfo_.scale_num = 8;
        cinfo_.scale_denom = 8;
        if (minLongSide > 0) {
            for (unsigned num = 1; num <= 8; ++num) {
                cinfo_.scale_num = num;
                jpeg_calc_output_dimensions(&cinfo_);
                if (int(std::max(cinfo_.output_width, cinfo_.output_height)) >= minLongSide) break;
            }
        }
        err_.inPictureData = true;
        jpeg_start_decompress(&cinfo_);
        const int channels = int(cinfo_.output_components);
        pixels.create(int(cinfo_.output_height), int(cinfo_.output_width), CV_8UC(channels));
        while (cinfo_.output_scanline < cinfo_.output_height && !err_.damaged) {
            JSAMPROW row = pixels.ptr<uint8_t>(int(cinfo_.output_scanline));
            if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) break;
        }
        // Every row must have come out of the data, and the data must have
        // been whole to the end (a warning may come while finishing).
        if (err_.damaged || cinfo_.output_scanline < cinfo_.output_height) return std::nullopt;
        jpeg_finish_decompress(&cinfo_);
        if (err_.damaged) return std::nullopt;
        raster.pixels = cmyk ? cmykToRgb(pixels, cinfo_.saw_Adobe_marker) : pixels;
        return raster;
    }

private:
    bool readHeader() {
        if (headerRead_) return headerOk_;
        headerRead_ = true;
        if (setjmp(err_.jump)) return headerOk_ = false;
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
        if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) return headerOk_ = false;
        for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
                orientation_ = exifOrientation(m->data, m->data_length);
                break;
            }
        }
        JOCTET* icc = nullptr;
        unsigned int iccLength = 0;
        if (jpeg_read_icc_profile(&cinfo_, &icc, &iccLength) && icc) {
            icc_.assign(icc, icc + iccLength);
            std::free(icc);
        }
        return headerOk_ = true;
    }

    // Huffman coding spends at least one bit on every 8 x 8 block of a
    // component in the scan that brings its DC values, whatever the picture
    // shows; a file smaller than that for the size its header claims is a
    // few bytes of header over a picture of mostly nothing (which libjpeg
    // would fill with grey, at full cost). Arithmetic coding has no such
    // floor.
    bool plausibleSize() const {
        if (cinfo_.arith_code || cinfo_.num_components < 1) return true;
        struct stat info {};
        if (::fstat(::fileno(file_), &info) != 0) return true;
        const int maxH = std::max(1, cinfo_.max_h_samp_factor), maxV = std::max(1, cinfo_.max_v_samp_factor);
        uint64_t fewest = UINT64_MAX;
        for (int c = 0; c < cinfo_.num_components; ++c) {
            const jpeg_component_info& comp = cinfo_.comp_info[c];
            const uint64_t w = (uint64_t(cinfo_.image_width) * std::max(1, comp.h_samp_factor) / maxH + 7) / 8;
            const uint64_t h = (uint64_t(cinfo_.image_height) * std::max(1, comp.v_samp_factor) / maxV + 7) / 8;
            fewest = std::min(fewest, w * h);
        }
        // Half the floor: headers and markers are not counted against it.
        return uint64_t(info.st_size) >= fewest / 16;
    }

    // Print-oriented CMYK files: a plain conversion without ink modelling; an
    // embedded CMYK profile would need the press conditions to do better.
    static cv::Mat cmykToRgb(const cv::Mat& cmyk, bool adobeInverted) {
        cv::Mat rgb(cmyk.rows, cmyk.cols, CV_8UC3);
        for (int r = 0; r < cmyk.rows; ++r) {
            const uint8_t* in = cmyk.ptr<uint8_t>(r);
            uint8_t* out = rgb.ptr<uint8_t>(r);
            for (int c = 0; c < cmyk.cols; ++c, in += 4, out += 3) {
                int k = adobeInverted ? in[3] : 255 - in[3];
                for (int i = 0; i < 3; ++i) {
                    const int v = adobeInverted ? in[i] : 255 - in[i];
                    out[i] = uint8_t((v * k + 127) / 255);
                }
            }
        }
        return rgb;
    }

    std::FILE* file_;
    jpeg_decompress_struct cinfo_{};
    ErrorManager err_{};
    bool headerRead_ = false, headerOk_ = false, started_ = false;
    int orientation_ = 1;
    std::vector<uint8_t> icc_;
    cv::Mat pixels_;
};

} // namespace

std::unique_ptr<PhotoCodec> openJpegCodec(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    return std::make_unique<JpegCodec>(file);
}

} // namespace kesto::codecs
