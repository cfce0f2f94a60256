#include "KestoCore/platform/metadata/AuxiliaryImages.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/platform/codecs/JpegErrors.h"
#include "KestoCore/platform/codecs/JpegScanlines.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"

#include <libheif/heif.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace kesto::metadata {

namespace {

constexpr uint64_t maxJpegBytes = 512ull << 20;
constexpr size_t maxExtendedXmp = 64u << 20;
constexpr int maxAuxSide = 16384;
// A full-size map of a 50-megapixel photo; decoding one takes about 9 bytes a
// pixel (stored, floats, turned upright), so no map costs more than ~450 MB.
constexpr int64_t maxAuxPixels = 50'000'000;

// ---------------------------------------------------------------- bytes

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

struct Reader {
    const uint8_t* data;
    size_t size;
    bool little;
    bool has(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    uint16_t u16(size_t o) const {
        return little ? uint16_t(data[o] | data[o + 1] << 8) : be16(data + o);
    }
    uint32_t u32(size_t o) const {
        return little ? uint32_t(data[o]) | uint32_t(data[o + 1]) << 8 | uint32_t(data[o + 2]) << 16 |
                            uint32_t(data[o + 3]) << 24
                      : be32(data + o);
    }
};

// ---------------------------------------------------------------- JPEG

struct Segment {
    uint8_t marker;
    size_t offset; // of the payload within the file
    size_t length; // payload length
};

std::vector<Segment> jpegSegments(const std::string& bytes, size_t start = 0) {
    std::vector<Segment> out;
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    if (n < start + 4 || d[start] != 0xFF || d[start + 1] != 0xD8) return out;
    size_t i = start + 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) break;
        uint8_t marker = d[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        const size_t length = be16(d + i + 2);
        if (length < 2 || i + 2 + length > n) break;
        out.push_back({marker, i + 4, length - 2});
        i += 2 + length;
    }
    return out;
}

bool startsWith(const std::string& bytes, const Segment& s, const char* prefix, size_t prefixLength) {
    return s.length >= prefixLength && std::memcmp(bytes.data() + s.offset, prefix, prefixLength) == 0;
}

const char xmpSignature[] = "http://ns.adobe.com/xap/1.0/";       // + NUL
const char extendedSignature[] = "http://ns.adobe.com/xmp/extension/"; // + NUL

JpegXmp readXmpFromSegments(const std::string& bytes, const std::vector<Segment>& segments) {
    JpegXmp out;
    struct Part {
        std::string guid;
        uint32_t total, offset;
        size_t at, length;
    };
    std::vector<Part> parts;
    for (const Segment& s : segments) {
        if (s.marker != 0xE1) continue;
        if (out.standard.empty() && startsWith(bytes, s, xmpSignature, sizeof xmpSignature)) {
            out.standard.assign(bytes, s.offset + sizeof xmpSignature, s.length - sizeof xmpSignature);
        } else if (startsWith(bytes, s, extendedSignature, sizeof extendedSignature) &&
                   s.length >= sizeof extendedSignature + 40) {
            const size_t h = s.offset + sizeof extendedSignature;
            const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
            parts.push_back({bytes.substr(h, 32), be32(d + h + 32), be32(d + h + 36), h + 40,
                             s.length - sizeof extendedSignature - 40});
        }
    }
    if (parts.empty()) return out;
    // The standard packet names the extension it belongs to; other GUIDs
    // (left over from edits) are ignored.
    std::string guid = xmpProperty(out.standard, "xmpNote:HasExtendedXMP").value_or(parts.front().guid);
    uint32_t total = 0;
    for (const Part& p : parts)
        if (p.guid == guid) total = p.total;
    if (total == 0 || total > maxExtendedXmp) return out;
    std::string extended(total, '\0');
    for (const Part& p : parts) {
        if (p.guid != guid || p.total != total || p.offset > total || p.length > total - p.offset) continue;
        std::memcpy(extended.data() + p.offset, bytes.data() + p.at, p.length);
    }
    out.extended = std::move(extended);
    return out;
}

int jpegOrientation(const std::string& bytes, const std::vector<Segment>& segments) {
    for (const Segment& s : segments)
        if (s.marker == 0xE1 && startsWith(bytes, s, "Exif\0\0", 6))
            return codecs::exifOrientation(reinterpret_cast<const uint8_t*>(bytes.data()) + s.offset, s.length);
    return 1;
}

// Plain C-style body: nothing with a destructor lives across setjmp. Fills
// `out` (CV_8UC3 or CV_8UC1, allocated before the scanlines are read).
bool decompressJpeg(const std::string& bytes, bool colour, cv::Mat* out) {
    jpeg_decompress_struct info;
    codecs::JpegErrors errors;
    info.err = errors.manager();
    // Data that run out would be made up in grey, row after row: a map cut
    // short (or a few bytes that claim a huge one) is no map.
    errors.base.emit_message = [](j_common_ptr common, int level) {
        const int code = common->err->msg_code;
        if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
            std::longjmp(reinterpret_cast<codecs::JpegErrors*>(common->err)->jump, 1);
    };
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width > unsigned(maxAuxSide) ||
        info.image_height > unsigned(maxAuxSide) ||
        int64_t(info.image_width) * int64_t(info.image_height) > maxAuxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    return codecs::readAllScanlines(&info, colour ? CV_8UC3 : CV_8UC1, out);
}

// Grey pixels decoded from embedded PNG or JPEG bytes, scaled to 0...1.
std::optional<cv::Mat> decodeGrey(const std::string& bytes) {
    if (bytes.size() < 8) return std::nullopt;
    cv::Mat values;
    if (std::memcmp(bytes.data(), "\x89PNG", 4) == 0) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
        if (image.width > unsigned(maxAuxSide) || image.height > unsigned(maxAuxSide) ||
            int64_t(image.width) * int64_t(image.height) > maxAuxPixels) {
            png_image_free(&image);
            return std::nullopt;
        }
        const bool deep = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
        image.format = deep ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_GRAY;
        cv::Mat grey(int(image.height), int(image.width), deep ? CV_16U : CV_8U);
        // Grey without colour management: the map's stored numbers are data.
        if (!png_image_finish_read(&image, nullptr, grey.data, 0, nullptr)) {
            png_image_free(&image);
            return std::nullopt;
        }
        grey.convertTo(values, CV_32F, deep ? 1.0 / 65535 : 1.0 / 255);
        return values;
    }
    if (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8) {
        cv::Mat grey;
        if (!decompressJpeg(bytes, false, &grey)) return std::nullopt;
        grey.convertTo(values, CV_32F, 1.0 / 255);
        return values;
    }
    return std::nullopt;
}

