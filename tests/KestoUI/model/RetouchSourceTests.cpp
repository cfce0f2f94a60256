// Retouch clicks that come before the sample pixels have landed: the spot is
// stored at once, its source is chosen in the background and lands in the
// click's undo step, and the main thread renders nothing meanwhile.

#include "ModelTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

using namespace kesto;
using namespace kesto::ui;

namespace {

// Holds a serial queue at a job of its own until opened, so nothing queued
// after it can run or land.
class QueueGate {
public:
    explicit QueueGate(SerialQueue& queue) {
        std::shared_future<void> wait = release_.get_future().share();
        queue.async([wait] { wait.wait(); });
    }
    ~QueueGate() { open(); }
    void open() {
        if (open_) return;
        open_ = true;
        release_.set_value();
    }

private:
    std::promise<void> release_;
    bool open_ = false;
};

Point sourceOf(const RetouchSpot& spot) { return {spot.sx, spot.sy}; }

} // namespace

namespace kesto {
void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
} // namespace kesto

namespace {

struct RetouchSources : testing::Test {
    test::ModelFixture m;
    std::filesystem::path folder = test::freshFolder("photos");
    PhotoRef a, b;
    // p2 is close enough to p1 that its source depends on how the first spot
    // was healed.
    static constexpr Point p1{0.4, 0.5}, p2{0.37, 0.5};
    // What clicks at p1, then p2, choose once the sample pixels are there.
    Point r1, r2;

    void SetUp() override {
        std::vector<std::filesystem::path> urls;
        for (const char* name : {"a.jpg", "b.jpg"}) urls.push_back(test::copyInto(test::samplePhoto(), folder, name));
        m->open(urls);
        ASSERT_TRUE(test::settle(*m.model));
        a = m->photos()[0];
        b = m->photos()[1];
        ASSERT_EQ(m->currentID(), a->id);

        m->toggleRetouchMode();
        for (Point p : {p1, p2}) {
            ASSERT_TRUE(test::settle(*m.model));
            ASSERT_TRUE(m->retouchSamplePixels());
            m->addRetouchSpot(p);
        }
        r1 = sourceOf(m->recipe().spots[0]);
        r2 = sourceOf(m->recipe().spots[1]);
        // The fallback is three radii to the right: the photo must lead the
        // choice elsewhere, or nothing here would be shown.
        ASSERT_NE(r1, (Point{p1.x + 3 * m->retouchRadius(), p1.y}));
        m->undo();
        m->undo();
        ASSERT_TRUE(m->recipe().spots.empty());
        ASSERT_TRUE(test::settle(*m.model));
    }

    // Leaves the sample pixels stale, as right after a spot change.
    void staleSamplePixels() { m->retouchPixels.reset(); }
};

} // namespace

TEST_F(RetouchSources, ClicksBeforeThePixelsRenderNothingHereAndLandTheSourcesOfImmediateClicks) {
    staleSamplePixels();
    const size_t steps = a->undo.size();
    {
        // With both queues held, any render during the clicks is the main
        // thread's.
        QueueGate background(m->service().background());
        QueueGate previews(m->service().queue());
        const uint64_t renders = m->service().renderer().cacheStats().renders;
        m->addRetouchSpot(p1);
        m->addRetouchSpot(p2);
        EXPECT_EQ(m->service().renderer().cacheStats().renders, renders);
        ASSERT_EQ(m->recipe().spots.size(), 2u);
        EXPECT_EQ(sourceOf(m->recipe().spots[0]), (Point{p1.x + 3 * m->retouchRadius(), p1.y}));
        EXPECT_EQ(m->retouchSourcesPending().size(), 2u);
        EXPECT_EQ(a->undo.size(), steps + 2);
        m.clock.advance(1); // the source lands after the merge window
    }
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_EQ(m->recipe().spots.size(), 2u);
    EXPECT_EQ(sourceOf(m->recipe().spots[0]), r1);
    EXPECT_EQ(sourceOf(m->recipe().spots[1]), r2);
    EXPECT_TRUE(m->retouchSourcesPending().empty());
    EXPECT_EQ(a->recipe(), m->recipe());
    // Landing made no step of its own, and the prefetch for the next click
    // followed it.
    EXPECT_EQ(a->undo.size(), steps + 2);
    EXPECT_TRUE(m->retouchSamplePixels());
    m->undo();
    ASSERT_EQ(m->recipe().spots.size(), 1u);
    EXPECT_EQ(sourceOf(m->recipe().spots[0]), r1);
}

