#include "KestoCore/base/Memory.h"
#include "KestoCore/image/Image.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace kesto;

// Image buffers from a few megabytes up come from kept mappings: a released
// buffer serves the next image of its size, live images never share one,
// and kept buffers can be given back.
TEST(ImageMemory, ReusesReleasedBuffersAndNeverSharesLiveOnes) {
    configureProcessMemory();
    releaseKeptImageMemory();
    const void* first = nullptr;
    {
        Image a(1200, 800); // 15 MB
        first = a.row(0);
        std::memset(a.row(0), 0x5a, size_t(a.width()) * 16);
    }
    Image b(1200, 800);
    EXPECT_EQ(static_cast<const void*>(b.row(0)), first) << "the released buffer serves the next image of its size";

    // Many live images of mixed sizes: all distinct, all writable end to end.
    std::vector<Image> live;
    for (int i = 0; i < 12; ++i) live.emplace_back(600 + 200 * (i % 3), 900);
    std::set<const void*> starts;
    for (Image& image : live) {
        EXPECT_TRUE(starts.insert(image.row(0)).second);
        for (int r = 0; r < image.height(); r += image.height() - 1)
            std::memset(image.row(r), r & 0xff, size_t(image.width()) * 16);
    }
    for (size_t i = 0; i < live.size(); ++i)
        for (size_t j = i + 1; j < live.size(); ++j) {
            const auto* a0 = reinterpret_cast<const char*>(live[i].row(0));
            const auto* b0 = reinterpret_cast<const char*>(live[j].row(0));
            const size_t la = size_t(live[i].width()) * live[i].height() * 16;
            const size_t lb = size_t(live[j].width()) * live[j].height() * 16;
            EXPECT_TRUE(a0 + la <= b0 || b0 + lb <= a0) << i << " and " << j << " overlap";
        }

    // Small matrices stay on the ordinary heap and work as before.
    Image tiny(8, 8);
    tiny.at(7, 7) = {1, 2, 3, 4};
    EXPECT_EQ(tiny.at(7, 7)[3], 4.0f);

    live.clear();
    releaseKeptImageMemory();
    Image c(1200, 800);
    EXPECT_EQ(c.width(), 1200);
}

// Outside a lean scope released buffers stay kept whatever comes next; inside
// one, a buffer mapped afresh first gives back kept ones so that kept and
// live together never pass the most that was live at once, while a kept
// buffer of the right size still serves the next image.
TEST(ImageMemory, LeanScopeKeepsNoMoreThanThePeakOfLiveImages) {
    configureProcessMemory();
    releaseKeptImageMemory();
    const size_t mb = size_t(1) << 20;
    const ImageMemoryUse start = imageMemoryUse();
    { Image a(2048, 1024); } // 32 MB
    { Image b(1024, 1024); } // 16 MB, another size
    EXPECT_GE(imageMemoryUse().kept, 48 * mb) << "without a scope both stay kept";
    releaseKeptImageMemory();

    const LeanImageMemory lean;
    const void* first = nullptr;
    {
        Image a(2048, 1024);
        first = a.row(0);
    }
    {
        Image again(2048, 1024);
        EXPECT_EQ(static_cast<const void*>(again.row(0)), first) << "a kept buffer of the size is still reused";
        again.mat().setTo(cv::Scalar::all(7));
    }
    {
        Image b(1024, 1024);
        // Made of the kept buffer's pages, not fresh zeroed ones.
        EXPECT_EQ(b.row(0)[0], 7.0f);
        EXPECT_EQ(b.row(b.height() - 1)[4 * b.width() - 1], 7.0f);
        const ImageMemoryUse use = imageMemoryUse();
        EXPECT_LE(use.live + use.kept, start.live + 32 * mb) << "the 32 MB buffer went back for the new one";
        Image c(1024, 1024);
        const ImageMemoryUse both = imageMemoryUse();
        EXPECT_LE(both.live + both.kept, start.live + 32 * mb);
    }
    const ImageMemoryUse end = imageMemoryUse();
    EXPECT_EQ(end.live, start.live);
    EXPECT_GE(end.kept, 32 * mb) << "released buffers are still kept for reuse";
    releaseKeptImageMemory();
}

// In a lean scope a new buffer of another size is made of kept pages before
// fresh (zeroed) ones even while kept and live stay under the mark, and what
// it leaves of a kept buffer stays kept for the next one.
TEST(ImageMemory, LeanScopeUsesKeptPagesBeforeFreshOnes) {
    configureProcessMemory();
    releaseKeptImageMemory();
    const size_t mb = size_t(1) << 20;
    const LeanImageMemory lean;
    const ImageMemoryUse start = imageMemoryUse();
    {
        std::vector<Image> three;
        for (int i = 0; i < 3; ++i) {
            three.emplace_back(2048, 1024); // 32 MB each
            three.back().mat().setTo(cv::Scalar::all(7));
        }
    }
    Image c(1024, 1024); // 16 MB
    Image d(1024, 1024);
    for (const Image* image : {&c, &d}) {
        EXPECT_EQ(image->row(0)[0], 7.0f) << "made of kept pages";
        EXPECT_EQ(image->row(image->height() - 1)[4 * image->width() - 1], 7.0f) << "made of kept pages";
    }
    const ImageMemoryUse use = imageMemoryUse();
    EXPECT_EQ(use.live, start.live + 32 * mb);
    EXPECT_LE(use.live + use.kept, start.live + 96 * mb);
}