// Whether an embedded JPEG holds a grey picture (one component, or three
// that are nearly equal).
bool isGreyPicture(const std::string& bytes) {
    cv::Mat rgb;
    if (!decompressJpeg(bytes, true, &rgb)) return false;
    std::vector<cv::Mat> planes;
    cv::split(rgb, planes);
    return cv::norm(planes[0], planes[1], cv::NORM_INF) <= 2 && cv::norm(planes[1], planes[2], cv::NORM_INF) <= 2;
}

std::optional<double> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        size_t used = 0;
        const double v = std::stod(*text, &used);
        if (used == 0 || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// MPF: the secondary images' byte ranges and type codes.
struct MpEntry {
    uint32_t attribute;
    size_t offset, size;
};

std::vector<MpEntry> mpfEntries(const std::string& bytes, const std::vector<Segment>& segments) {
    std::vector<MpEntry> out;
    for (const Segment& s : segments) {
        if (s.marker != 0xE2 || !startsWith(bytes, s, "MPF\0", 4) || s.length < 16) continue;
        const size_t base = s.offset + 4; // offsets count from the TIFF header
        Reader r{reinterpret_cast<const uint8_t*>(bytes.data()) + base, s.length - 4, false};
        if (r.data[0] == 'I' && r.data[1] == 'I') r.little = true;
        else if (!(r.data[0] == 'M' && r.data[1] == 'M')) return out;
        const size_t ifd = r.u32(4);
        if (!r.has(ifd, 2)) return out;
        const int count = r.u16(ifd);
        for (int i = 0; i < count; ++i) {
            const size_t e = ifd + 2 + size_t(i) * 12;
            if (!r.has(e, 12)) return out;
            if (r.u16(e) != 0xB002) continue;
            const size_t length = r.u32(e + 4), at = r.u32(e + 8);
            if (!r.has(at, length)) return out;
            for (size_t k = 0; k + 16 <= length && out.size() < 64; k += 16) {
                const uint32_t attribute = r.u32(at + k);
                const size_t size = r.u32(at + k + 4);
                const size_t offset = r.u32(at + k + 8);
                out.push_back({attribute, offset == 0 ? 0 : base + offset, size});
            }
        }
        break;
    }
    return out;
}

bool mentionsGainMap(const std::string& text) {
    return text.find("hdrgm") != std::string::npos || text.find("HDRGainMap") != std::string::npos ||
           text.find("GainMap") != std::string::npos || text.find("urn:iso:std:iso:ts:21496") != std::string::npos;
}

// ---------------------------------------------------------------- HEIF

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleDeleter>;
using ImagePtr = std::unique_ptr<heif_image, ImageDeleter>;

struct Heif {
    ContextPtr context;
    HandlePtr primary;
};

// A context whose size limit is set, with the file read by `read`, and its
// primary picture.
template <typename Read> std::optional<Heif> openHeifWith(Read read) {
    Heif heif{ContextPtr(heif_context_alloc()), nullptr};
    if (!heif.context) return std::nullopt;
    heif_context_set_maximum_image_size_limit(heif.context.get(), codecs::maxDecodedSide);
    if (read(heif.context.get()).code != heif_error_Ok) return std::nullopt;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(heif.context.get(), &primary).code != heif_error_Ok || !primary)
        return std::nullopt;
    heif.primary.reset(primary);
    return heif;
}

