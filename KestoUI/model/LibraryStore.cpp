/*
 * Turns library entries into JSON and back, and keeps the file that holds them. Paths are bytes,
 * not text, so one UTF-8 scanner underlies the validity test, the readable form and the
 * percent-escaped form of a path. Reading decodes element by element and moves the file aside if
 * anything fails; writing encodes the whole list first, then replaces the file. The two share a
 * pending flag: while a damaged file could not be moved, writes retry the move and fail rather
 * than overwrite it. The store takes no lock itself, so callers on several threads must serialize
 * its calls.
 */
#include "KestoUI/model/LibraryStore.h"

#include "KestoCore/base/Files.h"

#include <QByteArray>

#include <cmath>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

// Accepts a whole number also when it is written as a float: 5.0 gives 5, while 4.5, text and null
// give none.
std::optional<int64_t> wholeNumber(const Json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The finite test comes first because casting NaN or infinity to an integer is undefined.
        // The bound lies below 2^53, where a double still holds each whole number exactly.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15) return int64_t(d);
    }
    return std::nullopt;
}

// The length of the valid UTF-8 sequence that starts at text[i], or 0 (RFC
// 3629: no overlong forms, no surrogates, nothing above U+10FFFF; the JSON
// reader accepts exactly these).
size_t utf8SequenceAt(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by less than A0 would encode a value below U+0800, which fits in two bytes;
        // ED followed by more than 9F would be a surrogate, from U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF, so these limits shut out overlong
        // forms and values past the end of Unicode.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below: a sequence cut off by the end of the text is invalid, not read
    // past.
    if (i + length > text.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

// rawPath: bytes that are not UTF-8, and "%", as %XX; everything else as is.
std::string escapedPath(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() + 8);
    for (size_t i = 0; i < path.size();) {
        const size_t length = utf8SequenceAt(path, i);
        // "%" is valid UTF-8 but is escaped too, as %25, so that a literal "%41" in a name does
        // not come back as "A".
        if (length == 0 || path[i] == '%') {
            const auto byte = static_cast<unsigned char>(path[i]);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
            // Only one byte is consumed, so a valid sequence right after a bad byte is still
            // recognised.
            ++i;
        } else {
            out.append(path.substr(i, length));
            i += length;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescapedPath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2 and fails at i = 0, "%41" has size
        // 3 and passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%E9" this is 14 * 16 + 9 = 233, the byte 0xE9.
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8SequenceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string readablePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const size_t length = utf8SequenceAt(path, i);
        if (length == 0) {
            // The three UTF-8 bytes of U+FFFD. One replaces each bad byte, so the result can be
            // longer than the path, and different paths can share one readable form.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(path.substr(i, length));
            i += length;
        }
    }
    return out;
}

Json toJson(const LibraryEntry& entry) {
    Json json = Json::object();
    if (isValidUtf8(entry.path)) {
        json["path"] = entry.path;
    } else {
        json["path"] = readablePath(entry.path);
        json["rawPath"] = escapedPath(entry.path);
    }
    if (entry.bookmark) {
        // The length is passed explicitly because the bookmark is raw bytes and may contain zeros.
        const QByteArray bytes(entry.bookmark->data(), qsizetype(entry.bookmark->size()));
        json["bookmark"] = bytes.toBase64().toStdString();
    }
    json["rating"] = entry.rating;
    json["flag"] = entry.flag;
    return json;
}

std::optional<LibraryEntry> libraryEntryFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    LibraryEntry entry;
    const auto path = json.find("path");
    if (path == json.end() || !path->is_string()) return std::nullopt;
    entry.path = path->get<std::string>();
    if (const auto raw = json.find("rawPath"); raw != json.end() && !raw->is_null()) {
        if (!raw->is_string()) return std::nullopt;
        auto bytes = unescapedPath(raw->get_ref<const std::string&>());
        if (!bytes) return std::nullopt;
        // Checked only after rawPath has decoded, so a malformed rawPath rejects the entry even if
        // "path" would have won.
        if (readablePath(*bytes) == entry.path) entry.path = std::move(*bytes);
    }
    const auto rating = json.find("rating");
    const auto flag = json.find("flag");
    if (rating == json.end() || flag == json.end()) return std::nullopt;
    const auto r = wholeNumber(*rating), f = wholeNumber(*flag);
    if (!r || !f) return std::nullopt;
    entry.rating = *r;
    entry.flag = *f;
    if (const auto bookmark = json.find("bookmark"); bookmark != json.end() && !bookmark->is_null()) {
        if (!bookmark->is_string()) return std::nullopt;
        const std::string text = bookmark->get<std::string>();
        // With this option a character outside the Base64 alphabet makes the decoding fail; by
        // default Qt would skip it and return altered bytes.
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        entry.bookmark = decoded.decoded.toStdString();
    }
    return entry;
}

// The qualification matters: unqualified, the name would find this member function instead of the
// free one.
fs::path LibraryStore::damagedName() const { return kesto::damagedName(file_); }

std::optional<fs::path> LibraryStore::keepAside() {
    std::error_code ec;
    // The status of the link itself is asked for, so a symbolic link whose target is gone still
    // counts as present.
    if (!fs::exists(fs::symlink_status(file_, ec))) {
        // With no file there is nothing to protect, so writes may go ahead.
        setAsidePending_ = false;
        return std::nullopt;
    }
    const fs::path aside = damagedName();
    fs::rename(file_, aside, ec);
    // Not moved: no write may replace it until it is.
    setAsidePending_ = bool(ec);
    if (ec) return std::nullopt;
    setAside_ = aside;
    return aside;
}

LibraryStore::Contents LibraryStore::read() {
    Contents contents;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file_, ec))) return contents;
    const auto bytes = readFile(file_, maxFileBytes);
    // A file that yields no bytes is handled like one that does not parse: both count as damaged.
    const auto json = bytes ? parseJson(*bytes) : std::nullopt;
    if (!json || !json->is_array()) {
        contents.damaged = true;
    } else {
        for (const Json& element : *json) {
            // A bad element does not end the loop. Of three elements with the second malformed,
            // two are returned, damaged is set and the whole original file is moved aside.
            if (auto entry = libraryEntryFromJson(element))
                contents.entries.push_back(std::move(*entry));
            else
                contents.damaged = true;
        }
    }
    if (contents.damaged) contents.setAside = keepAside();
    return contents;
}

