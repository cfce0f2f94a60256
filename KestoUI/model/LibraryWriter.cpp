#include "KestoUI/model/LibraryWriter.h"
#include "KestoUI/model/MainThread.h"

#include <QtGlobal>

#include <pthread.h>

namespace kesto::ui {

LibraryWriter::LibraryWriter(LibraryStore& store, std::function<void(bool)> outcome,
                             std::chrono::milliseconds retryDelay)
    : store_(store), outcome_(std::move(outcome)), retryDelay_(retryDelay) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "vx.library");
        // A rating should reach the disk within moments however busy the
        // machine is: the thread gets a core soon after it wakes.
        preferShortTurns();
        run();
    });
}

LibraryWriter::~LibraryWriter() {
    {
        std::lock_guard held(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LibraryWriter::write(std::vector<LibraryEntry> entries, std::shared_ptr<void> held) {
    write([entries = std::move(entries)]() mutable { return std::move(entries); }, std::move(held));
}

void LibraryWriter::write(std::function<std::vector<LibraryEntry>()> make, std::shared_ptr<void> held) {
    std::shared_ptr<void> replaced;
    std::function<std::vector<LibraryEntry>()> dropped;
    {
        std::lock_guard guard(lock_);
        dropped = std::move(next_);
        next_ = std::move(make);
        replaced = std::move(nextHeld_);
        nextHeld_ = std::move(held);
    }
    wake_.notify_all();
    // `replaced` and `dropped` go here, off the lock.
}

void LibraryWriter::flush() {
    std::unique_lock held(lock_);
    idle_.wait(held, [this] { return !next_ && !writing_; });
}

bool LibraryWriter::failing() {
    std::lock_guard held(lock_);
    return retry_.has_value() || !lastWritten_;
}

LibraryStore::Contents LibraryWriter::read() {
    std::lock_guard held(storeLock_);
    return store_.read();
}

std::optional<std::filesystem::path> LibraryWriter::keepAside() {
    std::lock_guard held(storeLock_);
    return store_.keepAside();
}

void LibraryWriter::run() {
    std::unique_lock held(lock_);
    for (;;) {
        if (retry_ && !next_ && !stopping_) {
            // Woken early by a newer list or by the end; else the failed
            // list is tried again.
            wake_.wait_for(held, retryDelay_, [this] { return stopping_ || next_; });
        } else {
            wake_.wait(held, [this] { return stopping_ || next_ || retry_; });
        }
        if (!next_ && !retry_) return; // stopping, nothing left to write
        std::optional<std::vector<LibraryEntry>> entries;
        std::shared_ptr<void> done;
        std::function<std::vector<LibraryEntry>()> make;
        if (next_) {
            // A newer list replaces the one that failed.
            make = std::move(next_);
            next_ = nullptr;
            done = std::move(nextHeld_);
            retry_.reset();
        } else {
            entries = std::move(retry_);
            retry_.reset();
        }
        const bool last = stopping_;
        writing_ = true;
        held.unlock();
        if (make) {
            entries = make();
            make = nullptr;
        }
        bool written;
        {
            std::lock_guard store(storeLock_);
            // A failed write leaves the previous file as it was.
            written = store_.write(*entries);
        }
        if (written) entries.reset();
        done.reset();
        held.lock();
        writing_ = false;
        if (!written) {
            if (last && !next_) {
                // Nothing more can be done for it: the program is ending.
                qWarning("Orvane: the library could not be saved");
            } else if (!next_) {
                retry_ = std::move(entries);
            }
        }
        const bool changed = written != lastWritten_;
        lastWritten_ = written;
        if (changed && outcome_) {
            held.unlock();
            outcome_(written);
            held.lock();
        }
        idle_.notify_all();
        if (last && !next_) return;
    }
}

} // namespace kesto::ui
