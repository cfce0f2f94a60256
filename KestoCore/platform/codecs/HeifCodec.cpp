// HEIC, HEIF and AVIF through libheif. The container carries its own
// rotation and mirroring (irot/imir), which libheif applies while decoding;
// the EXIF orientation inside such files describes the same turn and must not
// be applied a second time, so this codec always reports orientation 1.
// Asked for a small picture it reads the file's own thumbnail where that is
// large enough (phones store one), else reduces the full picture by a whole
// factor straight from the decoder's buffer.
#include "KestoCore/platform/codecs/PhotoCodec.h"

#include <libheif/heif.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace kesto::codecs {

namespace {

class HeifCodec final : public PhotoCodec {
public:
    HeifCodec(heif_context* context, heif_image_handle* handle) : context_(context), handle_(handle) {}
    ~HeifCodec() override {
        heif_image_handle_release(handle_);
        heif_context_free(context_);
    }

    bool readInfo(RasterInfo& info) override {
        info.width = heif_image_handle_get_width(handle_);
        info.height = heif_image_handle_get_height(handle_);
        info.orientation = 1;
        info.storedWidth = heif_image_handle_get_ispe_width(handle_);
        info.storedHeight = heif_image_handle_get_ispe_height(handle_);
        if (info.storedWidth <= 0 || info.storedHeight <= 0) {
            info.storedWidth = info.width;
            info.storedHeight = info.height;
        }
        return acceptableSize(info.width, info.height) && acceptableSize(info.storedWidth, info.storedHeight);
    }

    std::optional<Raster> decode(int minLongSide, bool keepContainerTransforms) override {
        RasterInfo info;
        if (!readInfo(info)) return std::nullopt;
        // A grid is laid out by its own header; no side may come out much
        // larger than the larger side the file declares, so a damaged grid
        // is refused before its tiles are allocated. (Coded pictures may be
        // padded beyond the declared size before they are cropped.)
        heif_context_set_maximum_image_size_limit(context_, std::max(info.storedWidth, info.storedHeight) + 1024);
        if (minLongSide > 0 && keepContainerTransforms) {
            if (heif_image_handle* thumbnail = thumbnailFor(minLongSide, info)) {
                std::optional<Raster> raster = decodeHandle(thumbnail, heif_image_handle_get_width(thumbnail),
                                                            heif_image_handle_get_height(thumbnail), minLongSide, true);
                heif_image_handle_release(thumbnail);
                if (raster) return raster;
            }
        }
        // A grid whose own header disagrees with the size the file declares
        // (one changed byte can make a 3024-high photo decode 33744 high,
        // mostly black) is damaged, whatever libheif made of it.
        return decodeHandle(handle_, keepContainerTransforms ? info.width : info.storedWidth,
                            keepContainerTransforms ? info.height : info.storedHeight, minLongSide,
                            keepContainerTransforms);
    }

private:
    // The smallest thumbnail whose long side is at least minLongSide and
    // that shows the picture as it stands (its proportions, within a pixel
    // of rounding, and smaller than it); none when there is no such one.
    heif_image_handle* thumbnailFor(int minLongSide, const RasterInfo& info) const {
        const int count = heif_image_handle_get_number_of_thumbnails(handle_);
        if (count <= 0 || count > 16) return nullptr;
        std::vector<heif_item_id> ids(size_t(count), 0);
        const int listed = heif_image_handle_get_list_of_thumbnail_IDs(handle_, ids.data(), count);
        const double longSide = std::max(info.width, info.height);
        heif_image_handle* best = nullptr;
        int bestSide = 0;
        for (int i = 0; i < std::min(listed, count); ++i) {
            heif_image_handle* candidate = nullptr;
            if (heif_image_handle_get_thumbnail(handle_, ids[size_t(i)], &candidate).code != heif_error_Ok ||
                !candidate)
                continue;
            const int w = heif_image_handle_get_width(candidate), h = heif_image_handle_get_height(candidate);
            const int side = std::max(w, h);
            const bool fits = w > 0 && h > 0 && side >= minLongSide && side < longSide &&
                              std::abs(double(w) * info.height - double(h) * info.width) <= longSide;
            if (fits && (!best || side < bestSide)) {
                if (best) heif_image_handle_release(best);
                best = candidate;
                bestSide = side;
            } else {
                heif_image_handle_release(candidate);
            }
        }
        return best;
    }

