#include "KestoCore/base/Memory.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}
#endif

namespace kesto {

namespace {

// Pixel buffers of images, from a few megabytes up: mapped on their own with
// transparent huge pages, and kept after release for the next image of the
// same size. A render makes a dozen images of one extent one after another;
// faulting in a fresh mapping page by page costs more than the work on the
// pixels, reusing one costs nothing. Smaller matrices use the usual heap.
class ImageMemory final : public cv::MatAllocator {
public:
    static constexpr size_t bigBlock = size_t(4) << 20;
    static constexpr size_t hugePage = size_t(2) << 20;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= size_t(sizes[i]);
        }
        auto* u = new cv::UMatData(this);
        u->size = total;
        if (data0) {
            u->data = u->origdata = static_cast<uchar*>(data0);
            u->flags |= cv::UMatData::USER_ALLOCATED;
        } else if (total >= bigBlock) {
            size_t length = 0;
            u->data = u->origdata = static_cast<uchar*>(take(total, length));
            u->allocatorFlags_ = mappedFlag;
            // A reused block may be longer than asked for; it goes back whole.
            u->userdata = reinterpret_cast<void*>(length);
        } else {
            u->data = u->origdata = static_cast<uchar*>(cv::fastMalloc(total));
        }
#if defined(__SANITIZE_THREAD__)
        // The matrix is freed here by its last owner, on whichever thread that
        // is: often not the one that made it (a worker of one of OpenCV's own
        // loops makes it, the thread that ran the loop drops it). OpenCV's
        // loop and its atomic count of owners order the two, in its own code,
        // where ThreadSanitizer does not see them; so the handover of this
        // record is declared to it.
        __tsan_release(u);
#endif
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(u);
#endif
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            if (u->allocatorFlags_ & mappedFlag) give(u->origdata, reinterpret_cast<size_t>(u->userdata));
            else
                cv::fastFree(u->origdata);
            u->origdata = nullptr;
        }
        delete u;
    }

    void releaseKept() const {
        std::vector<Block> blocks;
        {
            std::lock_guard lock(mutex_);
            blocks.swap(kept_);
            keptBytes_ = 0;
        }
        for (const Block& b : blocks) munmap(b.address, b.length);
    }

    void beginLean() const {
        std::lock_guard lock(mutex_);
        if (leanScopes_++ == 0) leanMark_ = liveBytes_;
    }

    void endLean() const {
        std::lock_guard lock(mutex_);
        --leanScopes_;
    }

    // The whole huge pages inside [buffer, buffer + bytes), moved into a
    // kept block; a fresh mapping fills the range they leave, so the buffer's
    // owner still finds memory there (its allocator writes only near the
    // buffer's ends, outside the pages moved).
    void adopt(void* buffer, size_t bytes) const {
#if defined(__linux__)
        const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
        const uintptr_t from = (start + hugePage - 1) / hugePage * hugePage;
        const uintptr_t to = (start + bytes) / hugePage * hugePage;
        if (to <= from || to - from < bigBlock) return;
        const size_t length = to - from;
        {
            std::lock_guard lock(mutex_);
            if (leanScopes_ == 0) return;
        }
        void* target;
        try {
            target = map(length);
        } catch (const std::bad_alloc&) {
            return;
        }
        char* source = reinterpret_cast<char*>(from);
        // One move of the whole range: if it fails, nothing moved.
        if (mremap(source, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
            munmap(target, length);
            return;
        }
        if (mmap(source, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED) {
            // Put the pages back rather than leave a hole in the owner's buffer.
            if (mremap(target, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, source) == MAP_FAILED) std::abort();
            return;
        }
        keep(target, length);
#else
        (void)buffer;
        (void)bytes;
#endif
    }

    ImageMemoryUse use() const {
        std::lock_guard lock(mutex_);
        return {liveBytes_, keptBytes_};
    }

private:
    static constexpr int mappedFlag = 1 << 20;
    // Enough for the images of a preview render. Blocks above the block
    // limit (full-size exports) are kept too, but a new one of them first
    // gives back as many kept bytes as it takes.
    static constexpr size_t keptLimit = size_t(1) << 30;
    static constexpr size_t keptBlockLimit = size_t(160) << 20;

    struct Block {
        void* address;
        size_t length; // mapped length, a whole number of huge pages
    };

    static size_t mappedLength(size_t bytes) { return (bytes + hugePage - 1) / hugePage * hugePage; }

    // `length` receives the block's mapped length.
    void* take(size_t bytes, size_t& length) const {
        length = mappedLength(bytes);
        std::vector<Block> stale;
        {
            std::lock_guard lock(mutex_);
            // The smallest kept block that fits without wasting more than an eighth.
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->length >= length && it->length - length <= length / 8 &&
                    (best == kept_.end() || it->length < best->length))
                    best = it;
            if (best != kept_.end()) {
                void* address = best->address;
                length = best->length;
                keptBytes_ -= best->length;
                liveBytes_ += best->length;
                kept_.erase(best);
                leanMark_ = std::max(leanMark_, liveBytes_);
                return address;
            }
            liveBytes_ += length;
            leanMark_ = std::max(leanMark_, liveBytes_);
            // A new full-size block, or any new block in a lean scope: as
            // many kept bytes go into it first, oldest first, so keeping
            // never raises an export's peak and the pages the process holds
            // already are used before fresh ones (which the kernel zeroes).
            // Otherwise the oldest go only when keeping them next to the new
            // one would pass the limit (or, in a lean scope, the mark).
            size_t released = 0;
            while (!kept_.empty() &&
                   (((length > keptBlockLimit || leanScopes_ > 0) && released < length) ||
                    keptBytes_ + length > keptLimit || (leanScopes_ > 0 && liveBytes_ + keptBytes_ > leanMark_))) {
                stale.push_back(popOldest());
                released += stale.back().length;
            }
        }
        try {
            return stale.empty() ? map(length) : recycled(length, stale);
        } catch (...) {
            std::lock_guard lock(mutex_);
            liveBytes_ -= length;
            throw;
        }
    }

    // `length`: the mapped length take() gave.
    void give(void* address, size_t length) const {
        {
            std::lock_guard lock(mutex_);
            liveBytes_ -= length;
        }
        keep(address, length);
    }

    // Keeps a mapped block for reuse, giving back the oldest kept ones when
    // they would pass the limit.
    void keep(void* address, size_t length) const {
        if (length > keptLimit) {
            munmap(address, length);
            return;
        }
        std::vector<Block> stale;
        {
            std::lock_guard lock(mutex_);
            while (keptBytes_ + length > keptLimit) stale.push_back(popOldest());
            kept_.push_back({address, length});
            keptBytes_ += length;
        }
        for (const Block& b : stale) munmap(b.address, b.length);
    }

    // What a new block leaves of the kept ones it was made of: in a lean
    // scope they went back to bring kept and live under the mark, so only
    // as much stays kept as fits under it again; the rest is given back.
    void keepWithinMark(void* address, size_t length) const {
        size_t kept = length;
        {
            std::lock_guard lock(mutex_);
            if (leanScopes_ > 0) {
                const size_t held = liveBytes_ + keptBytes_;
                const size_t room = leanMark_ > held ? leanMark_ - held : 0;
                kept = std::min(length, room / hugePage * hugePage);
            }
        }
        if (kept < length) munmap(static_cast<char*>(address) + kept, length - kept);
        if (kept > 0) keep(address, kept);
    }

    // Under the lock.
    Block popOldest() const {
        const Block oldest = kept_.front();
        kept_.erase(kept_.begin());
        keptBytes_ -= oldest.length;
        return oldest;
    }

    // A block of `length` made of the pages of blocks that were to go back,
    // moved (not copied) into place, the rest freshly mapped; what is left
    // of them stays kept. A page the process already holds costs nothing to
    // reuse, while a fresh one is zeroed by the kernel on first touch (on a
    // virtual machine several milliseconds a megabyte, far more than any
    // work on the pixels). Blocks and lengths are whole huge pages, so the
    // moves keep the huge pages as they are.
    void* recycled(size_t length, const std::vector<Block>& stale) const {
        char* target;
        try {
            target = static_cast<char*>(map(length));
        } catch (...) {
            for (const Block& b : stale) munmap(b.address, b.length);
            throw;
        }
        size_t filled = 0;
        bool holes = false;
        std::vector<Block> rest;
        for (const Block& b : stale) {
            const size_t moved = std::min(b.length, length - filled);
            if (moved > 0 && !moveInto(static_cast<char*>(b.address), target + filled, moved)) holes = true;
            // What the new block does not take stays kept (its pages are in
            // the process already), in a lean scope only under the mark.
            if (b.length > moved) rest.push_back({static_cast<char*>(b.address) + moved, b.length - moved});
            filled += moved;
        }
        for (const Block& b : rest) keepWithinMark(b.address, b.length);
        if (holes) {
            // A move that failed may have left its part of the block unmapped.
            for (size_t at = 0; at < filled; at += hugePage)
                if (!mapped(target + at) &&
                    mmap(target + at, hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                         -1, 0) == MAP_FAILED) {
                    munmap(target, length);
                    throw std::bad_alloc();
                }
        }
        return target;
    }

    // Moves the pages of [from, from + bytes) to `to` (which may be mapped:
    // it is replaced), a huge page at a time where one move cannot take the
    // range at once (a range that was itself put together spans several
    // mappings). The source is gone afterwards either way.
    static bool moveInto(char* from, char* to, size_t bytes) {
#if defined(__linux__)
        if (mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) return true;
        bool all = true;
        for (size_t at = 0; at < bytes; at += hugePage)
            if (mremap(from + at, hugePage, hugePage, MREMAP_MAYMOVE | MREMAP_FIXED, to + at) == MAP_FAILED) {
                munmap(from + at, hugePage);
                all = false;
            }
        return all;
#else
        munmap(from, bytes);
        return false;
#endif
    }

    static bool mapped(void* address) {
        unsigned char resident;
        return mincore(address, 1, &resident) == 0 || errno != ENOMEM;
    }

    static void* map(size_t length) {
        // Over-map by one huge page so the block can start on a huge-page boundary.
        const size_t span = length + hugePage;
        void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
        if (aligned > start) munmap(raw, aligned - start);
        const uintptr_t end = start + span, used = aligned + length;
        if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
        void* address = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
        madvise(address, length, MADV_HUGEPAGE);
#endif
        return address;
    }

    mutable std::mutex mutex_;
    mutable std::vector<Block> kept_;
    mutable size_t keptBytes_ = 0;
    mutable size_t liveBytes_ = 0;
    mutable int leanScopes_ = 0;
    mutable size_t leanMark_ = 0; // the most live bytes since the first lean scope began
};

