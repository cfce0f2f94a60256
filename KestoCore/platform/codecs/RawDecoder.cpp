#include "KestoCore/platform/codecs/RawDecoder.h"

#include "KestoCore/base/Memory.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/base/Vectorise.h"
#include "KestoCore/image/ImageBlur.h"
#include "KestoCore/platform/codecs/BayerDemosaic.h"
#include "KestoCore/platform/codecs/JpegErrors.h"
#include "KestoCore/platform/codecs/JpegScanlines.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/color/RawWhitePoint.h"

#include <libraw/libraw.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>

#include <jpeglib.h>
#include <jerror.h>

#include <bit>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kesto::codecs {

namespace {

// LibRaw's four-channel image (two hundred megabytes at 24 megapixels) is
// fresh heap memory that nothing has touched yet when the sensor data is
// copied in. Backed by huge pages it costs a few hundred page faults instead
// of fifty thousand, which in a virtual machine take longer than the copy.
void adviseHugePages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t hugePage = uintptr_t(2) << 20;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + hugePage - 1) / hugePage * hugePage;
    const uintptr_t last = (start + bytes) / hugePage * hugePage;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// LibRaw decodes the tiles of lossy DNGs with libjpeg, whose default
// handlers print warnings to standard error and let damaged data through as
// grey; and a fatal error in a tile header unwinds past the point where
// LibRaw would free the decompressor. The file is read through this stream,
// which hands libjpeg handlers of ours: damaged data fail the development,
// nothing is printed, and the decompressor is freed before the failure
// unwinds (freeing it twice is harmless: libjpeg forgets its memory).
[[noreturn]] void failJpeg(j_common_ptr cinfo) {
    jpeg_destroy(cinfo);
    throw LIBRAW_EXCEPTION_DECODE_JPEG;
}

void warnJpeg(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        failJpeg(cinfo);
    default:
        break;
    }
}

void printNothing(j_common_ptr) {}

class QuietStream final : public LibRaw_file_datastream {
public:
    using LibRaw_file_datastream::LibRaw_file_datastream;
    int jpeg_src(void* data) override {
        if (auto* cinfo = static_cast<j_decompress_ptr>(data); cinfo && cinfo->err) {
            cinfo->err->error_exit = failJpeg;
            cinfo->err->emit_message = warnJpeg;
            cinfo->err->output_message = printNothing;
        }
        return LibRaw_file_datastream::jpeg_src(data);
    }
};

// LibRaw's defaults print to standard error.
void noDataError(void*, const char*, int) {}
void noMemoryError(void*, const char*, const char*) {}

} // namespace

// LibRaw with its hot loops on the engine's parallel loop: our own demosaic
// for ordinary Bayer sensors, the colour scaling spread over the cores, and
// the conversion into sRGB held back so that the copy out of LibRaw does it
// in the same pass.
struct RawDecoder::Library : LibRaw {
    Library() {
        callbacks.interpolate_bayer_cb = &Library::interpolateBayer;
        set_dataerror_handler(noDataError, nullptr);
        set_memerror_handler(noMemoryError, nullptr);
    }
    // LibRaw lets go of the stream before the stream goes.
    ~Library() override { recycle(); }

    // Opens the file through the quiet stream. Only a regular file is
    // opened: a FIFO would block the open until someone writes to it.
    bool openQuietly(const std::filesystem::path& path) {
        if (!isRegularFile(path)) return false;
        auto opened = std::make_unique<QuietStream>(path.c_str());
        if (!opened->valid()) return false;
        if (open_datastream(opened.get()) != LIBRAW_SUCCESS) {
            recycle();
            return false;
        }
        stream = std::move(opened);
        file = path;
        return true;
    }

    std::unique_ptr<QuietStream> stream;
    std::filesystem::path file;
    bool ownDemosaic = true;

    // An uncompressed mosaic of 16-bit samples stored in rows (converters
    // and cameras without compression write them): LibRaw reads it a row at
    // a time on one core, a tenth of a whole export of a 24 MP photo while
    // the other cores wait. The rows are read here in parallel instead, each
    // block with a read of its own, with the same byte order and
    // linearisation curve, so the sensor data come out the same. Anything
    // else, and a file too short for its rows, keeps LibRaw's loop.
    void readRowsInParallel() {
        libraw_decoder_info_t info{};
        if (get_decoder_info(&info) != LIBRAW_SUCCESS || !info.decoder_name ||
            std::strcmp(info.decoder_name, "packed_dng_load_raw()") != 0)
            return;
        const auto& unpacker = libraw_internal_data.unpacker_data;
        if (unpacker.tiff_bps != 16 || unpacker.tiff_samples != 1 || unpacker.tile_length != unsigned(INT_MAX) ||
            imgdata.idata.filters == 0 || file.empty())
            return;
        const uint64_t bytes = uint64_t(imgdata.sizes.raw_width) * imgdata.sizes.raw_height * 2;
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(file, ec);
        if (ec || unpacker.data_offset < 0 || uint64_t(unpacker.data_offset) + bytes > size) return;
        libRawLoad = load_raw;
        load_raw = static_cast<void (LibRaw::*)()>(&Library::loadRowsInParallel);
    }

    void (LibRaw::*libRawLoad)() = nullptr;

