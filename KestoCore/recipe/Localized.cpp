#include "KestoCore/recipe/Localized.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Json.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace kesto {

namespace {

struct State {
    std::shared_mutex mutex;
    bool loaded = false;
    std::string locale;
    char decimal = '.';
    std::map<std::string, std::string> table;
};

State& state() {
    static State s;
    return s;
}

std::string environmentLocale(const char* category) {
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "C";
}

std::string languageOf(const std::string& locale) {
    std::string language;
    for (char c : locale) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        language += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return language;
}

char decimalFor(const std::string& locale) {
    // Ask the C library first; containers and minimal systems often have no
    // locales installed, so fall back to what each language writes.
    if (locale_t handle = newlocale(LC_NUMERIC_MASK, locale.c_str(), locale_t(0))) {
        const char* radix = nl_langinfo_l(RADIXCHAR, handle);
        char c = (radix && *radix) ? radix[0] : '.';
        freelocale(handle);
        return c;
    }
    static const char* commaLanguages[] = {"af", "az", "be", "bg", "ca", "cs", "da", "de", "el", "es",
                                           "et", "eu", "fi", "fr", "gl", "hr", "hu", "id", "is", "it",
                                           "kk", "lt", "lv", "nb", "nl", "nn", "no", "pl", "pt", "ro",
                                           "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi"};
    const std::string language = languageOf(locale);
    if (locale.find("_CH") != std::string::npos) return '.';
    for (const char* l : commaLanguages)
        if (language == l) return ',';
    return '.';
}

std::map<std::string, std::string> loadTable(const std::string& language) {
    std::map<std::string, std::string> table;
    if (language.empty() || language == "c" || language == "posix" || language == "en") return table;
    const char* resources = std::getenv("ORVANE_RESOURCES");
    std::string folder = resources && *resources ? resources : ORVANE_RESOURCES_DIR;
    auto bytes = readFile(fs::path(folder) / "Strings" / (language + ".json"), 8u << 20);
    if (!bytes) return table;
    auto json = parseJson(*bytes, 4);
    if (!json || !json->is_object()) return table;
    for (auto& [key, value] : json->items())
        if (value.is_string()) table[key] = value.get<std::string>();
    return table;
}

void ensureLoaded() {
    State& s = state();
    {
        std::shared_lock lock(s.mutex);
        if (s.loaded) return;
    }
    std::unique_lock lock(s.mutex);
    if (s.loaded) return;
    s.locale = environmentLocale("LC_NUMERIC");
    s.decimal = decimalFor(s.locale);
    s.table = loadTable(languageOf(environmentLocale("LC_MESSAGES")));
    s.loaded = true;
}

std::string lookup(std::string_view key) {
    ensureLoaded();
    State& s = state();
    std::shared_lock lock(s.mutex);
    auto it = s.table.find(std::string(key));
    return it == s.table.end() ? std::string(key) : it->second;
}

enum class Kind { integer, floating, text };

// Formats one printf-style format with type-checked arguments; none when the
// format and the arguments do not fit together.
std::optional<std::string> format(std::string_view fmt, const std::vector<FormatArgument>& args,
                                  char decimal) {
    std::string out;
    size_t next = 0;
    std::vector<bool> used(args.size(), false);
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i >= fmt.size()) return std::nullopt;
        if (fmt[i] == '%') {
            out += '%';
            continue;
        }
        // Optional positional index "n$".
        size_t index = next;
        size_t j = i;
        while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) ++j;
        bool positional = false;
        if (j < fmt.size() && j > i && fmt[j] == '$') {
            long n = std::strtol(std::string(fmt.substr(i, j - i)).c_str(), nullptr, 10);
            if (n < 1) return std::nullopt;
            index = size_t(n - 1);
            positional = true;
            i = j + 1;
        }
        std::string spec = "%";
        while (i < fmt.size() && std::strchr("-+ #0'", fmt[i])) spec += fmt[i++];
        while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) spec += fmt[i++];
        if (i < fmt.size() && fmt[i] == '.') {
            spec += fmt[i++];
            while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) spec += fmt[i++];
        }
        if (spec.size() > 12) return std::nullopt; // no absurd widths
        while (i < fmt.size() && std::strchr("hlqLzjt", fmt[i])) ++i; // lengths: we pick our own
        if (i >= fmt.size()) return std::nullopt;
        const char conversion = fmt[i];
        Kind kind;
        // %c is no number a translation may show (as "%llc" it would not even
        // be defined), so it is refused like every other conversion we do not take.
        if (std::strchr("diuxXo", conversion))
            kind = Kind::integer;
        else if (std::strchr("fFeEgGaA", conversion))
            kind = Kind::floating;
        else if (conversion == '@' || conversion == 's')
            kind = Kind::text;
        else
            return std::nullopt;
        if (index >= args.size()) return std::nullopt;
        const FormatArgument& arg = args[index];
        used[index] = true;
        if (!positional) ++next;
        char buffer[512];
        switch (kind) {
        case Kind::integer: {
            if (!std::holds_alternative<int64_t>(arg)) return std::nullopt;
            spec += "ll";
            spec += conversion;
            std::snprintf(buffer, sizeof buffer, spec.c_str(), (long long)std::get<int64_t>(arg));
            out += buffer;
            break;
        }
        case Kind::floating: {
            if (!std::holds_alternative<double>(arg)) return std::nullopt;
            spec += conversion;
            // snprintf runs in the C locale here; put the user's separator in.
            std::snprintf(buffer, sizeof buffer, spec.c_str(), std::get<double>(arg));
            for (char* p = buffer; *p; ++p)
                if (*p == '.') *p = decimal;
            out += buffer;
            break;
        }
        case Kind::text: {
            if (!std::holds_alternative<std::string>(arg)) return std::nullopt;
            const std::string& text = std::get<std::string>(arg);
            if (spec == "%") {
                out += text;
            } else {
                spec += 's';
                std::snprintf(buffer, sizeof buffer, spec.c_str(), text.c_str());
                out += buffer;
            }
            break;
        }
        }
    }
    for (bool u : used)
        if (!u) return std::nullopt;
    return out;
}

} // namespace

std::string L(std::string_view key) { return lookup(key); }

std::string formatLocalized(std::string_view key, const std::vector<FormatArgument>& arguments) {
    ensureLoaded();
    const char decimal = Localization::decimalSeparator();
    const std::string translated = lookup(key);
    if (auto text = format(translated, arguments, decimal)) return *text;
    if (auto text = format(key, arguments, decimal)) return *text;
    return std::string(key);
}

namespace Localization {

void setLocale(const std::string& localeName) {
    ensureLoaded();
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.locale = localeName;
    s.decimal = decimalFor(localeName);
}

std::string currentLocale() {
    ensureLoaded();
    State& s = state();
    std::shared_lock lock(s.mutex);
    return s.locale;
}

char decimalSeparator() {
    ensureLoaded();
    State& s = state();
    std::shared_lock lock(s.mutex);
    return s.decimal;
}

void setTable(std::map<std::string, std::string> table) {
    ensureLoaded();
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.table = std::move(table);
}

} // namespace Localization

} // namespace kesto
