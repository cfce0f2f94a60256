#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/codecs/JpegErrors.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace kesto::codecs {

namespace {

// Plain C-style body: nothing with a destructor lives across setjmp.
bool compress(const cv::Mat& pixels, int quality, bool fullChroma, const uint8_t* icc, unsigned iccSize,
              unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = errors.manager();
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = JDIMENSION(pixels.cols);
    info.image_height = JDIMENSION(pixels.rows);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    if (fullChroma) {
        // High qualities keep full colour resolution: fine coloured detail
        // (red text, saturated edges) is what 4:2:0 smears first.
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    if (icc && iccSize > 0) jpeg_write_icc_profile(&info, icc, iccSize);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.ptr<uint8_t>(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

std::optional<std::string> encodeJpeg(const cv::Mat& pixels, const EncodeOptions& options) {
    if (pixels.empty() || pixels.type() != CV_8UC3 || pixels.cols > 65500 || pixels.rows > 65500) return std::nullopt;
    const cv::Mat contiguous = pixels.isContinuous() ? pixels : pixels.clone();
    const double q = std::isnan(options.quality) ? 0.92 : std::clamp(options.quality, 0.0, 1.0);
    const int quality = std::clamp(int(std::lround(q * 100)), 1, 100);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compress(contiguous, quality, quality >= 90,
                             reinterpret_cast<const uint8_t*>(options.icc.data()), unsigned(options.icc.size()),
                             &buffer, &size);
    std::optional<std::string> out;
    if (ok && buffer && size > 0) out.emplace(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

} // namespace kesto::codecs
