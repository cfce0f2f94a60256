#include "KestoCore/image/CubeFile.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Files.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <system_error>

namespace kesto::LUTBuilder {

// ---- .cube files ----------------------------------------------------------------

namespace {

constexpr const char* notUtf8 = "The file is not UTF-8 text";

[[noreturn]] void invalidCube(std::string detail = {}) {
    throw VxError(ErrorCode::invalidCube, "Not a valid 3D .cube LUT", std::move(detail));
}

// Length of the well-formed UTF-8 sequence at s[i] (1...4), or 0 when the
// bytes there are not UTF-8 (overlong forms, surrogates and values above
// U+10FFFF included); `cp` receives the code point.
size_t utf8Sequence(std::string_view s, size_t i, char32_t& cp) {
    const auto byte = [&](size_t k) { return uint8_t(s[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07, min = 0x10000;
    else
        return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const uint8_t bk = byte(i + k);
        if ((bk & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (bk & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool isNewline(char32_t cp) {
    return cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Horizontal white space: tab and the Unicode space separators.
bool isHorizontalSpace(char32_t cp) {
    return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Removes horizontal white space from both ends of a line (valid UTF-8).
std::string_view trimmed(std::string_view line) {
    size_t begin = 0;
    while (begin < line.size()) {
        char32_t cp;
        const size_t len = utf8Sequence(line, begin, cp);
        if (len == 0 || !isHorizontalSpace(cp)) break;
        begin += len;
    }
    size_t end = line.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (uint8_t(line[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        if (utf8Sequence(line, start, cp) == 0 || !isHorizontalSpace(cp)) break;
        end = start;
    }
    return line.substr(begin, end - begin);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size()) return false;
    for (size_t i = 0; i < upperPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != upperPrefix[i]) return false;
    }
    return true;
}

// A whole piece as a decimal integer (optional sign), or none.
std::optional<int64_t> integerValue(std::string_view piece) {
    if (!piece.empty() && piece[0] == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece[0] == '-') return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// A whole piece as a 32-bit float (sign, leading point, exponent, inf and nan
// accepted), or none.
std::optional<float> floatValue(std::string_view piece) {
    if (!piece.empty() && piece[0] == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece[0] == '-') return std::nullopt;
    }
    float value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Walks the text line by line under the format's rules, reporting the last
// size line's value and every data line of exactly three numbers. Throws the
// decoding error for text that is not UTF-8.
template <class OnEntry>
int64_t walkCubeText(std::string_view text, const fs::path& path, OnEntry&& onEntry) {
    size_t pos = 0;
    // A byte-order mark is part of the encoding, not of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    int64_t size = 0;
    while (pos < text.size()) {
        // Find the end of this line.
        size_t end = pos, next = pos;
        for (;;) {
            if (end >= text.size()) {
                next = end;
                break;
            }
            const auto byte = uint8_t(text[end]);
            if (byte < 0x80) { // plain ASCII, nearly every byte of a real LUT
                if (byte >= 0x0A && byte <= 0x0D) {
                    next = end + 1;
                    break;
                }
                ++end;
                continue;
            }
            char32_t cp;
            const size_t len = utf8Sequence(text, end, cp);
            if (len == 0)
                throw fs::filesystem_error(notUtf8, path,
                                           std::make_error_code(std::errc::illegal_byte_sequence));
            if (isNewline(cp)) {
                next = end + len;
                break;
            }
            end += len;
        }
        const std::string_view line = trimmed(text.substr(pos, end - pos));
        pos = next;
        if (line.empty() || line[0] == '#') continue;

        if (startsWithIgnoringCase(line, "LUT_3D_SIZE")) {
            // Pieces split at single spaces only: a tab-separated size is no size.
            std::string_view last;
            size_t start = 0;
            while (start <= line.size()) {
                size_t stop = line.find(' ', start);
                if (stop == std::string_view::npos) stop = line.size();
                if (stop > start) last = line.substr(start, stop - start);
                start = stop + 1;
            }
            size = integerValue(last).value_or(0);
            continue;
        }
        // Keyword lines (TITLE, DOMAIN_MIN, LUT_1D_SIZE, ...). Any non-ASCII
        // first character is taken for a letter too: no number starts with one.
        const auto first = uint8_t(line[0]);
        if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first >= 0x80) continue;

        float values[3];
        int count = 0;
        size_t start = 0;
        while (start < line.size() && count <= 3) {
            size_t stop = line.find_first_of(" \t", start);
            if (stop == std::string_view::npos) stop = line.size();
            if (stop > start) {
                if (const auto v = floatValue(line.substr(start, stop - start))) {
                    if (count < 3) values[count] = *v;
                    ++count;
                }
            }
            start = stop + 1;
        }
        if (count == 3) onEntry(values);
    }
    return size;
}

} // namespace

ColorCube parseCubeText(std::string_view text) {
    // First pass: the size and the entry count only, so nothing is allocated
    // for a file that cannot be a valid cube.
    uint64_t entries = 0;
    bool colours = true;
    const int64_t size = walkCubeText(text, {}, [&](const float* v) {
        ++entries;
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(v[c]) <= maxCubeValue)) colours = false;
    });
    if (size < 2 || size > ColorCube::maxSize) invalidCube();
    const uint64_t expected = uint64_t(size) * uint64_t(size) * uint64_t(size);
    if (entries != expected) invalidCube();
    // Numbers far outside any colour (1e38, infinities, NaN) turn every
    // pixel they touch into garbage and the blends after them into black.
    if (!colours) invalidCube(CubeFailure::notColours);

    auto floats = std::make_shared<std::vector<float>>();
    floats->reserve(expected * 4);
    walkCubeText(text, {}, [&](const float* v) {
        floats->insert(floats->end(), {v[0], v[1], v[2], 1.0f});
    });
    ColorCube cube{int(size), std::move(floats)};
    cube.bentCells = ColorCube::BentCells::of(cube.size, cube.data);
    return cube;
}

ColorCube parseCubeFile(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        throw fs::filesystem_error("Cannot read the file", path,
                                   ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    // A folder, a device or a file too large to be a LUT is not a LUT.
    const auto bytes = readFile(path, maxCubeFileBytes);
    if (!bytes) {
        if (!fs::is_regular_file(status)) invalidCube();
        if (fs::file_size(path, ec) > maxCubeFileBytes) invalidCube(CubeFailure::tooLarge);
        throw fs::filesystem_error("Cannot read the file", path, std::make_error_code(std::errc::io_error));
    }
    try {
        return parseCubeText(*bytes);
    } catch (const fs::filesystem_error& e) {
        // Name the file in the decoding error.
        throw fs::filesystem_error(notUtf8, path, e.code());
    }
}

} // namespace kesto::LUTBuilder