    std::optional<Raster> decodeHandle(heif_image_handle* handle, int declaredWidth, int declaredHeight,
                                       int minLongSide, bool keepContainerTransforms) {
        const int bits = heif_image_handle_get_luma_bits_per_pixel(handle);
        const bool alpha = heif_image_handle_has_alpha_channel(handle);
        // A picture reduced by a whole factor is reduced from the decoder's
        // own planes: a phone photo then never exists as full-size RGB.
        if (!alpha && minLongSide > 0 && std::max(declaredWidth, declaredHeight) >= 2 * minLongSide) {
            bool refused = false;
            std::optional<Raster> small =
                decodeReducedPlanes(handle, declaredWidth, declaredHeight, minLongSide, keepContainerTransforms, refused);
            if (small || refused) return small;
        }
        const bool deep = bits > 8;
        const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                        : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_decoding_options* options = heif_decoding_options_alloc();
        options->ignore_transformations = keepContainerTransforms ? 0 : 1;
        heif_image* image = nullptr;
        const heif_error err = heif_decode_image(handle, &image, heif_colorspace_RGB, chroma, options);
        heif_decoding_options_free(options);
        if (err.code != heif_error_Ok || !image) {
            if (image) heif_image_release(image);
            return std::nullopt;
        }
        Raster raster;
        const int width = heif_image_get_width(image, heif_channel_interleaved);
        const int height = heif_image_get_height(image, heif_channel_interleaved);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int channels = alpha ? 4 : 3;
        if (plane && width == declaredWidth && height == declaredHeight) {
            if (deep) {
                // Samples are little-endian at the stream's bit depth; widen to 16 bits.
                const int range = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
                const uint32_t maxValue = range > 0 && range <= 16 ? (1u << range) - 1 : 65535;
                cv::Mat pixels(height, width, CV_16UC(channels));
                for (int r = 0; r < height; ++r) {
                    const uint8_t* in = plane + size_t(r) * size_t(stride);
                    uint16_t* out = pixels.ptr<uint16_t>(r);
                    for (int i = 0; i < width * channels; ++i) {
                        const uint32_t v = std::min<uint32_t>(uint32_t(in[2 * i]) | uint32_t(in[2 * i + 1]) << 8, maxValue);
                        out[i] = uint16_t((v * 65535u + maxValue / 2) / maxValue);
                    }
                }
                raster.pixels = reduced(pixels, minLongSide);
            } else {
                // Read where the decoder left it: a copy is made only at the
                // size asked for.
                const cv::Mat pixels(height, width, CV_8UC(channels), const_cast<uint8_t*>(plane), size_t(stride));
                raster.pixels = reduced(pixels, minLongSide);
                if (raster.pixels.data == plane) raster.pixels = raster.pixels.clone();
            }
        }
        readColor(handle, image, raster);
        heif_image_release(image);
        if (raster.pixels.empty()) return std::nullopt;
        raster.orientation = 1;
        return raster;
    }

