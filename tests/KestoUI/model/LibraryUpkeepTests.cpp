// The library through everyday accidents: a drive that comes back, a file
// that names a photo many times, a damaged or unusable library file, a save
// that fails, and bulk changes under a filter.

#include "ModelTestSupport.h"

#include "KestoCore/base/Files.h"
#include "KestoUI/model/LibraryWriter.h"
#include "support/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

// The file has no bytes at all, so a test using it can rely on its path and marks but not on any
// picture. Opening it also empties a file already there.
void emptyPhoto(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "";
}

// The list goes to disk without passing through a model, so it may hold duplicates and odd
// spellings as given. A failed ASSERT leaves only this helper; the calling test runs on.
void writeLibrary(const fs::path& support, const std::vector<LibraryEntry>& entries) {
    ASSERT_TRUE(writeFileAtomically(support / "library.json", LibraryStore::encode(entries)));
}

// A new store reads the file itself, so the result is what reached the disk and not what a model
// still holds. EXPECT is used because ASSERT cannot stand in a function that returns a value.
std::vector<LibraryEntry> readLibrary(const fs::path& support) {
    LibraryStore store(support / "library.json");
    auto contents = store.read();
    EXPECT_FALSE(contents.damaged);
    return contents.entries;
}

std::string name(const PhotoRef& photo) { return photo ? photo->url.filename().string() : "none"; }

} // namespace

TEST(KeptEntries, TwentyThousandPhotosComingBackTakeTheirMarksBackInOneImport) {
    const auto support = test::freshFolder("support");
    const auto card = test::freshFolder("card") / "DCIM";
    constexpr int count = 20000;
    std::vector<LibraryEntry> entries;
    for (int i = 0; i < count; ++i) {
        char file[32];
        // Five padded digits make name order the same as number order. The checks below need that,
        // as they compare photos()[i] with entries[i].
        std::snprintf(file, sizeof file, "IMG_%05d.jpg", i);
        // Ratings run 0 to 5 and flags -1 to 1, so neighbours always differ and a shift by one
        // place would show. Entry 4 gets rating 4 and flag 0; entry 9999 gets rating 3 and flag
        // -1.
        entries.push_back({(card / file).string(), std::nullopt, i % 6, i % 3 - 1});
    }
    writeLibrary(support, entries);

    AppModel model(support);
    // The card is not mounted: nothing is listed, everything is kept.
    model.restoreLibrary();
    EXPECT_TRUE(model.photos().empty());

    // It is back. Every photo returns with its marks; the file names each
    // once. (A look-up of every kept entry per returning photo took minutes
    // here.)
    emptyPhoto(card / "IMG_00000.jpg");
    // Hard links give one empty file all the other names, which is cheaper than making 20,000
    // files. They work only within one file system, so the source lies in the same folder.
    for (int i = 1; i < count; ++i) fs::create_hard_link(card / "IMG_00000.jpg", entries[size_t(i)].path);
    // The folder above DCIM is opened, so the import has to go down a level to reach paths that
    // match the kept entries.
    model.open({card.parent_path()});
    ASSERT_EQ(model.photos().size(), size_t(count));
    // Both ends, one from the middle and a few early ones: between them these have every rating
    // from 0 to 5 and all three flags.
    for (int i : {0, 1, 2, 4, 5, 9999, count - 1}) {
        SCOPED_TRACE(i);
        const Photo& photo = *model.photos()[size_t(i)];
        EXPECT_EQ(photo.url, fs::path(entries[size_t(i)].path));
        EXPECT_EQ(photo.rating(), i % 6);
        EXPECT_EQ(photo.flag(), i % 3 - 1);
    }
    model.flushLibrary();
    const auto saved = readLibrary(support);
    ASSERT_EQ(saved.size(), size_t(count));
    // Compares the whole list, so order, paths and marks are also checked for the photos not
    // sampled above.
    EXPECT_EQ(saved, entries);
}

