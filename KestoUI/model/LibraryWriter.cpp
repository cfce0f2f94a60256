#include "KestoUI/model/LibraryWriter.h"

#include <pthread.h>

namespace kesto::ui {

LibraryWriter::LibraryWriter(LibraryStore& store) : store_(store) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "vx.library");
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

LibraryStore::Contents LibraryWriter::read() {
    std::lock_guard held(storeLock_);
    return store_.read();
}

void LibraryWriter::run() {
    std::unique_lock held(lock_);
    for (;;) {
        wake_.wait(held, [this] { return stopping_ || next_; });
        if (!next_) return; // stopping, nothing left to write
        std::function<std::vector<LibraryEntry>()> make = std::move(next_);
        next_ = nullptr;
        std::shared_ptr<void> done = std::move(nextHeld_);
        writing_ = true;
        held.unlock();
        std::vector<LibraryEntry> entries = make();
        make = nullptr;
        {
            std::lock_guard store(storeLock_);
            // A failed write leaves the previous file as it was.
            store_.write(entries);
        }
        entries = {};
        done.reset();
        held.lock();
        writing_ = false;
        idle_.notify_all();
    }
}

} // namespace kesto::ui
