#pragma once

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

} // namespace kesto
