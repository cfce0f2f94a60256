#pragma once

// The readers of outside bytes, each driven the way the program drives it.
// One function per fuzz target: the libFuzzer harnesses (fuzz/Harness.cpp)
// and the replay tests (tests/.../FuzzReplayTests.cpp) call the same ones, so
// an input that once crashed a reader is replayed by the ordinary test run.
//
// A target returns normally for any input. A fault shows as a sanitizer
// report, an exception the program would not catch, or a broken round trip
// (reported by check(), which aborts).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kesto::fuzz {

using Target = void (*)(const uint8_t* data, size_t size);

struct NamedTarget {
    const char* name; // also the folder of its cases: tests/fuzz/<name>/
    Target run;
};

// Engine readers (KestoCore only).
void jpegXmp(const uint8_t* data, size_t size);
void base64(const uint8_t* data, size_t size);
void jpegAux(const uint8_t* data, size_t size);
void heifAux(const uint8_t* data, size_t size);
void exif(const uint8_t* data, size_t size);
void cube(const uint8_t* data, size_t size);
void json(const uint8_t* data, size_t size);
void recipe(const uint8_t* data, size_t size);
void look(const uint8_t* data, size_t size);
void updateFeed(const uint8_t* data, size_t size);
void address(const uint8_t* data, size_t size);
void systemVersion(const uint8_t* data, size_t size);
void icc(const uint8_t* data, size_t size);
void heifBoxes(const uint8_t* data, size_t size);
std::span<const NamedTarget> coreTargets();

// Readers that need the whole engine (fuzz/WideTargets.cpp).
void decode(const uint8_t* data, size_t size);
void exportSettings(const uint8_t* data, size_t size);
void styleMemory(const uint8_t* data, size_t size);
void versions(const uint8_t* data, size_t size);
void cubeFile(const uint8_t* data, size_t size);
void exportMetadata(const uint8_t* data, size_t size);
std::span<const NamedTarget> wideTargets();

// Readers that live with the interface (QtCore).
void library(const uint8_t* data, size_t size);
void arguments(const uint8_t* data, size_t size);
void argumentBytes(const uint8_t* data, size_t size);
std::span<const NamedTarget> uiTargets();

// The interface's files that need the whole model or the photo library's
// host (fuzz/UiWideTargets.cpp).
void thumbnailCache(const uint8_t* data, size_t size);
void adjustmentRecord(const uint8_t* data, size_t size);
std::span<const NamedTarget> uiWideTargets();

// Aborts with a message when a property the reader promises does not hold.
void check(bool holds, std::string_view what);

} // namespace kesto::fuzz