    // Called by unpack() in place of LibRaw's loop, with the sensor data's
    // buffer allocated and the stream at the first row.
    void loadRowsInParallel() {
        const int width = imgdata.sizes.raw_width, height = imgdata.sizes.raw_height;
        const auto& unpacker = libraw_internal_data.unpacker_data;
        const size_t rowBytes = size_t(width) * 2;
        // LibRaw swaps the bytes of samples stored in the other byte order.
        const bool swap = (unpacker.order == 0x4949) != (std::endian::native == std::endian::little);
        const ushort* curve = imgdata.color.curve;
        // Most files have no linearisation table (the curve is the identity)
        // and store their samples in this machine's byte order: the rows are
        // then ready as read.
        bool identity = true;
        for (int i = 0; i < 0x10000 && identity; ++i) identity = curve[i] == i;
        const bool ready = identity && !swap;
        uint16_t* raw = imgdata.rawdata.raw_image;
        // Fresh pages, faulted in one by one as the rows land: huge ones
        // take a few hundred faults instead of tens of thousands.
        if (raw) adviseHugePages(raw, rowBytes * size_t(height));
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::atomic<bool> complete{fd >= 0 && raw != nullptr};
        if (complete)
            parallelForRange(0, height, [&](int from, int to) {
                char* into = reinterpret_cast<char*>(raw + size_t(from) * size_t(width));
                size_t left = rowBytes * size_t(to - from);
                off_t at = off_t(unpacker.data_offset) + off_t(rowBytes) * from;
                while (left > 0 && complete.load(std::memory_order_relaxed)) {
                    const ssize_t got = ::pread(fd, into, left, at);
                    if (got <= 0) {
                        complete = false;
                        return;
                    }
                    into += got;
                    at += got;
                    left -= size_t(got);
                }
                if (ready) return;
                uint16_t* v = raw + size_t(from) * size_t(width);
                const size_t count = size_t(to - from) * size_t(width);
                for (size_t i = 0; i < count; ++i) {
                    const uint16_t stored = swap ? uint16_t(v[i] << 8 | v[i] >> 8) : v[i];
                    v[i] = curve[stored];
                }
            });
        if (fd >= 0) ::close(fd);
        if (complete) {
            // Where LibRaw's loop would have left the stream.
            libraw_internal_data.internal_data.input->seek(INT64(unpacker.data_offset) + INT64(rowBytes) * height,
                                                          SEEK_SET);
            return;
        }
        // The file changed under us: LibRaw's own loop, from the first row.
        libraw_internal_data.internal_data.input->seek(unpacker.data_offset, SEEK_SET);
        (this->*libRawLoad)();
    }

    // Once processed, the photosites live on in the four-channel image: the
    // sensor data (two bytes a photosite, a hundred megabytes at 50
    // megapixels) goes before the float development takes its place.
    // Handing over: its pages go to the image memory for the buffers to come.
    void releaseSensorData(bool handOver) {
        auto& data = imgdata.rawdata;
        if (!data.raw_alloc || data.raw_alloc == static_cast<void*>(imgdata.image)) return;
        if (handOver) adoptImagePages(data.raw_alloc, size_t(imgdata.sizes.raw_pitch) * imgdata.sizes.raw_height);
        // LibRaw's own free(), a member: it drops the pointer from the
        // instance's list of allocations before freeing it, so recycle()
        // does not free it a second time.
        free(data.raw_alloc);
        data.raw_alloc = nullptr;
        data.raw_image = nullptr;
        data.color4_image = nullptr;
        data.color3_image = nullptr;
        data.float_image = nullptr;
        data.float3_image = nullptr;
        data.float4_image = nullptr;
    }

    // The camera-to-sRGB matrix LibRaw would have applied to its 16-bit
    // photosites; pending until the copy applies it.
    struct ToRgb {
        bool pending = false;
        float matrix[3][4] = {};
    } toRgb;

    static void interpolateBayer(void* context) {
        static_cast<Library*>(static_cast<LibRaw*>(context))->interpolate();
    }

    // LibRaw calls this for every Bayer-type layout in place of its own
    // interpolation. Only a plain 2 x 2 three-colour pattern on the
    // ordinary grid gets our demosaic; the rest takes the path LibRaw's
    // quality setting would have chosen.
    void interpolate() {
        const auto& sizes = imgdata.sizes;
        bool ordinary = ownDemosaic && imgdata.idata.colors == 3 && !imgdata.params.half_size &&
                        libraw_internal_data.internal_output_params.fuji_width == 0 && sizes.iwidth == sizes.width &&
                        sizes.iheight == sizes.height && imgdata.image != nullptr;
        BayerPattern pattern;
        for (int r = 0; r < 8 && ordinary; ++r)
            for (int c = 0; c < 2; ++c) {
                if (FC(r, c) != FC(r & 1, c)) ordinary = false;
                if (r < 2) pattern.colour[r][c] = uint8_t(FC(r, c));
            }
        if (ordinary && pattern.valid())
            demosaicBayer(imgdata.image, sizes.width, sizes.height, pattern);
        else if (imgdata.idata.colors > 3)
            vng_interpolate();
        else
            ahd_interpolate();
    }

