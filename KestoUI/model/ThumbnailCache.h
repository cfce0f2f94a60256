#pragma once

// Library thumbnails kept on disk between runs, so that a relaunch with
// unchanged photos shows the library without reading a photo file again.
//
// An entry is named by a digest of what the thumbnail was made from: the
// photo's standardised path, its file's size and modification time, and the
// recipe. A changed file or recipe therefore simply asks for another entry;
// the old one is never read again and ages out. Each entry repeats its
// digest and carries checksums of its header and of its picture, so a
// damaged, cut-short, forged or foreign file is ignored (and made again by
// the caller). That is also why entries are not flushed to the disk one by
// one: an entry torn by a crash is only a miss.
//
// Entries are written to a temporary file beside them and renamed over the
// name, so a reader never sees half an entry; temporaries a killed run left
// behind are removed by the next run's first look at the folder.
//
// The cache only ever deletes what it made: regular files named as its
// entries or its temporaries, in its own two-character shard folders, found
// and removed without following a symbolic link. Entries are opened without
// blocking and without following a link, and anything but a regular file
// there is a miss.
//
// The folder is kept under maxBytes(), which follows the library: the
// library's photos times the entries' measured mean size, with a quarter to
// spare, between `defaultMaxBytes` and `largestMaxBytes`. The bytes held are
// counted once a run (by the first call, on the worker that makes it) and
// then kept up to date. An entry looked up in this run belongs to a photo
// of the library and is never removed to make room for another. The others
// make way, least recently used first, once the library has been looked up
// as a whole (before that, writes go on up to an eighth past the bound).
// When the library's own entries fill the bound, new ones are not written:
// the entries kept stay the same from launch to launch instead of each
// launch pushing out the ones the next will need.
// Every method may be called from any thread.

#include "KestoCore/base/Geometry.h"
#include "KestoCore/recipe/EditRecipe.h"
#include "KestoCore/render/Renderer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kesto::ui {

class ThumbnailCache {
public:
    static constexpr uint64_t defaultMaxBytes = 1ull << 30;
    // A 100,000-photo library of detailed photos takes about 2.5 GB; this
    // lets one of some 300,000 keep all its thumbnails.
    static constexpr uint64_t largestMaxBytes = 8ull << 30;
    // The mean entry assumed until the cache holds enough entries to measure
    // it.
    static constexpr uint64_t assumedEntryBytes = 32ull << 10;
    // An entry's time of use is renewed only when older than this: a launch
    // does not rewrite every entry's inode.
    static constexpr int64_t touchAfterSeconds = 24 * 3600;
    // A temporary file younger than this may still be written by another
    // run and is left alone.
    static constexpr int64_t strayAfterSeconds = 120;

    // The bound is never below `maxBytes`, nor above `largest` unless
    // `maxBytes` is.
    explicit ThumbnailCache(std::filesystem::path folder, uint64_t maxBytes = defaultMaxBytes,
                            uint64_t largest = largestMaxBytes);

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
    // False when it was not written: the folder cannot be written, or the
    // library's own entries fill the bound (nothing is left behind then).
    bool write(const std::string& key, const Entry& entry);

    // The library now holds this many photos.
    void fitLibrary(size_t photos);
    // The bound for the library last given.
    uint64_t maxBytes() const;
    // The bytes of the entries held, as counted and kept up to date.
    uint64_t heldBytes();

    // Removes entries, those not looked up in this run first and then the
    // least recently used, until the folder holds at most `target` bytes.
    // Returns the bytes left.
    uint64_t trim(uint64_t target);

    std::filesystem::path entryFile(const std::string& key) const;

private:
    using Name = std::array<char, 64>;
    struct NameHash {
        size_t operator()(const Name& name) const;
    };
    struct Known {
        uint32_t bytes = 0;    // 0: asked for, not held
        int64_t used = 0;      // seconds; the file's modification time
        bool asked = false;    // looked up or written in this run
    };
    // Counts the folder (and removes stray temporaries) when no call has yet.
    void countOnce();
    void count();
    // The rest with `lock_` held.
    void noteMean();
    void noteHeld(const std::string& key, uint64_t bytes, int64_t used, bool asked);
    void noteAsked(Known& known);
    bool libraryLookedUp() const;
    // Entries not asked for go down to the bound once the library has been
    // looked up.
    void settle();
    // Removes the least recently used entries asked for in this run (or
    // those not) until `target` bytes are held.
    void evictOldest(uint64_t target, bool asked);
    bool evict(const Name& name, Known& known);
    // Makes room for `bytes` more under the bound; false when only entries
    // of the library's photos could go.
    bool makeRoom(uint64_t bytes);
    // A look-up's result: the bytes of the entry found, or none.
    void noteLookup(const std::string& key, std::optional<uint64_t> heldBytes, int64_t used);

    const std::filesystem::path folder_;
    const uint64_t baseMaxBytes_;
    const uint64_t largestMaxBytes_;
    std::atomic<size_t> libraryPhotos_{0};
    std::atomic<int> counting_{0}; // 0 not begun, 1 under way, 2 done
    std::mutex lock_;
    std::unordered_map<Name, Known, NameHash> known_;
    uint64_t held_ = 0;
    size_t heldEntries_ = 0;
    size_t asked_ = 0;
    std::atomic<uint64_t> meanBytes_{assumedEntryBytes};
};

} // namespace kesto::ui