TEST(KeptEntries, APhotoNamedTwiceAmongTheKeptEntriesComesBackOnceWithTheFirstEntrysMarks) {
    const auto support = test::freshFolder("support");
    const auto card = test::freshFolder("card");
    // Written by hand or by an older version: the missing photo twice.
    writeLibrary(support, {{(card / "a.jpg").string(), std::nullopt, 4, 1},
                           {(card / "b.jpg").string(), std::nullopt, 2, 0},
                           {(card / "./a.jpg").string(), std::nullopt, 1, -1}});
    AppModel model(support);
    model.restoreLibrary();
    // The file is made only after the restore. Had it existed earlier, the photo would have been
    // listed at once and the path through the kept entries would go untested.
    emptyPhoto(card / "a.jpg");
    model.open({card / "a.jpg"});
    ASSERT_EQ(model.photos().size(), 1u);
    EXPECT_EQ(model.photos()[0]->rating(), 4);
    EXPECT_EQ(model.photos()[0]->flag(), 1);
    model.flushLibrary();
    const auto saved = readLibrary(support);
    ASSERT_EQ(saved.size(), 2u); // b still kept, a once
    // The entry still missing is written ahead of the listed photo, although a came first in the
    // old file. The second spelling, "./a.jpg", is gone: it counted as the same photo.
    EXPECT_EQ(fs::path(saved[0].path).filename(), "b.jpg");
    EXPECT_EQ(saved[1].path, (card / "a.jpg").string());
}

TEST(Restore, ALibraryNamingOnePhotoThousandsOfTimesListsItOnce) {
    const auto support = test::freshFolder("support");
    const auto folder = test::freshFolder("photos");
    emptyPhoto(folder / "a.jpg");
    emptyPhoto(folder / "b.jpg");
    std::vector<LibraryEntry> entries;
    // The first entry of a photo is the one kept.
    entries.push_back({(folder / "a.jpg").string(), std::nullopt, 3, 1});
    // None of these has the first entry's flag of 1, so taking the marks from any later one would
    // fail the checks, even where i % 6 happens to be 3.
    for (int i = 0; i < 5000; ++i) entries.push_back({(folder / "a.jpg").string(), std::nullopt, i % 6, -1});
    entries.push_back({(folder / "b.jpg").string(), std::nullopt, 5, 0});
    // No folder x is made, so this name meets the first one only when the path text is normalised.
    entries.push_back({(folder / "x" / ".." / "a.jpg").string(), std::nullopt, 1, 0}); // the same file
    writeLibrary(support, entries);

    AppModel model(support);
    model.restoreLibrary();
    ASSERT_EQ(model.photos().size(), 2u);
    EXPECT_EQ(model.photos()[0]->rating(), 3);
    EXPECT_EQ(model.photos()[0]->flag(), 1);
    EXPECT_EQ(model.photos()[1]->rating(), 5);
    // A change makes the model save, so the file read next is the model's own: 5003 entries went
    // in and 2 come out.
    model.setRating(4);
    model.flushLibrary();
    EXPECT_EQ(readLibrary(support).size(), 2u);
    test::settle(model);
}

TEST(Restore, ADamagedLibraryIsSetAsideBeforeItIsSaidToBe) {
    const auto support = test::freshFolder("support");
    // This is well-formed JSON; only the second entry lacks its rating and flag. One such entry is
    // enough for the whole file to count as damaged.
    const std::string damaged = R"([{"path":"/card/a.jpg","rating":1,"flag":0},{"path":"/card/b.jpg"}])";
    ASSERT_TRUE(writeFileAtomically(support / "library.json", damaged));
    AppModel model(support);
    model.restoreLibrary();
    // Said at start, and true when said: nothing has been saved yet.
    ASSERT_TRUE(model.exportMessage());
    EXPECT_NE(model.exportMessage()->find("library.json.damaged"), std::string::npos) << *model.exportMessage();
    // The file set aside matches byte for byte, so the good entry for a.jpg can still be recovered
    // from it.
    EXPECT_EQ(readFile(support / "library.json.damaged"), damaged);
    test::settle(model);
}