    // The sensor data into LibRaw's four-channel image with the black level
    // taken off, row pairs in parallel (a pair fills one row of a merged
    // half-size image). Same values and maximum as LibRaw's own loop.
    void copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) override {
        const auto& sizes = imgdata.sizes;
        const int shrink = libraw_internal_data.internal_output_params.shrink;
        const int rows = std::min(int(sizes.height), int(sizes.raw_height) - int(sizes.top_margin));
        const int cols = std::min(int(sizes.width), int(sizes.raw_width) - int(sizes.left_margin));
        if (rows <= 0 || cols <= 0) return;
        const unsigned filters = imgdata.idata.filters;
        const bool plainBayer = filters != 1 && filters != 9; // the others need LibRaw's lookup
        const uint16_t* raw = imgdata.rawdata.raw_image;
        const size_t pitch = sizes.raw_pitch / 2;
        auto* image = imgdata.image;
        adviseHugePages(image, size_t(sizes.iwidth) * size_t(sizes.iheight) * sizeof *image);
        std::mutex maxLock;
        parallelForRange(0, (rows + 1) / 2, [&](int fromPair, int toPair) {
            unsigned short localMax = 0;
            for (int row = 2 * fromPair; row < std::min(rows, 2 * toPair); ++row) {
                const uint16_t* in = raw + size_t(row + sizes.top_margin) * pitch + sizes.left_margin;
                auto* out = image + size_t(row >> shrink) * sizes.iwidth;
                for (int col = 0; col < cols; ++col) {
                    const int cc = plainBayer ? FC(row, col) : fcol(row, col);
                    unsigned short v = in[col];
                    if (v > cblack[cc]) {
                        v = uint16_t(v - cblack[cc]);
                        localMax = std::max(localMax, v);
                    } else {
                        v = 0;
                    }
                    out[col >> shrink][cc] = v;
                }
            }
            std::lock_guard<std::mutex> hold(maxLock);
            *dmaxp = std::max(*dmaxp, localMax);
        }, 8);
    }

    // The white balance and black level scaling, row blocks in parallel with
    // the same integer arithmetic as LibRaw's own loop.
    void scale_colors_loop(float scaleMul[4]) override {
        const auto& c = imgdata.color;
        const int width = imgdata.sizes.iwidth, height = imgdata.sizes.iheight;
        auto* image = imgdata.image;
        const bool pattern = c.cblack[4] && c.cblack[5];
        const bool black = c.cblack[0] || c.cblack[1] || c.cblack[2] || c.cblack[3];
        parallelForRange(0, height, [&](int from, int to) {
            for (int r = from; r < to; ++r)
                for (int x = 0; x < width; ++x) {
                    auto& site = image[size_t(r) * size_t(width) + size_t(x)];
                    for (int k = 0; k < 4; ++k) {
                        int v = site[k];
                        if (!v) continue; // most channels of a mosaic are empty, and zero stays zero
                        if (pattern || black) {
                            if (pattern) v -= int(c.cblack[6 + r % c.cblack[4] * c.cblack[5] + x % c.cblack[5]]);
                            v -= int(c.cblack[k]);
                        }
                        v = int(float(v) * scaleMul[k]);
                        site[k] = uint16_t(std::clamp(v, 0, 65535));
                    }
                }
        });
    }

    // Three-colour files with square pixels: only remember the matrix (the
    // copy applies it). Others, whose photosites LibRaw still resamples
    // afterwards, are converted here.
    void convert_to_rgb_loop(float outCam[3][4]) override {
        auto& out = libraw_internal_data.output_data;
        if (out.histogram) std::memset(out.histogram, 0, sizeof(int) * LIBRAW_HISTOGRAM_SIZE * 4);
        const float aspect = float(imgdata.sizes.pixel_aspect);
        if (imgdata.idata.colors == 3 && !libraw_internal_data.internal_output_params.raw_color &&
            std::abs(aspect - 1.0f) < 1e-3f) {
            std::memcpy(toRgb.matrix, outCam, sizeof toRgb.matrix);
            toRgb.pending = true;
            return;
        }
        LibRaw::convert_to_rgb_loop(outCam);
    }
};

namespace {

// LibRaw's flip code (dcraw's bit set: 4 swaps the axes) as an EXIF orientation.
int orientationOfFlip(int flip) {
    static constexpr int exif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? exif[flip] : 1;
}

// The light the camera balanced for, from its as-shot channel multipliers:
// a white object under that light, pushed through the daylight-balanced
// camera-to-sRGB path, shows the light's own colour.
color::Chromaticity asShotWhite(const libraw_colordata_t& c) {
    float shot[3], daylight[3];
    for (int i = 0; i < 3; ++i) {
        shot[i] = c.cam_mul[i];
        daylight[i] = c.pre_mul[i];
    }
    // Equal multipliers mean the camera balanced the sensor data itself (as
    // early Nikons did) and left no record of the light.
    const bool flat = std::abs(shot[0] - shot[1]) <= 0.01f * shot[1] && std::abs(shot[2] - shot[1]) <= 0.01f * shot[1];
    const bool shotValid = shot[0] > 0 && shot[1] > 0 && shot[2] > 0 && !flat;
    const bool daylightValid = daylight[0] > 0 && daylight[1] > 0 && daylight[2] > 0;
    if (!daylightValid) std::fill(daylight, daylight + 3, 1.0f);
    if (!shotValid) std::copy(daylight, daylight + 3, shot);
    double balanced[3];
    for (int i = 0; i < 3; ++i) balanced[i] = double(daylight[i]) / double(shot[i]);
    double rgb[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) rgb[r] += double(c.rgb_cam[r][k]) * balanced[k];
    if (!(rgb[0] > 0 && rgb[1] > 0 && rgb[2] > 0)) return {};
    return color::chromaticityOfLinearSrgb(rgb[0], rgb[1], rgb[2]);
}

std::string trimmed(const char* s) {
    std::string t(s ? s : "");
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
}

} // namespace

RawDecoder::~RawDecoder() = default;

