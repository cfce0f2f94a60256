#pragma once

// Writes the library file on a thread of its own, so that a rating key on a
// library of a hundred thousand photos never waits for the encoding and the
// disk. The newest list wins: a list handed over while another is being
// written replaces any list still waiting, and the file always ends up
// holding the last one. flush() (and the destructor) wait until it has.

#include "KestoUI/model/LibraryStore.h"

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
    explicit LibraryWriter(LibraryStore& store);
    // Writes the list still waiting, then joins.
    ~LibraryWriter();
    LibraryWriter(const LibraryWriter&) = delete;
    LibraryWriter& operator=(const LibraryWriter&) = delete;

    // `held` is kept until the list is written or replaced (the model's
    // count of work not yet done).
    void write(std::vector<LibraryEntry> entries, std::shared_ptr<void> held = nullptr);
    // The list made by `make` on the writer's thread (only if it is still
    // the newest when its turn comes).
    void write(std::function<std::vector<LibraryEntry>()> make, std::shared_ptr<void> held = nullptr);
    // Blocks until every list handed over has been written or replaced.
    void flush();
    // Reads the file while no write runs.
    LibraryStore::Contents read();

private:
    void run();

    LibraryStore& store_;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::function<std::vector<LibraryEntry>()> next_;
    std::shared_ptr<void> nextHeld_;
    bool writing_ = false;
    bool stopping_ = false;
    std::mutex storeLock_; // the store is used by one thread at a time
    std::thread thread_;
};

} // namespace kesto::ui