TEST_F(RetouchSources, WhatHappensBeforeTheSourceLands) {
    const Point moved{0.2, 0.3};
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        size_t stepsAfter; // undo steps on the photo clicked, the click's included
        std::function<void()> check;
    };
    const Case cases[] = {
        {"undo, then redo brings the chosen source",
         [&] { m->undo(); }, 0,
         [&] {
             EXPECT_TRUE(m->recipe().spots.empty());
             m->redo();
             ASSERT_EQ(m->recipe().spots.size(), 1u);
             EXPECT_EQ(sourceOf(m->recipe().spots[0]), r1);
         }},
        {"removed, then the removal undone",
         [&] { m->removeRetouchSpot(m->recipe().spots[0].id); }, 2,
         [&] {
             EXPECT_TRUE(m->recipe().spots.empty());
             m->undo();
             ASSERT_EQ(m->recipe().spots.size(), 1u);
             EXPECT_EQ(sourceOf(m->recipe().spots[0]), r1);
         }},
        {"retouch mode left",
         [&] { m->toggleRetouchMode(); }, 1,
         [&] {
             ASSERT_EQ(m->recipe().spots.size(), 1u);
             EXPECT_EQ(sourceOf(m->recipe().spots[0]), r1);
             m->toggleRetouchMode();
         }},
        {"source dragged by hand stays",
         [&] { m->setRetouchSource(m->recipe().spots[0].id, moved); }, 1,
         [&] {
             ASSERT_EQ(m->recipe().spots.size(), 1u);
             EXPECT_NEAR(m->recipe().spots[0].sx, moved.x, 1e-9);
             EXPECT_NEAR(m->recipe().spots[0].sy, moved.y, 1e-9);
         }},
        {"another photo selected: the source lands on the one left, and its file",
         [&] { m->select(b->id); }, 1,
         [&] {
             EXPECT_EQ(m->currentID(), b->id);
             EXPECT_TRUE(m->recipe().spots.empty());
             ASSERT_EQ(a->recipe().spots.size(), 1u);
             EXPECT_EQ(sourceOf(a->recipe().spots[0]), r1);
             const std::optional<EditRecipe> stored = m->recipes().load(a->url);
             ASSERT_TRUE(stored);
             EXPECT_EQ(*stored, a->recipe());
             m->select(a->id);
             ASSERT_TRUE(test::settle(*m.model));
             EXPECT_EQ(m->recipe(), a->recipe());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m->currentID(), a->id);
        const EditRecipe start = m->recipe();
        const size_t steps = a->undo.size();
        staleSamplePixels();
        {
            QueueGate background(m->service().background());
            m->addRetouchSpot(p1);
            ASSERT_EQ(m->retouchSourcesPending().size(), 1u);
            c.meanwhile();
            m.clock.advance(1);
        }
        ASSERT_TRUE(test::settle(*m.model));
        EXPECT_TRUE(m->retouchSourcesPending().empty());
        EXPECT_EQ(a->undo.size(), steps + c.stepsAfter);
        c.check();
        // Back to the start for the next case: the click was one step.
        while (a->undo.size() > steps) m->undo();
        EXPECT_EQ(a->recipe(), start);
        if (m->currentID() == a->id) {
            EXPECT_EQ(m->recipe(), start);
        }
        ASSERT_TRUE(test::settle(*m.model));
    }
}