std::optional<Heif> openHeif(const std::filesystem::path& file) {
    if (!codecs::isRegularFile(file)) return std::nullopt;
    return openHeifWith([&](heif_context* context) { return heif_context_read_from_file(context, file.c_str(), nullptr); });
}

// The bytes stay the caller's and must outlive the context.
std::optional<Heif> openHeif(std::span<const uint8_t> bytes) {
    return openHeifWith([&](heif_context* context) {
        return heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
    });
}

std::string metadataBlock(heif_image_handle* handle, const char* type, const char* contentType) {
    heif_item_id ids[16];
    const int n = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids, 16);
    for (int i = 0; i < n; ++i) {
        if (contentType) {
            const char* ct = heif_image_handle_get_metadata_content_type(handle, ids[i]);
            if (!ct || std::strcmp(ct, contentType) != 0) continue;
        }
        const size_t size = heif_image_handle_get_metadata_size(handle, ids[i]);
        if (size == 0 || size > (64u << 20)) continue;
        std::string data(size, '\0');
        if (heif_image_handle_get_metadata(handle, ids[i], data.data()).code != heif_error_Ok) continue;
        return data;
    }
    return {};
}

std::string exifOf(heif_image_handle* handle) {
    std::string block = metadataBlock(handle, "Exif", nullptr);
    if (block.size() < 4) return {};
    const size_t skip = be32(reinterpret_cast<const uint8_t*>(block.data()));
    if (skip > block.size() - 4) return {};
    return block.substr(4 + skip);
}

// The EXIF turn to apply to an auxiliary picture so that it lies like the
// upright photo. libheif turns the primary by the container's rotation; the
// EXIF orientation of such files describes the same turn. An auxiliary
// picture with a rotation of its own has been turned by libheif already.
int auxOrientation(heif_image_handle* primary, heif_image_handle* aux) {
    const std::string exif = exifOf(primary);
    int o = exif.empty() ? 1 : codecs::exifOrientation(reinterpret_cast<const uint8_t*>(exif.data()), exif.size());
    const bool primaryTurned = heif_image_handle_get_width(primary) != heif_image_handle_get_ispe_width(primary);
    if (o >= 5 && !primaryTurned) o = 1;
    const int aw = heif_image_handle_get_ispe_width(aux);
    if (aw > 0 && heif_image_handle_get_width(aux) != aw) o = 1;
    return o;
}