TEST(Restore, ALibraryFileThatCannotBeReadIsNeverReplacedByALaterSave) {
    const auto support = test::freshFolder("support");
    const auto folder = test::freshFolder("photos");
    emptyPhoto(folder / "new.jpg");
    // Not a file at all (a folder in its place, as a broken copy may leave).
    fs::create_directories(support / "library.json");
    // The file inside shows later that the folder was moved whole. It also keeps the folder from
    // being removed as an empty one.
    std::ofstream(support / "library.json" / "inside") << "kept";
    AppModel model(support);
    model.restoreLibrary();
    ASSERT_TRUE(model.exportMessage());
    EXPECT_NE(model.exportMessage()->find("library.json.damaged"), std::string::npos) << *model.exportMessage();
    model.open({folder});
    // Nothing is selected by hand: opening the folder leaves its photo ready to take the rating.
    model.setRating(3);
    model.flushLibrary();
    EXPECT_EQ(readFile(support / "library.json.damaged" / "inside"), "kept");
    const auto saved = readLibrary(support);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].rating, 3);
    test::settle(model);
}

TEST(LibraryWriter, AFailedWriteIsTriedAgainUntilItIsWrittenTheNewestListWinning) {
    const auto folder = test::freshFolder("writer");
    const fs::path file = folder / "library.json";
    LibraryStore store(file);
    std::vector<bool> outcomes;
    // The inner block ends the writer before the file is read. The list and the lock are declared
    // outside it because the callback refers to them until then.
    std::mutex lock;
    {
        LibraryWriter writer(
            store,
            [&](bool written) {
                // Retries go on while the test's own thread sleeps, so the callback can run on
                // another thread and the list needs the lock.
                std::lock_guard held(lock);
                outcomes.push_back(written);
            },
            std::chrono::milliseconds(20));
        // A folder where the file goes: every write fails.
        fs::create_directories(file / "blocker");
        writer.write({{"/a.jpg", std::nullopt, 1, 0}});
        // A flush waits for an attempt, not for success: it returns with the write failed, and
        // failing() already says so.
        writer.flush();
        EXPECT_TRUE(writer.failing());
        // This list takes the place of the one still waiting. Rating 5 in the file at the end
        // shows that the older list was not written over it.
        writer.write({{"/a.jpg", std::nullopt, 5, 1}});
        writer.flush();
        EXPECT_TRUE(writer.failing());
        fs::remove_all(file);
        // Waits up to 2000 times 5 ms, about ten seconds, for a retry due every 20 ms. It makes no
        // new write, so only the writer's own retry can succeed.
        for (int i = 0; i < 2000 && writer.failing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(writer.failing());
    }
    const auto saved = readLibrary(folder);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].rating, 5);
    std::lock_guard held(lock);
    // Both flushes failed, and perhaps some retries too, yet false was reported once. The callback
    // hears of a change in the outcome, not of each attempt.
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
}

TEST(LibraryWriter, AListThatCannotBeWrittenIsTriedOnceMoreAtTheEnd) {
    const auto folder = test::freshFolder("writer");
    const fs::path file = folder / "library.json";
    LibraryStore store(file);
    {
        // A retry far off: only the ending tries again.
        LibraryWriter writer(store, nullptr, std::chrono::hours(1));
        fs::create_directories(file);
        writer.write({{"/a.jpg", std::nullopt, 2, 0}});
        // Makes sure the first attempt fails while the folder is in the way. Without it the write
        // might start after the folder is gone and succeed, and the last try would go untested.
        writer.flush();
        // The folder is empty, so a plain remove is enough. The path is now free just before the
        // block ends and the writer with it.
        fs::remove(file);
    }
    const auto saved = readLibrary(folder);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].rating, 2);
}

TEST(Library, AFailedSaveIsSaidUntilASaveSucceeds) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    emptyPhoto(folder / "a.jpg");
    emptyPhoto(folder / "b.jpg");
    m->open({folder});
    // Gets the first save finished, so that no earlier write is left to meet the folder put in its
    // place below.
    m->flushLibrary();
    const fs::path file = m.support / "library.json";
    fs::remove(file);
    fs::create_directories(file / "blocker");
    m->setRating(5);
    // The failure is reported some time after the change, hence the wait. ASSERT stops the test
    // here, as the next line reads the optional's value.
    ASSERT_TRUE(test::waitFor([&] { return m->exportMessage().has_value(); }, 20000));
    EXPECT_EQ(*m->exportMessage(), "The library could not be saved; trying again.");
    // Another photo: still said.
    m->select(m->photos()[1]->id);
    EXPECT_EQ(*m->exportMessage(), "The library could not be saved; trying again.");
    // The disk is usable again: what was shown reaches the file.
    fs::remove_all(file);
    // An empty optional also differs from the text, so the wait ends whether the message is
    // cleared or replaced by another.
    ASSERT_TRUE(test::waitFor([&] { return m->exportMessage() != "The library could not be saved; trying again."; },
                              20000));
    // There is no flush and no new change before this read: the retry alone must have written the
    // rating.
    const auto saved = readLibrary(m.support);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].rating, 5);
}