namespace {

// Text as a JSON string, the way the JSON library writes valid UTF-8 (which
// is all this is given): quote, backslash and control characters escaped,
// everything else as it is.
void appendJsonString(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[static_cast<unsigned char>(c) >> 4];
                out += hex[static_cast<unsigned char>(c) & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace

std::string LibraryStore::encode(const std::vector<LibraryEntry>& entries) {
    // Written directly rather than through a document of the JSON library:
    // the file of 100,000 photos is written after every rating key, and
    // building that document cost tens of milliseconds of CPU, which on a
    // busy machine kept a rating from reaching the disk for most of a
    // second. The bytes are the JSON library's (its keys in order).
    std::string out;
    // An estimate per entry plus the two brackets; longer entries just make the string grow.
    out.reserve(entries.size() * 96 + 2);
    out += '[';
    for (const LibraryEntry& entry : entries) {
        // Only "[" has been written before the first entry, so a size above 1 means a comma is
        // due.
        if (out.size() > 1) out += ',';
        out += '{';
        // Keys go out in byte order: bookmark, flag, path, rating, rawPath. Keep toJson in step
        // when a key is added or changed.
        if (entry.bookmark) {
            const QByteArray bytes(entry.bookmark->data(), qsizetype(entry.bookmark->size()));
            out += "\"bookmark\":";
            appendJsonString(out, bytes.toBase64().toStdString());
            out += ',';
        }
        out += "\"flag\":" + std::to_string(entry.flag) + ",\"path\":";
        const bool utf8 = isValidUtf8(entry.path);
        // The temporary string behind the view lives until the end of this full expression, so the
        // call must stay within it.
        appendJsonString(out, utf8 ? std::string_view(entry.path) : std::string_view(readablePath(entry.path)));
        out += ",\"rating\":" + std::to_string(entry.rating);
        if (!utf8) {
            out += ",\"rawPath\":";
            appendJsonString(out, escapedPath(entry.path));
        }
        out += '}';
    }
    out += ']';
    return out;
}

bool LibraryStore::write(const std::vector<LibraryEntry>& entries) {
    std::string bytes;
    try {
        // Encoding finishes before anything on disk is touched, so an exception here leaves the
        // file as it was.
        bytes = encode(entries);
    } catch (const std::exception&) {
        return false;
    }
    // Rather keep a damaged file than write over it.
    if (setAsidePending_) {
        keepAside();
        // The flag is tested, not the return value, because keepAside also returns none when the
        // file has gone, and then writing is allowed.
        if (setAsidePending_) return false;
    }
    return writeFileAtomically(file_, bytes);
}

} // namespace kesto::ui