ImageMemory& imageMemory() {
    static ImageMemory* memory = new ImageMemory(); // outlives every image, never destroyed
    return *memory;
}

} // namespace

void configureProcessMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        // Other big blocks (decoder and encoder buffers) come from the heap
        // instead of fresh mappings, and the heap is trimmed only when 1 GiB
        // lies unused at its top.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        // Every arena keeps its own freed memory, and a program with a window
        // runs dozens of threads (queues, thumbnail workers, the parallel
        // loop's workers, the toolkit's): each would otherwise get an arena of
        // its own and hold on to what it once took, over 100 MB in all beside
        // an export. Few arenas serve as fast here: the hot loops allocate
        // whole strips and images, not many small blocks.
        mallopt(M_ARENA_MAX, 4);
#endif
        cv::Mat::setDefaultAllocator(&imageMemory());
    });
}

void releaseKeptImageMemory() { imageMemory().releaseKept(); }

void adoptImagePages(void* buffer, size_t bytes) {
    if (buffer && bytes > 0) imageMemory().adopt(buffer, bytes);
}

void trimHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

LeanImageMemory::LeanImageMemory() { imageMemory().beginLean(); }
LeanImageMemory::~LeanImageMemory() { imageMemory().endLean(); }

void LeanImageMemory::giveBack() const {
    imageMemory().releaseKept();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

ImageMemoryUse imageMemoryUse() { return imageMemory().use(); }

} // namespace kesto
