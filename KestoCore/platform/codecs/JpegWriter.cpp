#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/codecs/JpegErrors.h"

#include "KestoCore/base/Parallel.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include <jpeglib.h>

namespace kesto::codecs {

namespace {

// Pictures below this many pixels are coded in one pass with optimal tables:
// they take little time, and the few percent of size the tables save count
// for more in a small file.
constexpr int64_t bandedPixels = int64_t(4) << 20;

bool fullChromaAt(int quality) {
    // High qualities keep full colour resolution: fine coloured detail (red
    // text, saturated edges) is what 4:2:0 smears first.
    return quality >= 90;
}

int qualityOf(const EncodeOptions& options) {
    const double q = std::isnan(options.quality) ? 0.92 : std::clamp(options.quality, 0.0, 1.0);
    return std::clamp(int(std::lround(q * 100)), 1, 100);
}

// The settings every compressor of one picture shares, so that the bands
// and the header agree on tables and sampling.
void configure(jpeg_compress_struct& info, int width, int height, int quality, bool optimize) {
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = optimize ? TRUE : FALSE;
    if (fullChromaAt(quality)) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
}

// Plain C-style body: nothing with a destructor lives across setjmp.
bool compress(const cv::Mat& pixels, int quality, const uint8_t* icc, unsigned iccSize, unsigned char** buffer,
              unsigned long* size) {
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = errors.manager();
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    configure(info, pixels.cols, pixels.rows, quality, true);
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

// A destination that only collects what was written, read back without
// finishing the stream.
struct HeaderDestination {
    jpeg_destination_mgr base;
    unsigned char bytes[1 << 16];
    std::vector<unsigned char>* spill;
};

// The stream's head up to its scan header (markers, the ICC profile,
// tables, the frame, the restart interval): a compressor of the whole
// picture is started and stopped before its first row.
bool header(int width, int height, int quality, unsigned restartInterval, const uint8_t* icc, unsigned iccSize,
            std::vector<unsigned char>* out) {
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = errors.manager();
    auto* dest = static_cast<HeaderDestination*>(std::malloc(sizeof(HeaderDestination)));
    if (!dest) return false;
    dest->spill = out;
    dest->base.init_destination = [](j_compress_ptr c) {
        auto* d = reinterpret_cast<HeaderDestination*>(c->dest);
        d->base.next_output_byte = d->bytes;
        d->base.free_in_buffer = sizeof d->bytes;
    };
    dest->base.empty_output_buffer = [](j_compress_ptr c) -> boolean {
        auto* d = reinterpret_cast<HeaderDestination*>(c->dest);
        d->spill->insert(d->spill->end(), d->bytes, d->bytes + sizeof d->bytes);
        d->base.next_output_byte = d->bytes;
        d->base.free_in_buffer = sizeof d->bytes;
        return TRUE;
    };
    dest->base.term_destination = [](j_compress_ptr) {};
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(dest);
        return false;
    }
    jpeg_create_compress(&info);
    info.dest = &dest->base;
    configure(info, width, height, quality, false);
    info.restart_interval = restartInterval;
    jpeg_start_compress(&info, TRUE);
    if (icc && iccSize > 0) jpeg_write_icc_profile(&info, icc, iccSize);
    jpeg_write_scanlines(&info, nullptr, 0); // writes the frame and scan headers, codes nothing
    out->insert(out->end(), dest->bytes, dest->bytes + (sizeof dest->bytes - dest->base.free_in_buffer));
    jpeg_destroy_compress(&info);
    std::free(dest);
    return true;
}

// One band as a picture of its own, coded with the shared settings.
bool compressBand(const cv::Mat& pixels, int quality, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = errors.manager();
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    configure(info, pixels.cols, pixels.rows, quality, false);
    info.write_JFIF_header = FALSE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[16];
        const int n = std::min(16, int(info.image_height - info.next_scanline));
        for (int i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPROW>(pixels.ptr<uint8_t>(int(info.next_scanline) + i));
        jpeg_write_scanlines(&info, rows, JDIMENSION(n));
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The entropy-coded data of a whole stream: after its scan header, before
// its end marker. Empty when the stream is not laid out as expected.
std::pair<size_t, size_t> entropyData(const unsigned char* p, size_t size) {
    size_t at = 2; // SOI
    while (at + 4 <= size) {
        if (p[at] != 0xFF) return {0, 0};
        const unsigned marker = p[at + 1];
        const size_t length = (size_t(p[at + 2]) << 8) | p[at + 3];
        at += 2 + length;
        if (marker == 0xDA) {
            if (at + 2 > size || p[size - 2] != 0xFF || p[size - 1] != 0xD9) return {0, 0};
            return {at, size - 2};
        }
    }
    return {0, 0};
}

} // namespace

std::optional<std::string> encodeJpeg(const cv::Mat& pixels, const EncodeOptions& options) {
    if (pixels.empty() || pixels.type() != CV_8UC3 || pixels.cols > 65500 || pixels.rows > 65500) return std::nullopt;
    return encodeJpegRows(pixels.cols, pixels.rows, [&](int first, cv::Mat& into) {
        pixels.rowRange(first, first + into.rows).copyTo(into);
    }, options);
}

int jpegBandRows(int width, int height, int quality) {
    if (int64_t(width) * height < bandedPixels) return 0;
    // Each band is one restart interval, at most 65535 MCUs long; a few bands
    // a core even out their differing costs.
    const int mcu = fullChromaAt(quality) ? 8 : 16;
    const int mcusPerRow = (width + mcu - 1) / mcu;
    const int mcuRows = (height + mcu - 1) / mcu;
    const int most = std::max(1, 65535 / mcusPerRow);
    const int wanted = std::max(1, mcuRows / (4 * std::max(1, hardwareThreads())));
    const int bandMcuRows = std::clamp(wanted, 1, most);
    if (bandMcuRows >= mcuRows) return 0;
    return bandMcuRows * mcu;
}

std::optional<std::string> encodeJpegRows(int width, int height,
                                          const std::function<void(int first, cv::Mat& into)>& fill,
                                          const EncodeOptions& options) {
    if (width < 1 || height < 1 || width > 65500 || height > 65500) return std::nullopt;
    const int quality = qualityOf(options);
    const auto* icc = reinterpret_cast<const uint8_t*>(options.icc.data());
    const auto iccSize = unsigned(options.icc.size());
    const int bandRows = jpegBandRows(width, height, quality);

    if (bandRows == 0) {
        cv::Mat pixels(height, width, CV_8UC3);
        fill(0, pixels);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        const bool ok = compress(pixels, quality, icc, iccSize, &buffer, &size);
        std::optional<std::string> out;
        if (ok && buffer && size > 0) out.emplace(reinterpret_cast<const char*>(buffer), size);
        std::free(buffer);
        return out;
    }

    const int mcu = fullChromaAt(quality) ? 8 : 16;
    const unsigned restartInterval = unsigned((width + mcu - 1) / mcu) * unsigned(bandRows / mcu);
    std::vector<unsigned char> head;
    if (!header(width, height, quality, restartInterval, icc, iccSize, &head) || head.size() < 4) return std::nullopt;

    const int bands = (height + bandRows - 1) / bandRows;
    struct Coded {
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        size_t from = 0, to = 0;
        bool ok = false;
    };
    std::vector<Coded> coded(static_cast<size_t>(bands));
    parallelFor(0, bands, [&](int b) {
        const int first = b * bandRows;
        cv::Mat rows(std::min(bandRows, height - first), width, CV_8UC3);
        fill(first, rows);
        Coded& c = coded[size_t(b)];
        if (!compressBand(rows, quality, &c.buffer, &c.size) || !c.buffer) return;
        std::tie(c.from, c.to) = entropyData(c.buffer, c.size);
        c.ok = c.to > c.from;
    });

    std::optional<std::string> out;
    bool ok = true;
    size_t total = head.size() + 2;
    for (const Coded& c : coded) {
        ok = ok && c.ok;
        total += c.to - c.from + 2;
    }
    if (ok) {
        std::string bytes;
        bytes.reserve(total);
        bytes.append(reinterpret_cast<const char*>(head.data()), head.size());
        for (int b = 0; b < bands; ++b) {
            const Coded& c = coded[size_t(b)];
            bytes.append(reinterpret_cast<const char*>(c.buffer + c.from), c.to - c.from);
            // A restart marker between bands (they cycle RST0 ... RST7); the
            // end of the picture after the last.
            bytes.push_back(char(0xFF));
            bytes.push_back(char(b + 1 < bands ? 0xD0 + b % 8 : 0xD9));
        }
        out = std::move(bytes);
    }
    for (Coded& c : coded) std::free(c.buffer);
    return out;
}

} // namespace kesto::codecs
