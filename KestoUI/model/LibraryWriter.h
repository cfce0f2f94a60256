#pragma once

// Writes the library file on a thread of its own, so that a rating key on a
// library of a hundred thousand photos never waits for the encoding and the
// disk. The newest list wins: a list handed over while another is being
// written replaces any list still waiting, and the file always ends up
// holding the last one. A list that could not be written (a full disk, a
// folder that became read-only) is tried again after a while until it is
// written or a newer one replaces it. flush() (and the destructor) wait
// until the newest list has been tried.

#include "KestoUI/model/LibraryStore.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kesto::ui {

class LibraryWriter {
public:
    // `outcome` is called on the writer's thread whenever a write succeeds
    // after failing or fails after succeeding (the first write counts as
    // following a success).
    explicit LibraryWriter(LibraryStore& store, std::function<void(bool written)> outcome = nullptr,
                           std::chrono::milliseconds retryDelay = std::chrono::seconds(2));
    // Writes the list still waiting (trying a failed one once more), then
    // joins.
    ~LibraryWriter();
    LibraryWriter(const LibraryWriter&) = delete;
    LibraryWriter& operator=(const LibraryWriter&) = delete;

    // `held` is kept until the list is written or replaced (the model's
    // count of work not yet done).
    void write(std::vector<LibraryEntry> entries, std::shared_ptr<void> held = nullptr);
    // The list made by `make` on the writer's thread (only if it is still
    // the newest when its turn comes).
    void write(std::function<std::vector<LibraryEntry>()> make, std::shared_ptr<void> held = nullptr);
    // Blocks until every list handed over has been written, replaced or
    // tried once and kept for another try.
    void flush();
    // Reads the file while no write runs.
    LibraryStore::Contents read();
    // The store's keepAside() while no write runs.
    std::optional<std::filesystem::path> keepAside();
    // Whether the newest list is waiting to be tried again.
    bool failing();

private:
    void run();

    LibraryStore& store_;
    std::function<void(bool)> outcome_;
    const std::chrono::milliseconds retryDelay_;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::function<std::vector<LibraryEntry>()> next_;
    std::shared_ptr<void> nextHeld_;
    // The newest list, made but not written: tried again after retryDelay_
    // unless a newer one comes first.
    std::optional<std::vector<LibraryEntry>> retry_;
    bool writing_ = false;
    bool stopping_ = false;
    bool lastWritten_ = true;
    std::mutex storeLock_; // the store is used by one thread at a time
    std::thread thread_;
};

} // namespace kesto::ui