std::unique_ptr<RawDecoder> RawDecoder::open(const std::filesystem::path& path) {
    std::unique_ptr<RawDecoder> decoder(new RawDecoder());
    decoder->library_ = std::make_unique<Library>();
    LibRaw& raw = *decoder->library_;
    try {
        if (!decoder->library_->openQuietly(path)) return nullptr;
    } catch (...) {
        return nullptr;
    }
    const auto& sizes = raw.imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0) return nullptr;
    if (!acceptableSize(sizes.raw_width, sizes.raw_height) || !acceptableSize(sizes.width, sizes.height)) return nullptr;
    if (raw.imgdata.idata.colors < 1 || raw.imgdata.idata.colors > 4) return nullptr;

    decoder->path_ = path;
    double w = sizes.width, h = sizes.height;
    // Cameras with non-square pixels are stretched to square ones on output.
    const double aspect = sizes.pixel_aspect;
    if (aspect > 0 && std::abs(aspect - 1.0) > 1e-3) {
        if (aspect < 1) h = h / aspect; else w = w * aspect;
    }
    decoder->nativeWidth_ = int(std::lround(w));
    decoder->nativeHeight_ = int(std::lround(h));
    decoder->orientation_ = orientationOfFlip(sizes.flip);

    const color::TemperatureTint asShot = color::temperatureAndTint(asShotWhite(raw.imgdata.color));
    decoder->asShotTemperature_ = asShot.kelvin;
    decoder->asShotTint_ = asShot.tint;
    decoder->neutralTemperature = asShot.kelvin;
    decoder->neutralTint = asShot.tint;

    const float baseline = raw.imgdata.color.dng_levels.baseline_exposure;
    decoder->baselineExposure_ = std::isfinite(baseline) && std::abs(baseline) <= 4 ? baseline : 0.0;

    // Default noise reduction grows with the sensitivity, like a camera's own.
    const float iso = raw.imgdata.other.iso_speed;
    const double stops = iso > 0 ? std::log2(double(iso) / 100.0) : 0.0;
    decoder->defaultLumaNR_ = float(std::clamp(0.08 * (stops - 1), 0.0, 0.5));
    decoder->defaultChromaNR_ = float(std::clamp(0.25 + 0.08 * stops, 0.25, 0.75));
    decoder->luminanceNoiseReductionAmount = decoder->defaultLumaNR_;
    decoder->colorNoiseReductionAmount = decoder->defaultChromaNR_;

    // The lens is looked up when it is first needed: loading the lens
    // database takes as long as reading the sensor data, so the first
    // development does both at once.
    LensShot& shot = decoder->lensShot_;
    shot.cameraMake = trimmed(raw.imgdata.idata.make);
    shot.cameraModel = trimmed(raw.imgdata.idata.model);
    shot.lensMake = trimmed(raw.imgdata.lens.LensMake);
    shot.lensModel = trimmed(raw.imgdata.lens.Lens);
    shot.focalLength = raw.imgdata.other.focal_len;
    shot.aperture = raw.imgdata.other.aperture;
    return decoder;
}

bool RawDecoder::isLensCorrectionSupported() const {
    lookUpLens();
    return lens_ != nullptr;
}

void RawDecoder::lookUpLens() const {
    if (lensLookedUp_) return;
    lens_ = LensCorrection::find(lensShot_);
    lensLookedUp_ = true;
}

int RawDecoder::outputWidth() const {
    const bool turned = orientation_ >= 5;
    const double s = std::clamp(double(scaleFactor), 1e-4, 1.0);
    return std::max(1, int(std::lround((turned ? nativeHeight_ : nativeWidth_) * s)));
}

int RawDecoder::outputHeight() const {
    const bool turned = orientation_ >= 5;
    const double s = std::clamp(double(scaleFactor), 1e-4, 1.0);
    return std::max(1, int(std::lround((turned ? nativeWidth_ : nativeHeight_) * s)));
}

namespace {

// One row of processed 16-bit photosites to float RGBA in 0...1: through the
// held-back colour matrix when there is one, grey spread to all three.
KESTO_WIDE_LOOPS void sitesToFloat(const uint16_t* in, float* out, int w, const float (*m)[4], bool grey) {
    constexpr float k = 1.0f / 65535.0f;
    if (m) {
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            const float c0 = in[0], c1 = in[1], c2 = in[2];
            for (int c = 0; c < 3; ++c)
                out[c] = std::clamp(m[c][0] * c0 + m[c][1] * c1 + m[c][2] * c2, 0.0f, 65535.0f) * k;
            out[3] = 1.0f;
        }
    } else if (grey) {
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            out[0] = out[1] = out[2] = in[0] * k;
            out[3] = 1.0f;
        }
    } else {
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            out[0] = in[0] * k;
            out[1] = in[1] * k;
            out[2] = in[2] * k;
            out[3] = 1.0f;
        }
    }
}

std::atomic<int> developmentsUnderWay{0};

// The peak of one development's LibRaw phase: the sensor data (two bytes a
// photosite of a mosaic, up to four samples a pixel otherwise), LibRaw's
// four-channel image (merged to half size when half_size is set), its turned
// or scaled copy, and the float development.
uint64_t developmentBytes(const LibRaw& raw, int outputWidth, int outputHeight) {
    const auto& sizes = raw.imgdata.sizes;
    const bool mosaic = raw.imgdata.idata.filters != 0;
    const uint64_t sensor = uint64_t(sizes.raw_width) * sizes.raw_height * (mosaic ? 2 : 8);
    const int shrink = mosaic && raw.imgdata.params.half_size ? 1 : 0;
    const uint64_t image = uint64_t((sizes.width + shrink) >> shrink) * uint64_t((sizes.height + shrink) >> shrink) * 8;
    const uint64_t output = uint64_t(outputWidth) * uint64_t(outputHeight);
    return sensor + 2 * image + output * (8 + 16);
}

} // namespace

