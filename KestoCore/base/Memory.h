#pragma once

#include <cstddef>

namespace kesto {

// Tunes the allocator for a process that renders photos: float images are
// hundreds of megabytes each and every render allocates and frees several.
// glibc returns such blocks to the system at once and takes them back page by
// page on the next render, which costs far more than the work itself; keeping
// freed blocks for reuse avoids it. Programs call this once at start-up;
// image buffers then come from mappings with transparent huge pages that are
// kept (up to 1 GiB) for the next image of the same size.
void configureProcessMemory();

// Gives the kept image buffers back to the system, e.g. after an export whose
// full-size buffers no preview will reuse.
void releaseKeptImageMemory();

// Gives the heap's free memory back to the system: the heap keeps up to
// 1 GiB of freed blocks resident for reuse, which an export that has just
// let go of its analysis models should not carry through its render.
void trimHeap();

// While one of these lives (an export: one pass through buffers of many
// sizes, most of them used once), keeping never raises the process above the
// most image memory that was ever live at once since the first one began: a
// buffer that has to be made afresh first takes the pages of kept ones,
// oldest first (the pages the process holds already cost nothing, fresh ones
// are zeroed), and what is kept never passes that mark together with what
// is live. A kept buffer of the right size still serves the next image. Scopes may overlap (exports on
// several threads); the usual keeping returns when the last one ends.
class LeanImageMemory {
public:
    LeanImageMemory();
    ~LeanImageMemory();
    LeanImageMemory(const LeanImageMemory&) = delete;
    LeanImageMemory& operator=(const LeanImageMemory&) = delete;

    // When no more image buffers will be made (an export's encoding): gives
    // every kept buffer and the heap's free memory back.
    void giveBack() const;
};

// Hands the pages of a large buffer another library is done with (and is
// about to free) to the image memory, which keeps them for the next image
// buffers in place of fresh pages, which the kernel zeroes first. Only whole
// huge pages inside the buffer move, and only in an export's lean scope
// (LeanImageMemory), which never keeps more than it has used; the range they
// leave reads as zeros afterwards, and the buffer is freed as usual.
void adoptImagePages(void* buffer, size_t bytes);

// Image memory in mapped buffers, in bytes: in use by live images, and kept
// for reuse. For measurements and tests.
struct ImageMemoryUse {
    size_t live = 0;
    size_t kept = 0;
};
ImageMemoryUse imageMemoryUse();

} // namespace kesto