// One auxiliary picture decoded to grey floats 0...1.
std::optional<cv::Mat> decodeAux(heif_image_handle* aux) {
    const int w = heif_image_handle_get_width(aux), h = heif_image_handle_get_height(aux);
    if (w <= 0 || h <= 0 || w > maxAuxSide || h > maxAuxSide || int64_t(w) * int64_t(h) > maxAuxPixels)
        return std::nullopt;
    heif_image* raw = nullptr;
    if (heif_decode_image(aux, &raw, heif_colorspace_monochrome, heif_chroma_monochrome, nullptr).code !=
            heif_error_Ok ||
        !raw) {
        if (raw) heif_image_release(raw);
        raw = nullptr;
        // Colour-coded maps (some gain maps are stored as YCbCr) go through RGB.
        if (heif_decode_image(aux, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
                heif_error_Ok ||
            !raw) {
            if (raw) heif_image_release(raw);
            return std::nullopt;
        }
        ImagePtr picture(raw);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
        const int pw = heif_image_get_width(picture.get(), heif_channel_interleaved);
        const int ph = heif_image_get_height(picture.get(), heif_channel_interleaved);
        if (!plane || pw <= 0 || ph <= 0) return std::nullopt;
        cv::Mat rgb(ph, pw, CV_8UC3, const_cast<uint8_t*>(plane), size_t(stride));
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        cv::Mat values;
        grey.convertTo(values, CV_32F, 1.0 / 255);
        return values;
    }
    ImagePtr picture(raw);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(picture.get(), heif_channel_Y, &stride);
    const int pw = heif_image_get_width(picture.get(), heif_channel_Y);
    const int ph = heif_image_get_height(picture.get(), heif_channel_Y);
    const int bits = heif_image_get_bits_per_pixel_range(picture.get(), heif_channel_Y);
    if (!plane || pw <= 0 || ph <= 0) return std::nullopt;
    cv::Mat values;
    if (bits > 8) {
        cv::Mat samples(ph, pw, CV_16U, const_cast<uint8_t*>(plane), size_t(stride));
        samples.convertTo(values, CV_32F, 1.0 / ((1 << bits) - 1));
    } else {
        cv::Mat samples(ph, pw, CV_8U, const_cast<uint8_t*>(plane), size_t(stride));
        samples.convertTo(values, CV_32F, 1.0 / 255);
    }
    return values;
}

bool isGainMapType(const char* type) {
    return type && (std::strstr(type, "hdrgainmap") || std::strstr(type, "gainmap"));
}

} // namespace

// ---------------------------------------------------------------- public

std::optional<std::string> xmpProperty(const std::string& packet, const std::string& name) {
    // Attribute form: name="value" (or single quotes).
    for (size_t at = packet.find(name); at != std::string::npos; at = packet.find(name, at + 1)) {
        // A name at the very start of the packet stands after nothing, as after a space.
        const char before = at == 0 ? ' ' : packet[at - 1];
        const bool boundary = std::isspace(static_cast<unsigned char>(before)) || before == '<' || before == '/';
        size_t i = at + name.size();
        if (!boundary) continue;
        while (i < packet.size() && std::isspace(static_cast<unsigned char>(packet[i]))) ++i;
        if (i < packet.size() && packet[i] == '=' && before != '<' && before != '/') {
            ++i;
            while (i < packet.size() && std::isspace(static_cast<unsigned char>(packet[i]))) ++i;
            if (i >= packet.size() || (packet[i] != '"' && packet[i] != '\'')) continue;
            const char quote = packet[i];
            const size_t end = packet.find(quote, i + 1);
            if (end == std::string::npos) return std::nullopt;
            return packet.substr(i + 1, end - i - 1);
        }
        if (before == '<' && i < packet.size() && packet[i] == '>') {
            const size_t end = packet.find("</" + name, i + 1);
            if (end == std::string::npos) return std::nullopt;
            return packet.substr(i + 1, end - i - 1);
        }
    }
    return std::nullopt;
}