bool RawDecoder::developBase() {
    const float scale = std::clamp(scaleFactor, 1e-4f, 1.0f);
    if (!base_.empty() && baseScale_ == scale) return true;
    if (baseFailed_ && baseScale_ == scale) return false;
    base_ = Image();
    prepared_ = Image();
    baseScale_ = scale;
    baseFailed_ = true;

    if (!library_) { // a second development: open the file again
        library_ = std::make_unique<Library>();
        try {
            if (!library_->openQuietly(path_)) {
                library_.reset();
                return false;
            }
        } catch (...) {
            library_.reset();
            return false;
        }
    }
    Library& raw = *library_;
    raw.ownDemosaic = ownDemosaic;
    if (ownRawRead) raw.readRowsInParallel();
    // A file far smaller than any coding of its sensor could be has had its
    // image data cut away: there is nothing to develop, and the decoder would
    // spend seconds decoding garbage.
    std::error_code ec;
    const uintmax_t fileSize = std::filesystem::file_size(path_, ec);
    const uint64_t photosites = uint64_t(raw.imgdata.sizes.raw_width) * raw.imgdata.sizes.raw_height;
    if (ec || fileSize < photosites / 64) {
        library_.reset();
        return false;
    }
    auto& p = raw.imgdata.params;
    p.output_bps = 16;
    p.gamm[0] = 1.0; // linear output: the engine works in linear light
    p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.use_camera_wb = 1;
    p.use_camera_matrix = 1;
    p.output_color = 1; // sRGB primaries
    p.highlight = 0;    // clip: blown highlights stay white instead of turning pink
    p.user_flip = -1;   // the file's own orientation
    // At half size or less the Bayer quads are merged instead of demosaiced:
    // four times less work and no interpolation artefacts for previews.
    p.half_size = scale <= 0.5f ? 1 : 0;
    p.user_qual = 3; // AHD where our own demosaic does not apply
    // A DNG states its white level; other files get LibRaw's guard that lowers
    // a nominal white level the sensor never reaches (else clipped highlights
    // would turn pink).
    if (raw.imgdata.idata.dng_version != 0) p.adjust_maximum_thr = 0.0f;

    // Each LibRaw instance is a world of its own (the thread-safe build), so
    // developments of different files run side by side: the thumbnails of a
    // folder of RAW files each on a core of its own, and the photo being
    // opened never waits for one of them. What bounds them is memory: each
    // holds the sensor data, LibRaw's four-channel image and the float result
    // at once (over 500 MB at 24 megapixels in full, about a fifth of that
    // merged to half size), reserved here until LibRaw's buffers are gone.
    const codecs::DecodeReservation memory(developmentBytes(raw, outputWidth(), outputHeight()));
    ++developmentsUnderWay;
    if (whileDeveloping) whileDeveloping();
    Image developed;
    std::future<void> lens;
    try {
        bool unpacked = false;
        // The lens is looked up on a thread of its own (loading the lens
        // database takes as long as a development's parallel steps) while
        // this one develops: those steps take the shared loop's cores (a
        // loop started inside another's body would run on one).
        if (!lensLookedUp_)
            lens = std::async(std::launch::async, [this] {
                try {
                    lookUpLens();
                } catch (...) {
                    // a lens that cannot be looked up is an unknown lens
                }
            });
        try {
            unpacked = raw.unpack() == LIBRAW_SUCCESS;
        } catch (...) {
            // a failed unpack fails the development below
        }
        const bool processed = unpacked && raw.dcraw_process() == LIBRAW_SUCCESS;
        // A one-shot development (an export) hands the sensor data's pages
        // over: the float development, made next and far larger, takes them.
        // (LibRaw's four-channel image goes back to the system as before: at
        // that point no buffer would take its pages before the noise
        // reduction's strips have grown the heap, so keeping them would raise
        // the export's peak.)
        if (processed) raw.releaseSensorData(!keepDevelopment);
        if (processed && raw.imgdata.image) {
            // The processed photosites are linear 16-bit camera or sRGB
            // values already; they are turned upright as they are, then
            // converted to float (through the held-back colour matrix) in one
            // pass, which skips LibRaw's own conversion and bitmap copy.
            const int w = raw.imgdata.sizes.iwidth, h = raw.imgdata.sizes.iheight;
            if (w > 0 && h > 0) {
                const cv::Mat stored(h, w, CV_16UC4, raw.imgdata.image);
                cv::Mat upright = applyOrientation(stored, orientationOfFlip(raw.imgdata.sizes.flip));
                const bool grey = raw.imgdata.idata.colors == 1;
                const Library::ToRgb toRgb = raw.toRgb;
                // Scaled while still 16-bit (a merged half-size image to the
                // working size): the colour matrix is linear, so it may come
                // after the averaging, on far fewer pixels.
                const int tw = outputWidth(), th = outputHeight();
                if (upright.cols != tw || upright.rows != th) {
                    cv::Mat resized;
                    const bool shrinking = tw <= upright.cols && th <= upright.rows;
                    cv::resize(upright, resized, cv::Size(tw, th), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
                    upright = resized;
                }
                if (upright.data != stored.data) library_.reset(); // the turned or scaled copy is all that is needed now
                developed = Image(upright.cols, upright.rows);
                parallelForRange(0, upright.rows, [&](int from, int to) {
                    for (int r = from; r < to; ++r)
                        sitesToFloat(upright.ptr<uint16_t>(r), developed.row(r), upright.cols,
                                     toRgb.pending ? toRgb.matrix : nullptr, grey);
                });
            }
        }
    } catch (...) {
        developed = Image();
    }
    if (lens.valid()) {
        lens.get();
        lensLookedUp_ = true;
    }
    library_.reset(); // frees the sensor data and closes the file
#ifdef __GLIBC__
    // LibRaw's buffers (the sensor data and its four-channel image, 240 MB
    // at 24 megapixels) come back to the C heap, which keeps them resident
    // while the render that follows takes as much again: return them now.
    // Not while other developments run (a folder of thumbnails): their
    // next buffers would take those pages back one fault and one clearing
    // at a time, which cost more than the development itself; the last one
    // to finish returns them all.
    if (--developmentsUnderWay == 0) malloc_trim(0);
#else
    --developmentsUnderWay;
#endif
    if (developed.empty()) return false;
    base_ = developed;
    baseFailed_ = false;
    return true;
}

const Image& RawDecoder::prepared(bool lens, float luma, float chroma) {
    luma = std::clamp(luma, 0.0f, 1.0f);
    chroma = std::clamp(chroma, 0.0f, 1.0f);
    const float scale = std::clamp(scaleFactor, 1e-4f, 1.0f);
    if (!prepared_.empty() && baseScale_ == scale && preparedLens_ == lens && preparedLuma_ == luma &&
        preparedChroma_ == chroma)
        return prepared_;
    prepared_ = Image(); // free the old one before making the new one
    shrunk_ = Image();
    shrunkOf_ = nullptr;
    if (!developBase()) return prepared_;
    Image image = lens ? lens_->apply(base_) : base_;
    if (luma >= 0.01f || chroma >= 0.01f) {
        // The kept development stays as it is; a one-shot one is used up.
        if (image.mat().data == base_.mat().data && keepDevelopment) image = base_.clone();
        reduceNoise(image, luma, chroma, baseScale_);
#ifdef __GLIBC__
        // The strips' planes (over a dozen megabytes a worker) came from the
        // workers' own heaps, which keep freed memory resident; the render
        // that follows a one-shot development takes the most memory.
        if (!keepDevelopment) malloc_trim(0);
#endif
    }
    // A one-shot development needs only what it prepared from here on.
    if (!keepDevelopment) base_ = Image();
    prepared_ = image;
    preparedLens_ = lens;
    preparedLuma_ = luma;
    preparedChroma_ = chroma;
    return prepared_;
}

// A scaled-down copy prepared on its own: scaled first, so the lens
// correction and noise reduction work on the small image (with radii for
// its scale) and the kept development stays untouched.
Image RawDecoder::preparedSmall(bool lens, float luma, float chroma, cv::Size size) {
    luma = std::clamp(luma, 0.0f, 1.0f);
    chroma = std::clamp(chroma, 0.0f, 1.0f);
    const float scale = std::clamp(scaleFactor, 1e-4f, 1.0f);
    size.width = std::max(1, size.width);
    size.height = std::max(1, size.height);
    auto shrunk = [&](const Image& image) {
        if (image.width() == size.width && image.height() == size.height) return image.clone();
        const bool shrinking = size.width <= image.width() && size.height <= image.height();
        cv::Mat small;
        cv::resize(image.mat(), small, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        return Image::fromMat(small);
    };
    if (!prepared_.empty() && baseScale_ == scale && preparedLens_ == lens && preparedLuma_ == luma &&
        preparedChroma_ == chroma) {
        if (!keepDevelopment) return shrunk(prepared_);
        if (shrunkOf_ != prepared_.mat().data || shrunk_.width() != size.width || shrunk_.height() != size.height) {
            shrunk_ = Image();
            shrunk_ = shrunk(prepared_);
            shrunkOf_ = prepared_.mat().data;
        }
        return shrunk_; // shared: the caller writes its development elsewhere
    }
    if (!developBase()) return {};
    Image image = shrunk(base_);
    if (lens) image = lens_->apply(image);
    if (luma >= 0.01f || chroma >= 0.01f) {
        const float ratio = float(std::max(image.width(), image.height())) / float(std::max(base_.width(), base_.height()));
        reduceNoise(image, luma, chroma, baseScale_ * ratio);
    }
    return image;
}

Image RawDecoder::outputImage() { return develop(std::nullopt); }

void RawDecoder::releaseDevelopment() {
    base_ = Image();
    prepared_ = Image();
    shrunk_ = Image();
    shrunkOf_ = nullptr;
    baseScale_ = 0;
}

Image RawDecoder::outputImage(int width, int height) { return develop(cv::Size(width, height)); }

namespace {

// Plain C-style body: nothing with a destructor lives across setjmp. Fills
// `out` (CV_8UC3, allocated before the scanlines are read) at the smallest
// scale whose long side is at least minLongSide.
bool decompressPreview(const unsigned char* bytes, size_t size, int minLongSide, cv::Mat* out) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = errors.manager();
    // Data that run out would be made up in grey: a preview cut short is none.
    errors.base.emit_message = [](j_common_ptr common, int level) {
        const int code = common->err->msg_code;
        if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
            std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
    };
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, (unsigned long)size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        !acceptableSize(int64_t(info.image_width), int64_t(info.image_height)) ||
        int(std::max(info.image_width, info.image_height)) < minLongSide || info.jpeg_color_space == JCS_CMYK ||
        info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    for (unsigned num = 1; num <= 8; ++num) {
        info.scale_num = num;
        info.scale_denom = 8;
        jpeg_calc_output_dimensions(&info);
        if (int(std::max(info.output_width, info.output_height)) >= minLongSide) break;
    }
    return readAllScanlines(&info, CV_8UC3, out);
}

} // namespace

std::optional<cv::Mat> RawDecoder::embeddedPreview(int minLongSide) {
    minLongSide = std::max(1, minLongSide);
    std::unique_ptr<Library> reopened;
    Library* raw = library_.get();
    if (!raw) {
        reopened = std::make_unique<Library>();
        try {
            if (!reopened->openQuietly(path_)) return std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
        raw = reopened.get();
    }
    const auto& thumb = raw->imgdata.thumbnail;
    // What the header claims, before anything is read: LibRaw's own limit
    // (hundreds of megabytes, and the file's end) is far above a preview.
    // A size of 0 is unknown until the JPEG's own header is read.
    if (thumb.tlength == 0 || thumb.tlength > maxPreviewBytes || thumb.twidth > maxDecodedSide ||
        thumb.theight > maxDecodedSide ||
        (thumb.twidth != 0 && thumb.theight != 0 && std::max<int>(thumb.twidth, thumb.theight) < minLongSide))
        return std::nullopt;
    cv::Mat pixels;
    try {
        if (raw->unpack_thumb() != LIBRAW_SUCCESS || !thumb.thumb) return std::nullopt;
        const auto* bytes = reinterpret_cast<const unsigned char*>(thumb.thumb);
        if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
            if (!decompressPreview(bytes, thumb.tlength, minLongSide, &pixels)) return std::nullopt;
        } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP && (thumb.tcolors == 3 || thumb.tcolors == 1)) {
            const size_t needed = size_t(thumb.twidth) * thumb.theight * size_t(thumb.tcolors);
            if (needed == 0 || thumb.tlength < needed || std::max<int>(thumb.twidth, thumb.theight) < minLongSide)
                return std::nullopt;
            const cv::Mat stored(thumb.theight, thumb.twidth, thumb.tcolors == 3 ? CV_8UC3 : CV_8UC1,
                                 const_cast<unsigned char*>(bytes));
            if (thumb.tcolors == 3) pixels = stored.clone();
            else cv::cvtColor(stored, pixels, cv::COLOR_GRAY2RGB);
        } else {
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
    // Stored as the sensor saw it, like the sensor data.
    pixels = applyOrientation(pixels, orientation_);
    const int w = orientation_ >= 5 ? nativeHeight_ : nativeWidth_, h = orientation_ >= 5 ? nativeWidth_ : nativeHeight_;
    const double photo = double(w) / double(h), preview = double(pixels.cols) / double(pixels.rows);
    if (std::abs(preview - photo) > 0.02 * photo) return std::nullopt;
    return pixels;
}

namespace {

// White balance and exposure over one row: the 3 x 3 matrix, and with
// `rolling` the roll-off of what lands above the knee. Worked out for every
// pixel and applied (or 1) by a select: a loop without branches for each
// case, so both vectorise.
struct RollOff {
    float knee, span, slope;
};

template <bool rolling>
inline __attribute__((always_inline)) void developRow(const float* in, float* o, int w, const cv::Matx33f& m,
                                                      const RollOff& roll) {
    const float knee = roll.knee, span = roll.span, slope = roll.slope;
    for (int x = 0; x < w; ++x) {
        const float i0 = in[4 * x], i1 = in[4 * x + 1], i2 = in[4 * x + 2];
        float c0 = m(0, 0) * i0 + m(0, 1) * i1 + m(0, 2) * i2;
        float c1 = m(1, 0) * i0 + m(1, 1) * i1 + m(1, 2) * i2;
        float c2 = m(2, 0) * i0 + m(2, 1) * i1 + m(2, 2) * i2;
        if constexpr (rolling) {
            const float mx = std::max(std::max(c0, c1), c2);
            const bool above = mx > knee;
            const float t = std::min((mx - knee) / span, 1.0f);
            const float k =
                (knee + (1.0f - knee) * (slope * t / (1.0f + (slope - 1.0f) * t))) / (above ? mx : 1.0f);
            const float applied = above ? k : 1.0f;
            c0 *= applied;
            c1 *= applied;
            c2 *= applied;
        }
        o[4 * x] = c0;
        o[4 * x + 1] = c1;
        o[4 * x + 2] = c2;
        o[4 * x + 3] = 1.0f;
    }
}

KESTO_WIDE_LOOPS void developRowRolling(const float* in, float* o, int w, const cv::Matx33f& m, const RollOff& roll) {
    developRow<true>(in, o, w, m, roll);
}

KESTO_WIDE_LOOPS void developRowPlain(const float* in, float* o, int w, const cv::Matx33f& m, const RollOff& roll) {
    developRow<false>(in, o, w, m, roll);
}

} // namespace

Image RawDecoder::develop(std::optional<cv::Size> size) {
    // Noise is reduced on the camera-balanced development, before white
    // balance and exposure, so that moving those sliders is one pass of a
    // 3 x 3 matrix over the kept result.
    // The first development also looks the lens up.
    if (!lensLookedUp_ && !developBase()) return {};
    const bool lens = lensCorrectionEnabled && lens_ != nullptr;
    Image source;
    bool inPlace = false;
    if (size) {
        source = preparedSmall(lens, luminanceNoiseReductionAmount, colorNoiseReductionAmount, *size);
        inPlace = source.isUnique();
    } else {
        source = prepared(lens, luminanceNoiseReductionAmount, colorNoiseReductionAmount);
        if (!keepDevelopment) {
            // A one-shot development hands its buffers over: the white
            // balance and exposure are applied in place, nothing stays behind.
            prepared_ = Image();
            base_ = Image();
            inPlace = source.isUnique();
        }
    }
    if (source.empty()) return {};

    const double stops = (std::isfinite(exposure) ? std::clamp(exposure, -10.0, 10.0) : 0.0) + baselineExposure_;
    const double gain = std::exp2(stops);
    cv::Matx33d m = cv::Matx33d::eye();
    if (std::abs(neutralTemperature - asShotTemperature_) > 1e-6 || std::abs(neutralTint - asShotTint_) > 1e-6)
        m = color::rebalanceMatrix(color::chromaticityOf(asShotTemperature_, asShotTint_),
                                   color::chromaticityOf(neutralTemperature, neutralTint));
    const cv::Matx33f mf = cv::Matx33f(m * gain);

    // Standard range: what the sensor recorded above white after a positive
    // exposure is rolled off into the top of the range (hue kept) instead of
    // being cut. Extended range keeps it above 1.
    double rowSum = 1.0;
    for (int r = 0; r < 3; ++r) rowSum = std::max(rowSum, m(r, 0) + m(r, 1) + m(r, 2));
    const float brightest = float(gain * rowSum);
    const bool rollOff = extendedDynamicRangeAmount < 0.5 && brightest > 1.0f;
    constexpr float knee = 0.8f;
    const float span = brightest - knee;
    const RollOff roll{knee, span, span / (1.0f - knee)};

    Image out = inPlace ? source : Image(source.width(), source.height());
    parallelForRange(0, source.height(), [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            if (rollOff) developRowRolling(source.row(r), out.row(r), source.width(), mf, roll);
            else developRowPlain(source.row(r), out.row(r), source.width(), mf, roll);
        }
    });
    return out;
}

namespace {

// One row of RGBA pixels into the noise reduction's planes: luma and the two
// colour differences of the square-root encoding (signs kept).
KESTO_WIDE_LOOPS void toRootPlanes(const float* p, float* py, float* pb, float* pr, int w) {
    auto enc = [](float v) { return v >= 0 ? std::sqrt(v) : -std::sqrt(-v); };
    for (int x = 0; x < w; ++x, p += 4) {
        const float er = enc(p[0]), eg = enc(p[1]), eb = enc(p[2]);
        const float ey = 0.2126f * er + 0.7152f * eg + 0.0722f * eb;
        py[x] = ey;
        pb[x] = eb - ey;
        pr[x] = er - ey;
    }
}

// And back into the row's colours (alpha left as it is).
KESTO_WIDE_LOOPS void fromRootPlanes(const float* py, const float* pb, const float* pr, float* p, int w) {
    auto dec = [](float e) { return e >= 0 ? e * e : -e * e; };
    for (int x = 0; x < w; ++x, p += 4) {
        const float er = py[x] + pr[x], eb = py[x] + pb[x];
        const float eg = (py[x] - 0.2126f * er - 0.0722f * eb) / 0.7152f;
        p[0] = dec(er);
        p[1] = dec(eg);
        p[2] = dec(eb);
    }
}

} // namespace

// Noise reduction in a square-root encoding, where sensor noise is roughly
// even from shadows to highlights: an edge-aware filter on luma for the
// luminance amount, a blur of the two colour differences for the colour
// amount. Radii follow the working scale, since downsampling has already
// averaged part of the noise away.
//
// The filters reach only a few rows, so the image is worked through in
// strips on the shared loop, each with planes of its own that stay in the
// cache, instead of full-size planes (three or four of them, a hundred
// megabytes each at 24 megapixels). A strip reads the rows next to it from a
// copy taken before any strip writes, so the result is the same as with
// whole planes.
void RawDecoder::reduceNoise(Image& image, float luma, float chroma, float scale) const {
    if (luma < 0.01f && chroma < 0.01f) return;
    const int w = image.width(), h = image.height();
    scale = std::clamp(scale, 0.05f, 1.0f);
    const bool smoothChroma = chroma >= 0.01f, smoothLuma = luma >= 0.01f;
    const double sigma = std::max(0.5, 6.0 * chroma * scale);
    const double sigmaSpace = std::max(0.8, 2.5 * luma * scale);
    // Rows a filter reaches on each side: OpenCV's float Gaussian spans four
    // sigmas, the edge-preserving smoothing one and a half.
    int reach = 1;
    if (smoothChroma) reach = std::max(reach, int(std::ceil(4 * sigma)) + 1);
    if (smoothLuma) reach = std::max(reach, int(std::ceil(1.5 * sigmaSpace)) + 1);
    const int stripRows = std::max(96, 2 * reach);
    const int strips = (h + stripRows - 1) / stripRows;
    auto coreOf = [&](int s) { return cv::Range(s * stripRows, std::min(h, (s + 1) * stripRows)); };

    // The first and last rows of every strip as they are now: the rows the
    // neighbouring strips read.
    const int edgeRows = std::min(reach, stripRows);
    cv::Mat edges(strips * 2 * edgeRows, w, CV_32FC4);
    parallelForRange(0, strips, [&](int from, int to) {
        for (int s = from; s < to; ++s) {
            const cv::Range core = coreOf(s);
            const int n = std::min(edgeRows, core.size());
            image.mat().rowRange(core.start, core.start + n).copyTo(edges.rowRange(2 * s * edgeRows, 2 * s * edgeRows + n));
            image.mat().rowRange(core.end - n, core.end).copyTo(edges.rowRange((2 * s + 1) * edgeRows, (2 * s + 1) * edgeRows + n));
        }
    }, 1);

    parallelForRange(0, strips, [&](int from, int to) {
        for (int s = from; s < to; ++s) {
            const cv::Range core = coreOf(s);
            // The rows this strip works on: its own, and up to `reach` rows of
            // each neighbour, which must be whole strips' edge rows.
            const int above = s > 0 ? std::min(reach, coreOf(s - 1).size()) : 0;
            const int below = s + 1 < strips ? std::min(reach, coreOf(s + 1).size()) : 0;
            const int rows = above + core.size() + below;
            auto sourceRow = [&](int i) -> const float* {
                if (i < above) { // the last rows of the strip above
                    const int n = std::min(edgeRows, coreOf(s - 1).size());
                    return edges.ptr<float>((2 * (s - 1) + 1) * edgeRows + n - above + i);
                }
                i -= above;
                if (i < core.size()) return image.row(core.start + i);
                i -= core.size(); // the first rows of the strip below
                return edges.ptr<float>(2 * (s + 1) * edgeRows + i);
            };
            cv::Mat y(rows, w, CV_32F), cb(rows, w, CV_32F), cr(rows, w, CV_32F);
            for (int i = 0; i < rows; ++i)
                toRootPlanes(sourceRow(i), y.ptr<float>(i), cb.ptr<float>(i), cr.ptr<float>(i), w);
            // Only the strip's own rows are smoothed and written back; the
            // filters read the rows around them (a blur of a part of a
            // matrix reads the rows beyond the part, repeating only the
            // matrix's own edges).
            const cv::Range own(above, above + core.size());
            cv::Mat ownY = y.rowRange(own), ownB = cb.rowRange(own), ownR = cr.rowRange(own);
            if (smoothChroma) {
                cv::Mat blurredB, blurredR;
                cv::GaussianBlur(ownB, blurredB, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
                cv::GaussianBlur(ownR, blurredR, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
                ownB = blurredB;
                ownR = blurredR;
            }
            if (smoothLuma) {
                cv::Mat smooth;
                bilateralSmoothRows(y, above, core.size(), smooth, 0.01 + 0.05 * luma, sigmaSpace);
                cv::addWeighted(ownY, 1.0 - luma, smooth, luma, 0.0, ownY);
            }
            for (int i = 0; i < core.size(); ++i)
                fromRootPlanes(ownY.ptr<float>(i), ownB.ptr<float>(i), ownR.ptr<float>(i), image.row(core.start + i), w);
        }
    }, 1);
}

} // namespace kesto::codecs
