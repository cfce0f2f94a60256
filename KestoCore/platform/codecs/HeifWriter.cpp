/*
 * Turns pictures in memory into the bytes of a HEIC file through libheif, either from 8-bit RGB
 * with an optional ICC profile or from linear floating-point pixels as 10-bit HLG. Both entry
 * points fill an interleaved libheif picture row by row and hand it to one shared routine, which
 * encodes it, attaches the metadata and collects the file in a string. The HLG path first maps
 * light to signal through a table built once, and describes its colours by nclx instead of ICC.
 * Failures come back as an empty optional. Whether 10-bit encoding works at all is found by a
 * trial encode, whose answer is kept for the life of the process.
 */
#include "KestoCore/platform/codecs/ImageWriter.h"

#include "KestoCore/platform/codecs/HevcConfig.h"

#include "KestoCore/base/Parallel.h"
#include "KestoCore/platform/color/IccExport.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace kesto::codecs {

namespace {

// libheif hands out plain C objects, each with its own release function. These deleters tie them
// to unique_ptr, so the many early returns below free whatever has been made so far.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct OptionsDeleter {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};

// Write callback for heif_context_write; userdata must point to the std::string that receives the
// file. It appends, so the result is the same whether the data arrives in one piece or several.
heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Maps a 0 to 1 quality to libheif's 0 to 100 scale, so 0.5 becomes 50. NaN is replaced before the
// clamp, because std::clamp would let it through to lround, which has no defined result for it.
int heifQuality(double quality) {
    const double q = std::isnan(quality) ? 0.92 : std::clamp(quality, 0.0, 1.0);
    return std::clamp(int(std::lround(q * 100)), 0, 100);
}

// Encodes a prepared RGB picture with the options' metadata into file bytes.
std::optional<std::string> encodePicture(heif_image* picture, const EncodeOptions& options,
                                         heif_color_profile_nclx* outputNclx) {
    // Declared before the encoder and the image handle, so it is destroyed after them.
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) return std::nullopt;
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok ||
        !rawEncoder)
        return std::nullopt;
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), heifQuality(options.quality));
    std::unique_ptr<heif_encoding_options, OptionsDeleter> encoding(heif_encoding_options_alloc());
    // The options struct grows with libheif's version, and these two fields exist only from struct
    // version 4 on. The profile is borrowed, so the caller must keep it alive until encoding is
    // done.
    if (outputNclx && encoding->version >= 4) {
        encoding->output_nclx_profile = outputNclx;
        // The nclx box is the only colour description of an HLG file; the
        // workaround that leaves it out is for 8-bit files with ICC profiles.
        encoding->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), picture, encoder.get(), encoding.get(), &rawHandle).code !=
            heif_error_Ok ||
        !rawHandle)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    // Metadata attaches to an encoded image, so it has to come after the encode and before the
    // write. Empty blocks are skipped, but a block that cannot be added fails the whole file.
    if (!options.exif.empty() &&
        heif_context_add_exif_metadata(context.get(), handle.get(), options.exif.data(), int(options.exif.size()))
                .code != heif_error_Ok)
        return std::nullopt;
    if (!options.xmp.empty() &&
        heif_context_add_XMP_metadata(context.get(), handle.get(), options.xmp.data(), int(options.xmp.size())).code !=
            heif_error_Ok)
        return std::nullopt;
    std::string bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendBytes;
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok || bytes.empty()) return std::nullopt;
    return bytes;
}

// HLG constants of ITU-R BT.2100.
constexpr double hlgA = 0.17883277, hlgB = 0.28466892, hlgC = 0.55991073;

// Square root for dark light, logarithm above; both branches give 0.5 at 1/12, so the curve has no
// step. Input is clamped to 0 to 1.
double hlgOetf(double e) {
    e = std::clamp(e, 0.0, 1.0);
    return e <= 1.0 / 12.0 ? std::sqrt(3.0 * e) : hlgA * std::log(12.0 * e - hlgB) + hlgC;
}

// Scene light that HLG encodes at its reference white (75 % signal).
const double hlgReferenceLight = (std::exp((0.75 - hlgC) / hlgA) + hlgB) / 12.0;

} // namespace

// Takes linear light where 1.0 is reference white and returns a 0 to 1 signal. White becomes about
// 0.265 of the HLG range and so a signal of 0.75. The negated test also sends NaN to 0.
double hlgSignal(double linear) {
    if (!(linear > 0)) return 0;
    double e = linear * hlgReferenceLight;
    // Highlights above the knee are compressed smoothly (slope 1 at the
    // knee) instead of clipping: the gain can reach 16 times white, HLG holds
    // about 3.8.
    constexpr double knee = 0.6;
    // The knee lies at about 2.26 times white. Four times white gives e = 1.06, which is bent to
    // about 0.873 and a signal near 0.975; the result approaches 1 without passing it.
    if (e > knee) e = knee + (1 - knee) * (1 - std::exp(-(e - knee) / (1 - knee)));
    return hlgOetf(e);
}

