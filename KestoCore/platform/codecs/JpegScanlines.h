#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace kesto::codecs {

// The rest of a decompression whose header has been read and whose output
// (colour space, scale) is set: allocates `out` as `type` at the output size,
// reads every scanline into it, then finishes and destroys `info`. False
// (with `info` destroyed) when the output's components are not the type's
// channels. Holds nothing with a destructor, so a libjpeg error may jump out
// of it to the caller's setjmp (see JpegErrors).
inline bool readAllScanlines(jpeg_decompress_struct* info, int type, cv::Mat* out) {
    jpeg_start_decompress(info);
    if (info->output_components != CV_MAT_CN(type)) {
        jpeg_destroy_decompress(info);
        return false;
    }
    out->create(int(info->output_height), int(info->output_width), type);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = out->ptr<uint8_t>(int(info->output_scanline));
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    jpeg_destroy_decompress(info);
    return true;
}

} // namespace kesto::codecs