TEST(Import, ASynchronousImportHandsItsPhotosToTheModelsThread) {
    test::ModelFixture m;
    m->ephemeralLibrary = true;
    const auto folder = test::freshFolder("photos");
    emptyPhoto(folder / "p000.jpg");
    // Enough for the work to be spread over the workers.
    for (int i = 1; i < 600; ++i) {
        char file[16];
        std::snprintf(file, sizeof file, "p%03d.jpg", i);
        fs::create_hard_link(folder / "p000.jpg", folder / file);
    }
    m->open({folder});
    ASSERT_EQ(m->photos().size(), 600u);
    // A QObject belongs to the thread that created it. A photo left with a worker would have its
    // queued calls delivered there, or not at all once that thread had ended.
    for (const PhotoRef& photo : m->photos()) ASSERT_EQ(photo->thread(), m->thread()) << name(photo);
}

TEST(Library, TheSavedMarksBelongToThePhotosTheyAreSavedWith) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    for (const char* file : {"a.jpg", "b.jpg", "c.jpg"}) emptyPhoto(folder / file);
    m->open({folder});
    m->setSelection({m->photos()[0]->id});
    m->setRating(1);
    m->flushLibrary();
    // The order changes with no one listening (as a view with its signals
    // blocked would see it): the next save still pairs each photo with
    // its own rating.
    std::vector<PhotoRef> reversed(m->photos().rbegin(), m->photos().rend());
    m->blockSignals(true);
    m->setPhotos(reversed);
    m->blockSignals(false);
    m->setSelection({reversed[0]->id});
    m->setRating(3);
    m->flushLibrary();
    const auto saved = readLibrary(m.support);
    ASSERT_EQ(saved.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(saved[i].path);
        EXPECT_EQ(saved[i].path, reversed[i]->url.string());
        EXPECT_EQ(saved[i].rating, reversed[i]->rating());
    }
}

// ---- a filter and the selection ------------------------------------------------

namespace {

// Photos a to f with ratings 0 3 4 1 5 0, none flagged.
struct FilteredLibrary : test::ModelFixture {
    // Stays in the order a to f whatever the model hides or removes, so a test can always find a
    // photo by its letter.
    std::vector<PhotoRef> p;
    FilteredLibrary() {
        model->ephemeralLibrary = true;
        const int ratings[] = {0, 3, 4, 1, 5, 0};
        for (int i = 0; i < 6; ++i) {
            auto photo = std::make_shared<Photo>(fs::path("/nowhere") / (std::string(1, char('a' + i)) + ".jpg"),
                                                 EditRecipe());
            // The marks are set before the model gets the photos, so they are starting values and
            // not changes it has to follow.
            photo->setMarks(ratings[i], 0);
            p.push_back(photo);
        }
        model->setPhotos(p);
    }
    // Each letter is an index counted from 'a': "bce" picks p[1], p[2] and p[4]. Only a to f may
    // be used, as nothing checks the range.
    std::set<Uuid> ids(const std::string& letters) const {
        std::set<Uuid> chosen;
        for (char c : letters) chosen.insert(p[size_t(c - 'a')]->id);
        return chosen;
    }
    // Walks the photos and not the set, which is ordered by id. The letters thus come out in
    // alphabetical order and can be compared as text.
    std::string letters(const std::set<Uuid>& chosen) const {
        std::string text;
        for (const PhotoRef& photo : p)
            if (chosen.count(photo->id)) text += photo->url.stem().string();
        return text;
    }
};

struct FilterCase {
    const char* what;
    LibraryFilter startFilter;
    // Must be a letter from a to f, because it is used as an index; '-' has a meaning only in the
    // field for afterwards.
    char current;
    const char* selected;
    std::function<void(AppModel&)> action;
    // After: the current photo ('-' for none), the selection and how many
    // photos are shown.
    char currentAfter;
    const char* selectedAfter;
    size_t shownAfter;
};

// Lets GoogleTest name a failing case by its words; without it the struct would be printed as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const FilterCase& c) { return out << c.what; }

class FilterAndSelection : public testing::TestWithParam<FilterCase> {};

} // namespace