std::optional<std::string> decodeBase64(const std::string& text) {
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = int8_t(i);
        t['-'] = 62; // the URL-safe alphabet too
        t['_'] = 63;
        return t;
    }();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        accumulator = (accumulator << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

JpegXmp readJpegXmp(const std::string& bytes) { return readXmpFromSegments(bytes, jpegSegments(bytes)); }

std::optional<DepthPicture> readJpegDepth(const std::filesystem::path& file) {
    const auto bytes = readFile(file, maxJpegBytes);
    if (!bytes) return std::nullopt;
    const auto segments = jpegSegments(*bytes);
    if (segments.empty()) return std::nullopt;
    const int orientation = jpegOrientation(*bytes, segments);
    const JpegXmp xmp = readXmpFromSegments(*bytes, segments);
    auto upright = [&](DepthPicture p) {
        p.values = codecs::applyOrientation(p.values, orientation);
        return p;
    };

    // 1. Lens-blur photos: GDepth in the XMP (its data usually in the
    //    extended packet).
    std::optional<std::string> data = xmpProperty(xmp.extended, "GDepth:Data");
    if (!data) data = xmpProperty(xmp.standard, "GDepth:Data");
    if (data) {
        auto describe = [&](const char* key) {
            auto v = xmpProperty(xmp.standard, key);
            return v ? v : xmpProperty(xmp.extended, key);
        };
        if (auto decoded = decodeBase64(*data))
            if (auto values = decodeGrey(*decoded)) {
                DepthPicture p;
                p.values = *values;
                const std::string format = describe("GDepth:Format").value_or("RangeInverse");
                p.encoding = format == "RangeLinear" ? DepthEncoding::depthLinear : DepthEncoding::depthInverse;
                p.nearValue = number(describe("GDepth:Near")).value_or(0);
                p.farValue = number(describe("GDepth:Far")).value_or(0);
                return upright(p);
            }
    }

    // 2. A container directory whose items follow the primary picture.
    if (xmp.standard.find("Container:Directory") != std::string::npos) {
        struct Item {
            std::string semantic;
            size_t length = 0;
        };
        std::vector<Item> items;
        const std::string& s = xmp.standard;
        for (size_t at = s.find("Item:Semantic"); at != std::string::npos; at = s.find("Item:Semantic", at + 1)) {
            // The attributes of one item sit between the enclosing tags.
            const size_t open = s.rfind('<', at), close = s.find('>', at);
            if (open == std::string::npos || close == std::string::npos) break;
            const std::string element = s.substr(open, close - open + 1);
            Item item;
            item.semantic = xmpProperty(element, "Item:Semantic").value_or("");
            // No item is longer than the file: larger lengths (2^63, 1e300)
            // would wrap the sum of lengths below round to a small tail.
            item.length = size_t(std::clamp(number(xmpProperty(element, "Item:Length")).value_or(0), 0.0,
                                            double(bytes->size())));
            items.push_back(item);
        }
        size_t tail = 0;
        for (size_t i = 1; i < items.size(); ++i) tail += items[i].length;
        if (tail > 0 && tail < bytes->size()) {
            size_t at = bytes->size() - tail;
            for (size_t i = 1; i < items.size(); ++i) {
                if (items[i].semantic == "Depth")
                    if (auto values = decodeGrey(bytes->substr(at, items[i].length))) {
                        DepthPicture p;
                        p.values = *values;
                        p.encoding = DepthEncoding::depthInverse;
                        return upright(p);
                    }
                at += items[i].length;
            }
        }
    }

    // 3. Multi-picture files: a grey secondary picture that is neither a
    //    preview nor a gain map.
    if (mentionsGainMap(xmp.standard)) return std::nullopt;
    const auto entries = mpfEntries(*bytes, segments);
    for (size_t i = 1; i < entries.size(); ++i) {
        const MpEntry& e = entries[i];
        const uint32_t type = e.attribute & 0x00FFFFFF;
        if ((type & 0xFF0000) == 0x010000) continue; // large thumbnails
        if (e.offset == 0 || e.offset > bytes->size() || e.size > bytes->size() - e.offset) continue;
        const std::string picture = bytes->substr(e.offset, e.size);
        const auto inner = jpegSegments(picture);
        bool gainMap = false;
        for (const Segment& s : inner)
            if ((s.marker == 0xE1 || s.marker == 0xE2) && mentionsGainMap(picture.substr(s.offset, s.length)))
                gainMap = true;
        if (gainMap || !isGreyPicture(picture)) continue;
        if (auto values = decodeGrey(picture)) {
            DepthPicture p;
            p.values = *values;
            p.encoding = DepthEncoding::disparity;
            return upright(p);
        }
    }
    return std::nullopt;
}

namespace {

std::optional<DepthPicture> depthOf(const std::optional<Heif>& heif) {
    if (!heif || !heif_image_handle_has_depth_image(heif->primary.get())) return std::nullopt;
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_depth_image_IDs(heif->primary.get(), &id, 1) != 1) return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_image_handle_get_depth_image_handle(heif->primary.get(), id, &raw).code != heif_error_Ok || !raw)
        return std::nullopt;
    HandlePtr depth(raw);
    auto values = decodeAux(depth.get());
    if (!values) return std::nullopt;
    DepthPicture p;
    p.values = codecs::applyOrientation(*values, auxOrientation(heif->primary.get(), depth.get()));
    const heif_depth_representation_info* info = nullptr;
    if (heif_image_handle_get_depth_image_representation_info(heif->primary.get(), id, &info) && info) {
        // libheif stores the file's number as it stands, which may be none of
        // the enumeration's values (and reading it as the enumeration would
        // then be undefined): it is read as the number it is.
        using Kind = std::underlying_type_t<heif_depth_representation_type>;
        Kind kind;
        std::memcpy(&kind, &info->depth_representation_type, sizeof kind);
        if (kind == Kind(heif_depth_representation_type_uniform_Z)) {
            p.encoding = DepthEncoding::depthLinear;
            if (info->has_z_near && info->has_z_far) {
                p.nearValue = info->z_near;
                p.farValue = info->z_far;
            }
        } else {
            p.encoding = DepthEncoding::disparity; // disparity and inverse Z grow nearer
        }
        heif_depth_representation_info_free(info);
    }
    return p;
}