// Kept buffers from before a lean scope go back as soon as a new buffer is
// made of them: what the new one leaves of them is kept only as far as kept
// and live together stay under the most that was live at once.
TEST(ImageMemory, LeanScopeKeepsNoMoreOfABufferANewOneWasMadeOfThanTheMarkAllows) {
    configureProcessMemory();
    releaseKeptImageMemory();
    const size_t mb = size_t(1) << 20;
    { Image before(4096, 1024); } // 64 MB, kept
    ASSERT_GE(imageMemoryUse().kept, 64 * mb);
    const LeanImageMemory lean;
    const ImageMemoryUse start = imageMemoryUse();
    Image small(1024, 1024); // 16 MB, made of the kept buffer's pages
    small.mat().setTo(cv::Scalar::all(3));
    const ImageMemoryUse use = imageMemoryUse();
    EXPECT_EQ(use.live, start.live + 16 * mb);
    EXPECT_LE(use.live + use.kept, start.live + 16 * mb) << "the rest of the 64 MB buffer went back";
    { Image again(1024, 1024); } // still served, and kept when released
    EXPECT_EQ(small.row(small.height() - 1)[4 * small.width() - 1], 3.0f);
    EXPECT_LE(imageMemoryUse().live + imageMemoryUse().kept, start.live + 32 * mb);
}

// The pages of another library's buffer that is done with go to the kept
// image memory in an export's lean scope (never outside one): the buffer's
// ends keep what they held, its inside reads as zeros, it is freed as usual,
// and the next image is made of its pages instead of fresh ones.
TEST(ImageMemory, AdoptedPagesOfAFreedBufferMakeTheNextImage) {
    configureProcessMemory();
    releaseKeptImageMemory();
    const size_t mb = size_t(1) << 20, bytes = 40 * mb + 12345;
    auto* outside = static_cast<unsigned char*>(std::malloc(bytes));
    ASSERT_NE(outside, nullptr);
    std::memset(outside, 5, bytes);
    adoptImagePages(outside, bytes);
    EXPECT_EQ(imageMemoryUse().kept, 0u);
    EXPECT_EQ(outside[bytes / 2], 5);
    std::free(outside);

    const LeanImageMemory lean;
    const ImageMemoryUse start = imageMemoryUse();
    auto* buffer = static_cast<unsigned char*>(std::malloc(bytes));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 9, bytes);
    adoptImagePages(buffer, bytes);
    const ImageMemoryUse adopted = imageMemoryUse();
    EXPECT_GE(adopted.kept, start.kept + 36 * mb);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[bytes - 1], 9);
    EXPECT_EQ(buffer[bytes / 2], 0);
    std::memset(buffer, 1, bytes); // still the buffer's own memory
    std::free(buffer);

    Image next(2048, 1024); // 32 MB
    EXPECT_EQ(next.row(0)[0], std::bit_cast<float>(0x09090909u)) << "made of the adopted pages";
    EXPECT_LT(imageMemoryUse().kept, adopted.kept);
}

namespace {

// Makes matrices as OpenCV's own parallel loops do: in code the thread
// sanitizer does not instrument, on whichever of the loop's threads takes
// the item. Only the allocator, which is ours, is seen at work there. The
// calling thread holds on to its first item until a worker has taken one
// (for ten seconds at most): left alone it often runs them all before any
// worker wakes.
class MatrixMaker final : public cv::ParallelLoopBody {
public:
    MatrixMaker(std::vector<cv::Mat>& made, std::vector<std::thread::id>& makers, std::atomic<bool>& workerTook)
        : made_(made), makers_(makers), workerTook_(workerTook), caller_(std::this_thread::get_id()) {}
#if defined(__SANITIZE_THREAD__)
    __attribute__((no_sanitize_thread))
#endif
    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) {
            // One in eight from the kept mappings, the rest from the heap.
            if (i % 8 == 0) made_[size_t(i)].create(1024, 1024, CV_32FC1);
            else made_[size_t(i)].create(64, 64, CV_8UC1);
            makers_[size_t(i)] = std::this_thread::get_id();
            if (makers_[size_t(i)] != caller_) {
                workerTook_ = true;
                continue;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!workerTook_ && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
    }

private:
    std::vector<cv::Mat>& made_;
    std::vector<std::thread::id>& makers_;
    std::atomic<bool>& workerTook_;
    std::thread::id caller_;
};

} // namespace

// A matrix one of OpenCV's loop workers makes is freed by the thread that ran
// the loop, or by whichever thread drops it last: OpenCV's loop and its count
// of a matrix's owners order the two, and neither is visible to the thread
// sanitizer. Under it, this fails if the allocator's own record of the matrix
// is taken for memory two threads touch at once.
TEST(ImageMemory, AMatrixMadeOnALoopWorkerIsFreedOnAnotherThread) {
    configureProcessMemory();
    if (cv::getNumThreads() < 2) GTEST_SKIP() << "OpenCV runs its loops on one thread here";
    std::vector<cv::Mat> made(64);
    std::vector<std::thread::id> makers(made.size());
    std::atomic<bool> workerTook = false;
    cv::parallel_for_(cv::Range(0, int(made.size())), MatrixMaker(made, makers, workerTook), double(made.size()));
    bool offThisThread = false;
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_FALSE(made[i].empty());
        offThisThread = offThisThread || makers[i] != std::this_thread::get_id();
    }
    EXPECT_TRUE(offThisThread) << "no item was made on a worker";
    made.clear();
}