TEST_P(FilterAndSelection, WhatTheFilterHidesLeavesTheSelectionAndTheCurrentPhotoMovesToTheNearestShown) {
    const FilterCase& c = GetParam();
    FilteredLibrary lib;
    AppModel& m = *lib.model;
    m.setFilter(c.startFilter);
    m.select(lib.p[size_t(c.current - 'a')]->id);
    // Set after the current photo, and wider than it: the selection is replaced while the current
    // photo stays. The case starting at d with all six selected depends on this.
    m.setSelection(lib.ids(c.selected));
    c.action(m);
    EXPECT_EQ(c.currentAfter == '-' ? std::string("none") : std::string(1, c.currentAfter) + ".jpg", name(m.current()));
    EXPECT_EQ(lib.letters(m.selection()), c.selectedAfter);
    EXPECT_EQ(m.visiblePhotos().size(), c.shownAfter);
    // Never more selected than shown: the header's "n of m" stays true.
    EXPECT_LE(m.selection().size(), m.visiblePhotos().size());
}

// Three stars and up shows b, c and e. Distance is counted in the full list, and a tie goes to the
// later photo: with b, c and d rejected, a and e are both two places from c, and e is taken.
INSTANTIATE_TEST_SUITE_P(
    Library, FilterAndSelection,
    testing::Values(
        FilterCase{"reject under Hide rejected", LibraryFilter::unrejected, 'c', "bcd",
                   [](AppModel& m) { m.setFlag(-1); }, 'e', "e", 3},
        FilterCase{"reject all under Hide rejected", LibraryFilter::unrejected, 'a', "abcdef",
                   [](AppModel& m) { m.setFlag(-1); }, '-', "", 0},
        FilterCase{"rate down under 3 stars and up", LibraryFilter::threeStars, 'b', "bc",
                   [](AppModel& m) { m.setRating(2); }, 'e', "e", 1},
        FilterCase{"rate up under 3 stars and up", LibraryFilter::threeStars, 'b', "bce",
                   [](AppModel& m) { m.setRating(5); }, 'b', "bce", 3},
        FilterCase{"pick under Picks", LibraryFilter::all, 'a', "a",
                   [](AppModel& m) {
                       // The flag comes first. With the filter on before any photo is picked,
                       // nothing would be shown or selected, and the flag would have no photo to
                       // go to.
                       m.setFlag(1);
                       m.setFilter(LibraryFilter::picks);
                   },
                   'a', "a", 1},
        FilterCase{"a filter turned on", LibraryFilter::all, 'd', "abcdef",
                   [](AppModel& m) { m.setFilter(LibraryFilter::threeStars); }, 'e', "bce", 3},
        FilterCase{"a filter showing nothing", LibraryFilter::all, 'b', "b",
                   [](AppModel& m) { m.setFilter(LibraryFilter::picks); }, '-', "", 0},
        FilterCase{"a filter turned off again", LibraryFilter::all, 'd', "d",
                   [](AppModel& m) {
                       // Hides every photo, so nothing is current in between. That d is current
                       // and selected again afterwards shows the model does not simply fall back
                       // to the first photo.
                       m.setFilter(LibraryFilter::picks);
                       m.setFilter(LibraryFilter::all);
                   },
                   'd', "d", 6},
        FilterCase{"the current photo removed under a filter", LibraryFilter::threeStars, 'c', "c",
                   [](AppModel& m) { m.removeSelected(); }, 'b', "b", 2},
        FilterCase{"Shift-click over hidden photos", LibraryFilter::threeStars, 'b', "b",
                   [](AppModel& m) { m.select(m.photos()[4]->id, false, true); }, 'b', "bce", 3}),
    [](const testing::TestParamInfo<FilterCase>& info) {
        std::string text;
        // GoogleTest allows only letters, digits and underscores here, and names must stay unique
        // after the change. The cast is needed because isalnum is undefined for negative char
        // values.
        for (const char* c = info.param.what; *c; ++c) text += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return text;
    });