// The first auxiliary image of the primary picture whose type is a gain map,
// with that type; none when the picture has no such image.
HandlePtr findGainMapAux(heif_image_handle* primary, std::string* type) {
    const int flags = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
    heif_item_id ids[16];
    const int n = heif_image_handle_get_list_of_auxiliary_image_IDs(primary, flags, ids, 16);
    for (int i = 0; i < n; ++i) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_auxiliary_image_handle(primary, ids[i], &raw).code != heif_error_Ok || !raw)
            continue;
        HandlePtr aux(raw);
        const char* auxType = nullptr;
        if (heif_image_handle_get_auxiliary_type(aux.get(), &auxType).code != heif_error_Ok) continue;
        const bool gain = isGainMapType(auxType);
        if (gain && type) *type = auxType;
        heif_image_handle_free_auxiliary_types(aux.get(), &auxType);
        if (gain) return aux;
    }
    return nullptr;
}

std::optional<cv::Mat> gainMapOf(const std::optional<Heif>& heif, std::string* type) {
    if (!heif) return std::nullopt;
    HandlePtr aux = findGainMapAux(heif->primary.get(), type);
    if (!aux) return std::nullopt;
    auto values = decodeAux(aux.get());
    if (!values) return std::nullopt;
    return codecs::applyOrientation(*values, auxOrientation(heif->primary.get(), aux.get()));
}

bool hasTmapBrand(std::span<const uint8_t> head) {
    return !head.empty() && heif_has_compatible_brand(head.data(), int(std::min<size_t>(head.size(), 4096)), "tmap") == 1;
}

// `head` gives the file's first bytes, asked for only when no gain map is listed.
template <typename Head> std::optional<HeifColorFacts> colorFactsOf(const std::optional<Heif>& heif, Head head) {
    if (!heif) return std::nullopt;
    HeifColorFacts facts;
    facts.hasGainMap = findGainMapAux(heif->primary.get(), nullptr) != nullptr;
    // The ISO 21496-1 gain map is a derived 'tmap' item that this libheif
    // does not list; its brand announces it.
    if (!facts.hasGainMap) facts.hasGainMap = hasTmapBrand(head());
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(heif->primary.get(), &nclx).code == heif_error_Ok && nclx)
        facts.nclxTransfer = int(nclx->transfer_characteristics);
    // Freed on an error too: libheif may hand one back with it.
    heif_nclx_color_profile_free(nclx);
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(heif->primary.get());
    if (iccSize > 0 && iccSize < (16u << 20)) {
        std::vector<uint8_t> icc(iccSize);
        if (heif_image_handle_get_raw_color_profile(heif->primary.get(), icc.data()).code == heif_error_Ok)
            facts.iccCicpTransfer = iccCicpTransfer(icc.data(), icc.size());
    }
    return facts;
}

