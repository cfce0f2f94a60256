#pragma once

// Library thumbnails kept on disk between runs, so that a relaunch with
// unchanged photos shows the library without reading a photo file again.
//
// An entry is named by a digest of what the thumbnail was made from: the
// photo's standardised path, its file's size and modification time, and the
// recipe. A changed file or recipe therefore simply asks for another entry;
// the old one is never read again and ages out. Each entry repeats its
// digest and carries a checksum of its picture, so a damaged, cut-short or
// foreign file is ignored (and made again by the caller).
//
// Entries are written atomically (a temporary file renamed over the name),
// so a reader never sees half an entry. A folder that cannot be written only
// means thumbnails are made again next time.
//
// The folder is kept under `maxBytes` (raised for a large library by
// fitLibrary()): after every `trimEveryBytes` written,
// the entries least recently read or written go first (a hit touches its
// entry's modification time) until the folder holds at most 90 % of the
// bound. Every method may be called from any thread.

#include "KestoCore/base/Geometry.h"
#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/render/Renderer.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace kesto::ui {

class ThumbnailCache {
public:
    // An entry takes about 20 kB (a 360-px JPEG); 1 GB holds some 50,000.
    static constexpr uint64_t defaultMaxBytes = 1ull << 30;
    // A larger library raises the bound to this much a photo, up to
    // `largestMaxBytes`: a bound below the library's own thumbnails would
    // have every launch make again those the last one pushed out.
    static constexpr uint64_t bytesPerPhoto = 32ull << 10;
    static constexpr uint64_t largestMaxBytes = 4ull << 30;
    static constexpr uint64_t trimEveryBytes = 64ull << 20;

    explicit ThumbnailCache(std::filesystem::path folder, uint64_t maxBytes = defaultMaxBytes);

    // "$XDG_CACHE_HOME/Tarnholm Orvane/Thumbnails" ("~/.cache" when the
    // variable is unset or not absolute).
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return folder_; }

    // The digest naming the thumbnail of this file as it is now with this
    // recipe; none when the file cannot be looked at (it is then made from
    // the file, which reports why it fails).
    static std::optional<std::string> key(const std::filesystem::path& photo, const EditRecipe& recipe);

    struct Entry {
        Bitmap8 bitmap;        // RGBA, opaque
        Size fullSize;         // the photo's full pixel size
        bool withAnalysis = false; // made with the photo's analysis at hand
    };

    // The entry under the key, when one is there and whole. `needAnalysis`
    // passes over an entry made without the photo's analysis.
    std::optional<Entry> read(const std::string& key, bool needAnalysis);
    // Only whether read() would find one, and the photo's size it holds,
    // without decoding the picture.
    std::optional<Size> peek(const std::string& key, bool needAnalysis);
    // False when it could not be written (nothing is left behind then).
    bool write(const std::string& key, const Entry& entry);

    // The bound for a library of this many photos (never below the one
    // given at construction).
    void fitLibrary(size_t photos);
    uint64_t maxBytes() const { return maxBytes_.load(); }

    // Removes the least recently used entries until the folder holds at most
    // `target` bytes. Returns the bytes left.
    uint64_t trim(uint64_t target);

    std::filesystem::path entryFile(const std::string& key) const;

private:
    const std::filesystem::path folder_;
    const uint64_t baseMaxBytes_;
    std::atomic<uint64_t> maxBytes_;
    std::atomic<uint64_t> writtenSinceTrim_{0};
    std::mutex trimming_;
};

} // namespace kesto::ui