    // The YCbCr planes (4:2:0, as phones store them), each averaged over areas
    // down to the reduced size and only then turned into RGB codes: the
    // average of the RGB codes, as the conversion is linear in the codes,
    // without a full-size RGB copy. None (and `refused` false) for what it
    // does not handle, which then takes the RGB path; `refused` set when the
    // picture itself is wrong.
    std::optional<Raster> decodeReducedPlanes(heif_image_handle* handle, int declaredWidth, int declaredHeight,
                                              int minLongSide, bool keepContainerTransforms, bool& refused) {
        heif_decoding_options* options = heif_decoding_options_alloc();
        options->ignore_transformations = keepContainerTransforms ? 0 : 1;
        heif_image* decoded = nullptr;
        const heif_error err =
            heif_decode_image(handle, &decoded, heif_colorspace_YCbCr, heif_chroma_420, options);
        heif_decoding_options_free(options);
        const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(decoded, heif_image_release);
        if (err.code != heif_error_Ok || !image) {
            refused = true;
            return std::nullopt;
        }
        const heif_chroma chroma = heif_image_get_chroma_format(image.get());
        if (heif_image_get_colorspace(image.get()) != heif_colorspace_YCbCr ||
            (chroma != heif_chroma_420 && chroma != heif_chroma_422 && chroma != heif_chroma_444))
            return std::nullopt;
        const int width = heif_image_get_width(image.get(), heif_channel_Y);
        const int height = heif_image_get_height(image.get(), heif_channel_Y);
        if (width != declaredWidth || height != declaredHeight) {
            refused = true;
            return std::nullopt;
        }
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Y);
        if (bits < 8 || bits > 16 || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Cb) != bits ||
            heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Cr) != bits)
            return std::nullopt;

        const int factor = std::max(width, height) / minLongSide;
        const cv::Size size(std::max(1, width / factor), std::max(1, height / factor));
        cv::Mat planes[3];
        const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
        for (int c = 0; c < 3; ++c) {
            int stride = 0;
            const uint8_t* data = heif_image_get_plane_readonly(image.get(), channels[c], &stride);
            const int w = heif_image_get_width(image.get(), channels[c]);
            const int h = heif_image_get_height(image.get(), channels[c]);
            if (!data || w < 1 || h < 1 || w > width || h > height) return std::nullopt;
            const cv::Mat plane(h, w, bits > 8 ? CV_16UC1 : CV_8UC1, const_cast<uint8_t*>(data), size_t(stride));
            planes[c] = areaAverage(plane, size);
        }

        // The conversion the decoder's own RGB output uses: the stream's
        // matrix and range, else full-range BT.601.
        double kr = 0.299, kb = 0.114;
        bool fullRange = true;
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_get_nclx_color_profile(image.get(), &nclx).code != heif_error_Ok || !nclx) {
            heif_nclx_color_profile_free(nclx);
            nclx = nullptr;
            if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok) {
                heif_nclx_color_profile_free(nclx);
                nclx = nullptr;
            }
        }
        if (nclx) {
            switch (nclx->matrix_coefficients) {
            case heif_matrix_coefficients_ITU_R_BT_709_5: kr = 0.2126, kb = 0.0722; break;
            case heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G:
            case heif_matrix_coefficients_ITU_R_BT_601_6: break;
            case heif_matrix_coefficients_SMPTE_240M: kr = 0.212, kb = 0.087; break;
            case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance: kr = 0.2627, kb = 0.0593; break;
            case heif_matrix_coefficients_unspecified: break;
            default:
                // Identity, FCC, constant luminance, ICtCp: the decoder's own path.
                heif_nclx_color_profile_free(nclx);
                return std::nullopt;
            }
            fullRange = nclx->full_range_flag != 0;
        }
        heif_nclx_color_profile_free(nclx);

        const double maxCode = double((1u << bits) - 1);
        const double scale = double(1u << (bits - 8));
        const double yOffset = fullRange ? 0 : 16 * scale, yRange = fullRange ? maxCode : 219 * scale;
        const double cOffset = double(1u << (bits - 1)), cRange = fullRange ? maxCode : 224 * scale;
        const double kg = 1 - kr - kb;
        const bool deep = bits > 8;
        const double outMax = deep ? 65535 : 255;
        Raster raster;
        raster.pixels.create(size, deep ? CV_16UC3 : CV_8UC3);
        for (int r = 0; r < size.height; ++r) {
            const float* y = planes[0].ptr<float>(r);
            const float* cb = planes[1].ptr<float>(r);
            const float* cr = planes[2].ptr<float>(r);
            for (int x = 0; x < size.width; ++x) {
                const double luma = (y[x] - yOffset) / yRange;
                const double u = (cb[x] - cOffset) / cRange, v = (cr[x] - cOffset) / cRange;
                const double red = luma + 2 * (1 - kr) * v;
                const double blue = luma + 2 * (1 - kb) * u;
                const double green = (luma - kr * red - kb * blue) / kg;
                const double rgb[3] = {red, green, blue};
                for (int c = 0; c < 3; ++c) {
                    const double code = std::clamp(rgb[c] * outMax + 0.5, 0.0, outMax);
                    if (deep)
                        raster.pixels.ptr<uint16_t>(r)[3 * x + c] = uint16_t(code);
                    else
                        raster.pixels.ptr<uint8_t>(r)[3 * x + c] = uint8_t(code);
                }
            }
        }
        readColor(handle, image.get(), raster);
        raster.orientation = 1;
        return raster;
    }

    // The plane (8 or 16 bits) averaged over the areas that map onto each
    // pixel of `size`, partial source pixels weighted by their share, as
    // an area resize does; in float, a source row at a time.
    static cv::Mat areaAverage(const cv::Mat& plane, cv::Size size) {
        const double sx = double(plane.cols) / size.width, sy = double(plane.rows) / size.height;
        // Per output column: the source columns it covers and their weights.
        struct Span {
            int from = 0;
            std::vector<float> weights;
        };
        std::vector<Span> spans(size_t(size.width));
        for (int x = 0; x < size.width; ++x) {
            const double a = x * sx, b = std::min(double(plane.cols), (x + 1) * sx);
            Span& span = spans[size_t(x)];
            span.from = int(a);
            for (int i = span.from; i < plane.cols && i < b; ++i)
                span.weights.push_back(float((std::min(b, double(i + 1)) - std::max(a, double(i))) / sx));
        }
        cv::Mat out(size, CV_32FC1, cv::Scalar(0));
        std::vector<float> row(size_t(size.width));
        const bool wide = plane.depth() == CV_16U;
        for (int r = 0; r < plane.rows; ++r) {
            // This source row's share of the output rows it falls in.
            const double top = r / sy, bottom = (r + 1) / sy;
            const int first = int(top);
            if (first >= size.height) break;
            for (int x = 0; x < size.width; ++x) {
                const Span& span = spans[size_t(x)];
                float sum = 0;
                if (wide) {
                    const uint16_t* in = plane.ptr<uint16_t>(r) + span.from;
                    for (size_t i = 0; i < span.weights.size(); ++i) sum += span.weights[i] * in[i];
                } else {
                    const uint8_t* in = plane.ptr<uint8_t>(r) + span.from;
                    for (size_t i = 0; i < span.weights.size(); ++i) sum += span.weights[i] * in[i];
                }
                row[size_t(x)] = sum;
            }
            for (int o = first; o < size.height && o < bottom; ++o) {
                const float weight = float(std::min(bottom, double(o + 1)) - std::max(top, double(o)));
                float* target = out.ptr<float>(o);
                for (int x = 0; x < size.width; ++x) target[x] += weight * row[size_t(x)];
            }
        }
        return out;
    }

    // Pixels reduced by a whole factor (the area average of the stored
    // codes, as JPEG's scaled decoding gives) to the smallest size whose
    // long side is still at least minLongSide; as they are when that is the
    // full size.
    static cv::Mat reduced(const cv::Mat& pixels, int minLongSide) {
        const int longSide = std::max(pixels.cols, pixels.rows);
        if (minLongSide <= 0 || longSide < 2 * minLongSide) return pixels;
        const int factor = longSide / minLongSide;
        const cv::Size size(std::max(1, pixels.cols / factor), std::max(1, pixels.rows / factor));
        cv::Mat out;
        cv::resize(pixels, out, size, 0, 0, cv::INTER_AREA);
        return out;
    }

    void readColor(heif_image_handle* handle, heif_image* image, Raster& raster) {
        // A thumbnail without a colour description of its own shows the
        // picture's colours.
        if (handle != handle_ && heif_image_handle_get_color_profile_type(handle) == heif_color_profile_type_not_present)
            handle = handle_;
        const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
        if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
            const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
            if (size > 0 && size < (64u << 20)) {
                raster.icc.resize(size);
                if (heif_image_handle_get_raw_color_profile(handle, raster.icc.data()).code != heif_error_Ok)
                    raster.icc.clear();
            }
        }
        if (!raster.icc.empty()) return;
        // libheif may hand back a profile together with an error (unknown
        // primaries); it is ours to free either way.
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok) {
            heif_nclx_color_profile_free(nclx);
            nclx = nullptr;
        }
        if (!nclx && heif_image_get_nclx_color_profile(image, &nclx).code != heif_error_Ok) {
            heif_nclx_color_profile_free(nclx);
            nclx = nullptr;
        }
        if (nclx) {
            raster.nclx = NclxColor{int(nclx->color_primaries), int(nclx->transfer_characteristics)};
            heif_nclx_color_profile_free(nclx);
        }
    }

    heif_context* context_;
    heif_image_handle* handle_;
};

} // namespace

std::unique_ptr<PhotoCodec> openHeifCodec(const std::filesystem::path& path) {
    heif_context* context = heif_context_alloc();
    if (!context) return nullptr;
    heif_context_set_maximum_image_size_limit(context, maxDecodedSide);
    // Phone photos are grids of independently coded tiles; libheif decodes
    // them in parallel on its own worker threads, one per core.
    heif_context_set_max_decoding_threads(context, int(std::max(1u, std::thread::hardware_concurrency())));
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok || !handle) {
        heif_context_free(context);
        return nullptr;
    }
    return std::make_unique<HeifCodec>(context, handle);
}

} // namespace kesto::codecs