std::string exifOf(const std::optional<Heif>& heif) { return heif ? exifOf(heif->primary.get()) : std::string(); }

std::string xmpOf(const std::optional<Heif>& heif) {
    return heif ? metadataBlock(heif->primary.get(), "mime", "application/rdf+xml") : std::string();
}

} // namespace

std::optional<DepthPicture> readHeifDepth(const std::filesystem::path& file) { return depthOf(openHeif(file)); }
std::optional<DepthPicture> readHeifDepth(std::span<const uint8_t> file) { return depthOf(openHeif(file)); }

std::optional<cv::Mat> readHeifGainMap(const std::filesystem::path& file, std::string* type) {
    return gainMapOf(openHeif(file), type);
}
std::optional<cv::Mat> readHeifGainMap(std::span<const uint8_t> file, std::string* type) {
    return gainMapOf(openHeif(file), type);
}

std::optional<HeifColorFacts> readHeifColorFacts(const std::filesystem::path& file) {
    return colorFactsOf(openHeif(file), [&] {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> head(4096);
        in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        head.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
        return head;
    });
}
std::optional<HeifColorFacts> readHeifColorFacts(std::span<const uint8_t> file) {
    return colorFactsOf(openHeif(file), [&] { return file; });
}

std::string readHeifExif(const std::filesystem::path& file) { return exifOf(openHeif(file)); }
std::string readHeifExif(std::span<const uint8_t> file) { return exifOf(openHeif(file)); }

std::string readHeifXmp(const std::filesystem::path& file) { return xmpOf(openHeif(file)); }
std::string readHeifXmp(std::span<const uint8_t> file) { return xmpOf(openHeif(file)); }

bool jpegHasGainMap(const std::filesystem::path& file) {
    const auto bytes = readFile(file, maxJpegBytes);
    if (!bytes) return false;
    const auto segments = jpegSegments(*bytes);
    const auto entries = mpfEntries(*bytes, segments);
    if (entries.size() < 2) return false;
    for (const Segment& s : segments)
        if ((s.marker == 0xE1 || s.marker == 0xE2) && mentionsGainMap(bytes->substr(s.offset, s.length))) return true;
    for (size_t i = 1; i < entries.size(); ++i) {
        const MpEntry& e = entries[i];
        if (e.offset == 0 || e.offset > bytes->size() || e.size > bytes->size() - e.offset) continue;
        const std::string picture = bytes->substr(e.offset, std::min<size_t>(e.size, 1u << 16));
        for (const Segment& s : jpegSegments(picture))
            if ((s.marker == 0xE1 || s.marker == 0xE2) && mentionsGainMap(picture.substr(s.offset, s.length)))
                return true;
    }
    return false;
}

std::optional<JpegGainMap> readJpegGainMap(const std::filesystem::path& file) {
    const auto bytes = readFile(file, maxJpegBytes);
    if (!bytes) return std::nullopt;
    const auto segments = jpegSegments(*bytes);
    const auto entries = mpfEntries(*bytes, segments);
    const int orientation = jpegOrientation(*bytes, segments);
    for (size_t i = 1; i < entries.size(); ++i) {
        const MpEntry& e = entries[i];
        if (e.offset == 0 || e.offset > bytes->size() || e.size > bytes->size() - e.offset) continue;
        const std::string picture = bytes->substr(e.offset, e.size);
        const JpegXmp xmp = readJpegXmp(picture);
        if (xmp.standard.find("hdrgm:GainMapMax") == std::string::npos) continue;
        auto values = decodeGrey(picture);
        if (!values) return std::nullopt;
        JpegGainMap map;
        map.values = codecs::applyOrientation(*values, orientation);
        // Per-channel parameters (rdf:Seq) are not read; their absence
        // leaves the defaults of the format.
        map.minLog2 = number(xmpProperty(xmp.standard, "hdrgm:GainMapMin")).value_or(0);
        map.maxLog2 = number(xmpProperty(xmp.standard, "hdrgm:GainMapMax")).value_or(1);
        map.gamma = number(xmpProperty(xmp.standard, "hdrgm:Gamma")).value_or(1);
        map.offsetSdr = number(xmpProperty(xmp.standard, "hdrgm:OffsetSDR")).value_or(1.0 / 64);
        map.offsetHdr = number(xmpProperty(xmp.standard, "hdrgm:OffsetHDR")).value_or(1.0 / 64);
        if (!(map.gamma > 0)) map.gamma = 1;
        if (xmpProperty(xmp.standard, "hdrgm:BaseRenditionIsHDR").value_or("False") == "True") return std::nullopt;
        return map;
    }
    return std::nullopt;
}