// Accepts 8-bit three-channel pixels only. They are copied without reordering, so they must
// already be in R, G, B order.
std::optional<std::string> encodeHeic(const cv::Mat& pixels, const EncodeOptions& options) {
    if (pixels.empty() || pixels.type() != CV_8UC3) return std::nullopt;
    heif_image* raw = nullptr;
    if (heif_image_create(pixels.cols, pixels.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw).code !=
            heif_error_Ok ||
        !raw)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageDeleter> picture(raw);
    if (heif_image_add_plane(picture.get(), heif_channel_interleaved, pixels.cols, pixels.rows, 8).code !=
        heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    if (!plane) return std::nullopt;
    // Copied row by row because libheif's stride may be wider than the three bytes per pixel that
    // a row holds.
    for (int r = 0; r < pixels.rows; ++r) std::memcpy(plane + size_t(r) * stride, pixels.ptr(r), size_t(pixels.cols) * 3);
    if (!options.icc.empty())
        heif_image_set_raw_color_profile(picture.get(), "prof", options.icc.data(), options.icc.size());
    return encodePicture(picture.get(), options, nullptr);
}

// Reads four floats per pixel and ignores the fourth. The colours are linear with sRGB primaries,
// 1.0 being reference white, and are converted to the requested primaries before the curve is
// applied.
std::optional<std::string> encodeHlgHeic(const Image& hdr, HdrPrimaries primaries, const EncodeOptions& options) {
    if (hdr.empty()) return std::nullopt;
    const int width = hdr.width(), height = hdr.height();
    heif_image* raw = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &raw).code !=
            heif_error_Ok ||
        !raw)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageDeleter> picture(raw);
    if (heif_image_add_plane(picture.get(), heif_channel_interleaved, width, height, 10).code != heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    if (!plane) return std::nullopt;

    const auto& m = primaries == HdrPrimaries::displayP3 ? IccExport::fromLinearSRGB(OutputColorSpace::displayP3)
                                                         : IccExport::bt2020FromLinearSRGB();
    // The curve as a table over the HLG input range keeps the per-pixel work
    // to a lookup; 16 times white is the largest gain a rendition holds.
    constexpr int tableSize = 4096;
    constexpr double tableTop = 16.0;
    static const std::vector<uint16_t> table = [] {
        // One entry more than tableSize, so the last interval has an upper end to interpolate to.
        // Entries are 1/256 of white apart; white itself is entry 256, code 767.
        std::vector<uint16_t> t(tableSize + 1);
        for (int i = 0; i <= tableSize; ++i)
            t[i] = uint16_t(std::lround(hlgSignal(tableTop * i / tableSize) * 1023.0));
        return t;
    }();
    auto code = [&](double v) -> uint16_t {
        // Converting to other primaries can leave a channel negative; such values, and NaN, become
        // black.
        if (!(v > 0)) return 0;
        const double position = std::min(v, tableTop) * (tableSize / tableTop);
        // At 16 times white the position is 4096. Capping the index at 4095 makes the fraction 1,
        // which yields the last entry without reading past it.
        const int i = std::min(int(position), tableSize - 1);
        const double f = position - i;
        return uint16_t(std::lround(table[i] + (table[i + 1] - table[i]) * f));
    };
    // Each row writes only its own part of the plane and the table is only read, so the rows need
    // no locking.
    parallelForRange(0, height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const float* in = hdr.row(r);
            auto* out = reinterpret_cast<uint16_t*>(plane + size_t(r) * stride);
            for (int x = 0; x < width; ++x, in += 4, out += 3) {
                const double R = in[0], G = in[1], B = in[2];
                // Little-endian samples, as the chroma format says.
                const uint16_t c0 = code(m[0] * R + m[1] * G + m[2] * B);
                const uint16_t c1 = code(m[3] * R + m[4] * G + m[5] * B);
                const uint16_t c2 = code(m[6] * R + m[7] * G + m[8] * B);
                // Each 10-bit code takes two bytes, low byte first: 767 is stored as 0xFF, 0x02.
                // Splitting by hand keeps that order whatever the machine's own.
                const uint8_t bytes[6] = {uint8_t(c0 & 0xff), uint8_t(c0 >> 8), uint8_t(c1 & 0xff),
                                          uint8_t(c1 >> 8),   uint8_t(c2 & 0xff), uint8_t(c2 >> 8)};
                std::memcpy(out, bytes, sizeof bytes);
            }
        }
    });

    std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(heif_nclx_color_profile_alloc());
    if (!nclx) return std::nullopt;
    nclx->transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_2100_0_HLG;
    if (primaries == HdrPrimaries::displayP3) {
        nclx->color_primaries = heif_color_primaries_SMPTE_EG_432_1;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_709_5;
    } else {
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
    }
    // Full range, because the table scales the signal over all codes from 0 to 1023.
    nclx->full_range_flag = 1;
    if (heif_image_set_nclx_color_profile(picture.get(), nclx.get()).code != heif_error_Ok) return std::nullopt;
    EncodeOptions hdrOptions = options;
    hdrOptions.icc = {}; // the nclx description is the colour space
    auto bytes = encodePicture(picture.get(), hdrOptions, nclx.get());
    // Declared as the Main 10 it is, for the decoders that take nothing else.
    if (bytes) declareMain10(*bytes);
    return bytes;
}

// Having an HEVC encoder does not prove that it can write 10 bits, so a 64 by 64 picture goes
// through the real HLG path. The static runs this once, even with several threads calling, and a
// failure is remembered too.
bool canEncodeHevc10() {
    static const bool capable = [] {
        if (!heif_have_encoder_for_format(heif_compression_HEVC)) return false;
        Image probe = Image::filled(64, 64, cv::Scalar(2.0, 0.5, 0.25, 1.0));
        EncodeOptions options;
        options.quality = 0.5;
        auto bytes = encodeHlgHeic(probe, HdrPrimaries::bt2020, options);
        if (!bytes) return false;
        // Read it back: the stream must really hold 10-bit luma.
        std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
        // The context reads straight from bytes, which must outlive it; being declared earlier,
        // bytes is destroyed later.
        if (heif_context_read_from_memory_without_copy(context.get(), bytes->data(), bytes->size(), nullptr).code !=
            heif_error_Ok)
            return false;
        heif_image_handle* raw = nullptr;
        if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw) return false;
        std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw);
        return heif_image_handle_get_luma_bits_per_pixel(handle.get()) == 10;
    }();
    return capable;
}

} // namespace kesto::codecs