TEST(Selection, TheArrowKeysStepOverWhatTheFilterHides) {
    FilteredLibrary lib;
    AppModel& m = *lib.model;
    m.setFilter(LibraryFilter::threeStars); // b c e shown
    m.select(lib.p[1]->id);
    std::string path = name(m.current());
    // Steps count shown photos and stop at the ends. From b, two steps reach c and e, passing d;
    // the third stays on e; -2 goes back to b, and -1 stays there.
    for (int step : {1, 1, 1, -2, -1}) {
        m.selectNeighbour(step);
        path += ' ';
        path += name(m.current());
    }
    EXPECT_EQ(path, "b.jpg c.jpg e.jpg e.jpg b.jpg b.jpg");
}

TEST(Selection, RejectingTwentyThousandSelectedPhotosUnderAFilterAnnouncesOneChange) {
    test::ModelFixture m;
    m->ephemeralLibrary = true;
    std::vector<PhotoRef> photos;
    // All share one path, so only their ids tell them apart.
    for (int i = 0; i < 20004; ++i) photos.push_back(std::make_shared<Photo>(fs::path("/nowhere/p.jpg"), EditRecipe()));
    m->setPhotos(photos);
    m->setFilter(LibraryFilter::unrejected);
    m->select(photos[1]->id);
    // Extends the selection from photo 1 to the last: indexes 1 to 20003 make 20,003 photos,
    // leaving out only photo 0.
    m->select(photos[20003]->id, false, true);
    ASSERT_EQ(m->selection().size(), 20003u);
    int single = 0, many = 0;
    const auto one = QObject::connect(&PhotoChanges::shared(), &PhotoChanges::changed, [&] { ++single; });
    const auto all = QObject::connect(&PhotoChanges::shared(), &PhotoChanges::manyChanged, [&] { ++many; });
    m->setFlag(-1);
    // The sender is shared and outlives this test, while the lambdas refer to its local counters.
    // Left connected, a later change would write to counters that are gone.
    QObject::disconnect(one);
    QObject::disconnect(all);
    EXPECT_EQ(single, 0);
    EXPECT_EQ(many, 1);
    EXPECT_EQ(m->visiblePhotos().size(), 1u);
    // Photo 0 was not selected before. As the only one still shown it becomes current, and the
    // selection with it.
    EXPECT_EQ(m->current(), photos[0]);
    EXPECT_EQ(m->selection(), (std::set<Uuid>{photos[0]->id}));
}

TEST(LibraryStore, WritesTheBytesTheJsonLibraryWouldWrite) {
    // Covers escapes, control characters, text beyond ASCII, marks at the limits of 64 bits, and
    // an empty string as distinct from no value. The length 12 is given because that string starts
    // with a zero byte, where it would otherwise end.
    const std::vector<LibraryEntry> cases = {
        {"/card/a.jpg", std::nullopt, 3, 1},
        {"/card/quote \" back\\slash/tab\t nl\n cr\r bs\b ff\f bell\x07 us\x1f del\x7f.jpg", std::nullopt, 0, -1},
        {"/card/caf\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x93\xb7.jpg", std::string("\x00\xff\x10 bookmark", 12), -7, 2},
        {"/card/caf\xe9 100%.jpg", std::nullopt, INT64_MAX, INT64_MIN}, // Latin-1: not UTF-8
        {"", std::string(), 5, 0},
    };
    for (const LibraryEntry& entry : cases) {
        SCOPED_TRACE(entry.path);
        // The expected text is compact and leaves non-ASCII characters unescaped. The replace
        // handler keeps dump from throwing on bytes that are not UTF-8.
        EXPECT_EQ(LibraryStore::encode({entry}),
                  Json::array({toJson(entry)}).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    Json all = Json::array();
    for (const LibraryEntry& entry : cases) all.push_back(toJson(entry));
    const std::string text = LibraryStore::encode(cases);
    // Encoding all the entries together also checks the commas between them, which lists of one
    // cannot show.
    EXPECT_EQ(text, all.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(LibraryStore::encode({}), "[]");
    // And it reads back as written.
    const auto back = parseJson(text);
    ASSERT_TRUE(back);
    // The Latin-1 name must come back equal too. A byte swapped for the replacement character
    // could not, so the entry's JSON has to carry it in a form that can be undone.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(libraryEntryFromJson((*back)[i]), cases[i]) << i;
}
