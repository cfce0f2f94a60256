#include "KestoCore/recipe/LookStore.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/Localized.h"

#include <algorithm>
#include <cerrno>
#include <locale>
#include <system_error>

namespace kesto {

namespace fs = std::filesystem;

namespace {

// UTF-8 to code points; a byte that does not start a valid sequence becomes
// U+FFFD, so damaged names still sort somewhere instead of failing.
std::wstring decodeUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        bool valid = length > 0 && i + size_t(length) <= n;
        for (int k = 1; valid && k < length; ++k) {
            if ((s[i + size_t(k)] & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
        }
        if (valid && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (!valid) {
            out.push_back(wchar_t(0xFFFD));
            ++i;
            continue;
        }
        out.push_back(wchar_t(cp));
        i += size_t(length);
    }
    return out;
}

std::locale localeNamed(const std::string& name) {
    for (const std::string& candidate : {name, std::string("C.UTF-8")}) {
        if (candidate.empty()) continue;
        try {
            return std::locale(candidate);
        } catch (const std::runtime_error&) {
        }
    }
    return std::locale::classic();
}

// Folds case with the full Unicode tables of C.UTF-8 (the user's locale may
// be unavailable on the machine) and collates in the user's locale when it
// exists, else by code point.
class NameCollator {
public:
    NameCollator()
        : folding_(localeNamed("C.UTF-8")), collating_(localeNamed(Localization::currentLocale())),
          ctype_(std::use_facet<std::ctype<wchar_t>>(folding_)),
          collate_(std::use_facet<std::collate<wchar_t>>(collating_)) {}

    std::wstring key(const std::string& name) const {
        std::wstring text = decodeUtf8(name);
        ctype_.tolower(text.data(), text.data() + text.size());
        return text;
    }

    bool less(const std::wstring& a, const std::wstring& b) const {
        return collate_.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()) < 0;
    }

private:
    std::locale folding_;
    std::locale collating_;
    const std::ctype<wchar_t>& ctype_;
    const std::collate<wchar_t>& collate_;
};

[[noreturn]] void throwReadError(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    std::errc why = std::errc::io_error;
    if (ec)
        throw fs::filesystem_error("Cannot read the look file", file, ec);
    else if (!fs::exists(status))
        why = std::errc::no_such_file_or_directory;
    else if (fs::is_directory(status))
        why = std::errc::is_a_directory;
    else if (!fs::is_regular_file(status))
        why = std::errc::invalid_argument;
    else if (fs::file_size(file, ec) > LookStore::maxLookFileBytes)
        why = std::errc::file_too_large;
    throw fs::filesystem_error("Cannot read the look file", file, std::make_error_code(why));
}

// Whether JSON text nests arrays and objects deeper than `limit` (brackets
// inside strings do not count): such a file is refused for its depth, which
// the parser alone reports as no JSON at all.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

bool localizedCaseInsensitiveLess(const std::string& a, const std::string& b) {
    NameCollator collator;
    return collator.less(collator.key(a), collator.key(b));
}

LookStore::LookStore(fs::path directory) : directory_(std::move(directory)) {
    std::error_code ignored;
    fs::create_directories(directory_, ignored);
}

fs::path LookStore::location(const Look& look) const { return directory_ / (look.id.string() + ".vxlook"); }

Look LookStore::read(const fs::path& file) {
    const auto bytes = readFile(file, maxLookFileBytes);
    if (!bytes) throwReadError(file);
    const auto json = parseJson(*bytes, maxRecipeJsonDepth);
    if (!json) {
        if (nestsDeeperThan(*bytes, maxRecipeJsonDepth))
            throw LookDecodingError("Invalid look: it is nested too deeply");
        throw LookDecodingError("Invalid look: the file is not valid JSON");
    }
    Look look = decodeLook(*json);
    if (look.format != "vxlook") throw VxError(ErrorCode::notALookFile, "Not a Tarnholm look file");
    look.builtIn = false;
    return look;
}

std::vector<Look> LookStore::load() const {
    std::vector<Look> looks;
    std::error_code ec;
    fs::directory_iterator entries(directory_, ec);
    if (ec) return looks;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".vxlook") continue;
        try {
            looks.push_back(read(path));
        } catch (const std::exception&) {
            // A damaged or foreign file must not hide the user's other looks.
        }
    }

    NameCollator collator;
    std::vector<std::pair<std::wstring, Look>> keyed;
    keyed.reserve(looks.size());
    for (Look& look : looks) keyed.emplace_back(collator.key(look.name), std::move(look));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return collator.less(a.first, b.first); });
    looks.clear();
    for (auto& entry : keyed) looks.push_back(std::move(entry.second));
    return looks;
}

void LookStore::write(const Look& look, const fs::path& file) {
    // Names that are not valid UTF-8 get replacement characters rather than
    // failing the export.
    const std::string bytes = toJson(look).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (!writeFileAtomically(file, bytes))
        throw fs::filesystem_error("Cannot write the look file", file,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
}

void LookStore::save(const Look& look) const {
    Look copy = look;
    copy.builtIn = false;
    write(copy, location(copy));
}

void LookStore::deleteLook(const Look& look) const {
    std::error_code ignored;
    fs::remove(location(look), ignored);
}

Look LookStore::importLook(const fs::path& file) const {
    Look look = read(file);
    look.id = Uuid::random();
    look.builtIn = false;
    save(look);
    return look;
}

} // namespace kesto
