#pragma once

// The library file "library.json": one JSON array of entries, one per library
// photo in library order. Only the path, the stored bookmark, the rating and
// the flag survive between runs; recipes live in the recipe store.

#include "KestoCore/base/Json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::ui {

struct LibraryEntry {
    // The file-system path's bytes as they are: not necessarily UTF-8 (a
    // Latin-1 name from an old camera or archive stays a Latin-1 name).
    std::string path;
    // Raw bytes; written as Base64 text, and only when present.
    std::optional<std::string> bookmark;
    int64_t rating = 0;
    int64_t flag = 0;

    friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

// {"path", "bookmark" (only when present), "rating", "flag"}. JSON text is
// UTF-8, so a path that is not gets a fifth key: "path" holds it readably,
// each byte that is not UTF-8 shown as U+FFFD, and "rawPath" holds it
// exactly, with each such byte and each "%" written as "%XX" (two upper-case
// hex digits): "/card/caf%E9.jpg" for the Latin-1 name "café.jpg". UTF-8
// paths are written as they always were, with no "rawPath".
Json toJson(const LibraryEntry& entry);
// Strict: "path" text, "rating" and "flag" whole numbers are required;
// "bookmark" may be missing or null, else it must be valid Base64 text;
// "rawPath" may be missing or null, else it must be text whose "%" are all
// followed by two hex digits. The path is rawPath's bytes when "path" is
// their readable form, else "path" (a path edited by hand wins over a stale
// rawPath). Other keys are ignored. None when anything required is wrong.
std::optional<LibraryEntry> libraryEntryFromJson(const Json& json);

// The path readable as UTF-8: each byte that is not part of a valid UTF-8
// sequence becomes U+FFFD. UTF-8 text is returned unchanged.
std::string readablePath(std::string_view path);
bool isValidUtf8(std::string_view text);

class LibraryStore {
public:
    explicit LibraryStore(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }

    struct Contents {
        std::vector<LibraryEntry> entries; // every entry that decodes, in file order
        bool damaged = false;              // the file exists but something in it did not decode
        // Where the damaged file now is; none when it could not be moved.
        std::optional<std::filesystem::path> setAside;
    };
    // Reads the file. A missing file is an empty, undamaged library. A
    // damaged file is moved aside at once (never deleted), so that what
    // did not decode stays on disk for the user and a message naming the
    // file aside is true when it is said. When it cannot be moved, later
    // writes try again first and fail rather than replace it.
    Contents read();
    // Moves the file aside because it could not be used at all (its restore
    // failed); the same guard as for a damaged file. Where it went, or none
    // when there was no file or it could not be moved.
    std::optional<std::filesystem::path> keepAside();

    // Compact JSON, atomically. False when the write (or moving a damaged
    // file aside) failed; the file on disk is then unchanged.
    bool write(const std::vector<LibraryEntry>& entries);

    // "library.json.damaged", or "library.json.damaged-N" when that is taken.
    std::filesystem::path damagedName() const;
    // The name of the last file moved aside, if any.
    const std::optional<std::filesystem::path>& setAside() const { return setAside_; }

    static std::string encode(const std::vector<LibraryEntry>& entries);

    // Library files are small; anything far larger is not one of ours.
    static constexpr uint64_t maxFileBytes = 256ull << 20;

private:
    std::filesystem::path file_;
    bool setAsidePending_ = false;
    std::optional<std::filesystem::path> setAside_;
};

} // namespace kesto::ui