int pngCicpTransfer(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    uint8_t header[8];
    if (!in.read(reinterpret_cast<char*>(header), 8) || std::memcmp(header, "\x89PNG\r\n\x1a\n", 8) != 0) return -1;
    // cICP must come before the image data, so the walk stops at IDAT.
    for (int chunks = 0; chunks < 4096; ++chunks) {
        uint8_t head[8];
        if (!in.read(reinterpret_cast<char*>(head), 8)) return -1;
        const uint32_t length = be32(head);
        if (std::memcmp(head + 4, "cICP", 4) == 0 && length == 4) {
            uint8_t v[4];
            if (!in.read(reinterpret_cast<char*>(v), 4)) return -1;
            return v[1];
        }
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return -1;
        in.seekg(std::streamoff(length) + 4, std::ios::cur);
    }
    return -1;
}

int iccCicpTransfer(const uint8_t* icc, size_t size) {
    if (!icc || size < 132) return -1;
    const uint32_t count = be32(icc + 128);
    for (uint32_t i = 0; i < count && 132 + size_t(i + 1) * 12 <= size; ++i) {
        const uint8_t* e = icc + 132 + size_t(i) * 12;
        if (std::memcmp(e, "cicp", 4) != 0) continue;
        const size_t offset = be32(e + 4), length = be32(e + 8);
        if (length < 12 || offset > size || length > size - offset) return -1;
        return icc[offset + 9];
    }
    return -1;
}

std::optional<double> appleGainMapHeadroom(const uint8_t* exif, size_t size) {
    if (!exif) return std::nullopt;
    static const char signature[] = "Apple iOS";
    const uint8_t* end = exif + size;
    const uint8_t* at = std::search(exif, end, signature, signature + 9);
    if (at == end) return std::nullopt;
    // "Apple iOS\0", version (2 bytes), "MM", then the IFD; offsets count
    // from the start of the maker note.
    Reader r{at, size_t(end - at), false};
    if (!r.has(0, 16) || at[12] != 'M' || at[13] != 'M') return std::nullopt;
    const int count = r.u16(14);
    std::optional<double> tag33, tag48;
    for (int i = 0; i < count; ++i) {
        const size_t e = 16 + size_t(i) * 12;
        if (!r.has(e, 12)) break;
        const uint16_t tag = r.u16(e), type = r.u16(e + 2);
        std::optional<double> value;
        if ((type == 5 || type == 10) && r.has(r.u32(e + 8), 8)) {
            const size_t o = r.u32(e + 8);
            const double num = type == 10 ? double(int32_t(r.u32(o))) : double(r.u32(o));
            const double den = type == 10 ? double(int32_t(r.u32(o + 4))) : double(r.u32(o + 4));
            if (den != 0) value = num / den;
        } else if (type == 11) {
            float f;
            const uint32_t bits = r.u32(e + 8);
            std::memcpy(&f, &bits, 4);
            value = f;
        } else if (type == 9 || type == 4) {
            value = type == 9 ? double(int32_t(r.u32(e + 8))) : double(r.u32(e + 8));
        }
        if (tag == 0x21) tag33 = value;
        if (tag == 0x30) tag48 = value;
    }
    // Older phones write 0x21 alone; 0x30 then counts as 0.
    if (!tag33 || !std::isfinite(*tag33)) return std::nullopt;
    if (!tag48 || !std::isfinite(*tag48)) tag48 = 0.0;
    // Apple's published relation between these two values and the stops of
    // headroom the gain map's 1 stands for.
    double stops;
    if (*tag33 < 1.0)
        stops = *tag48 <= 0.01 ? -20.0 * *tag48 + 1.8 : -0.101 * *tag48 + 1.601;
    else
        stops = *tag48 <= 0.01 ? -70.0 * *tag48 + 3.0 : -0.303 * *tag48 + 2.303;
    return std::pow(2.0, std::clamp(stops, 0.0, 4.0));
}


} // namespace kesto::metadata
