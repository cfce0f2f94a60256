#include "KestoUI/model/LibraryStore.h"

#include "KestoCore/base/Files.h"

#include <QByteArray>

#include <cmath>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

std::optional<int64_t> wholeNumber(const Json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15) return int64_t(d);
    }
    return std::nullopt;
}

} // namespace

Json toJson(const LibraryEntry& entry) {
    Json json = Json::object();
    json["path"] = entry.path;
    if (entry.bookmark) {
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
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        entry.bookmark = decoded.decoded.toStdString();
    }
    return entry;
}

fs::path LibraryStore::damagedName() const {
    fs::path aside = file_;
    aside += ".damaged";
    std::error_code ec;
    for (int n = 2; fs::exists(aside, ec) && n < 1000; ++n) {
        aside = file_;
        aside += ".damaged-" + std::to_string(n);
    }
    return aside;
}

LibraryStore::Contents LibraryStore::read() {
    Contents contents;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file_, ec))) return contents;
    const auto bytes = readFile(file_, maxFileBytes);
    const auto json = bytes ? parseJson(*bytes) : std::nullopt;
    if (!json || !json->is_array()) {
        contents.damaged = true;
    } else {
        for (const Json& element : *json) {
            if (auto entry = libraryEntryFromJson(element))
                contents.entries.push_back(std::move(*entry));
            else
                contents.damaged = true;
        }
    }
    if (contents.damaged) setAsidePending_ = true;
    return contents;
}

std::string LibraryStore::encode(const std::vector<LibraryEntry>& entries) {
    Json list = Json::array();
    for (const LibraryEntry& entry : entries) list.push_back(toJson(entry));
    return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool LibraryStore::write(const std::vector<LibraryEntry>& entries) {
    std::string bytes;
    try {
        bytes = encode(entries);
    } catch (const std::exception&) {
        return false;
    }
    if (setAsidePending_) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file_, ec))) {
            const fs::path aside = damagedName();
            fs::rename(file_, aside, ec);
            // Rather keep the damaged file than write over it.
            if (ec) return false;
            setAside_ = aside;
        }
        setAsidePending_ = false;
    }
    return writeFileAtomically(file_, bytes);
}

} // namespace kesto::ui
