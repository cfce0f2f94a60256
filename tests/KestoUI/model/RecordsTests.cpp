// Records of the model: the small enumerations, library entries and the
// library file, the scope computation and file-name order.

#include "ModelTestSupport.h"

#include "KestoUI/model/LibraryStore.h"
#include "KestoUI/model/ModelTypes.h"
#include "KestoUI/model/Photo.h"
#include "KestoUI/model/Scopes.h"

#include "KestoCore/base/Files.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

TEST(ModelTypes, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(compareModeFromRawValue("sideBySide"), CompareMode::sideBySide);
    EXPECT_EQ(compareModeFromRawValue("Split"), std::nullopt);
    EXPECT_EQ(scopeModeFromRawValue("Vectorscope"), ScopeMode::vector);
    EXPECT_EQ(scopeModeFromRawValue("vector"), std::nullopt);
    EXPECT_EQ(libraryFilterFromRawValue("picks"), LibraryFilter::picks);
    EXPECT_EQ(libraryFilterFromRawValue("Picks"), std::nullopt);
    for (LibraryFilter f : allLibraryFilters()) EXPECT_EQ(libraryFilterFromRawValue(rawValue(f)), f);
}

TEST(Photo, StartsEmptyAndFiltersByRatingFlagAndEdit) {
    Photo photo("/photos/IMG_1.NEF", EditRecipe());
    Photo other("/photos/IMG_1.jpg", EditRecipe());
    EXPECT_NE(photo.id, other.id);
    EXPECT_TRUE(photo.isRAW);
    EXPECT_FALSE(other.isRAW);
    EXPECT_FALSE(photo.thumbnail() || photo.masks || photo.analyzed || photo.hdr() || photo.bookmark);
    EXPECT_TRUE(photo.undo.empty() && photo.redo.empty());
    EXPECT_EQ(photo.pixelSize, Size{});

    photo.setRating(2);
    EXPECT_FALSE(passes(LibraryFilter::threeStars, photo));
    photo.setRating(3);
    EXPECT_TRUE(passes(LibraryFilter::threeStars, photo));
    photo.setFlag(-1);
    EXPECT_FALSE(passes(LibraryFilter::unrejected, photo));
    EXPECT_FALSE(passes(LibraryFilter::picks, photo));
    EXPECT_FALSE(passes(LibraryFilter::edited, photo));
    EditRecipe edited;
    edited.exposure = 0.3;
    photo.setRecipe(edited);
    EXPECT_TRUE(passes(LibraryFilter::edited, photo));
}

TEST(LibraryEntry, DecodesStrictly) {
    struct Case {
        const char* json;
        bool decodes;
        std::optional<std::string> bookmark;
    };
    const Case cases[] = {
        {R"({"path":"/a.jpg","rating":3,"flag":1})", true, std::nullopt},
        {R"({"path":"/a.jpg","rating":3,"flag":1,"bookmark":null})", true, std::nullopt},
        {R"({"path":"/a.jpg","rating":3,"flag":1,"bookmark":"AAEC/w=="})", true, std::string("\x00\x01\x02\xff", 4)},
        {R"({"path":"/a.jpg","rating":3,"flag":1,"extra":[1,2]})", true, std::nullopt},
        {R"({"path":"/a.jpg","rating":3,"flag":1,"bookmark":"not base64!"})", false, std::nullopt},
        {R"({"path":"/a.jpg","flag":1})", false, std::nullopt},
        {R"({"path":"/a.jpg","rating":"3","flag":1})", false, std::nullopt},
        {R"({"path":7,"rating":3,"flag":1})", false, std::nullopt},
        {R"([1,2])", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto entry = libraryEntryFromJson(*parseJson(c.json));
        ASSERT_EQ(entry.has_value(), c.decodes);
        if (entry) {
            EXPECT_EQ(entry->bookmark, c.bookmark);
        }
    }
    // The bookmark is written back byte for byte; none means no key at all.
    LibraryEntry withBookmark{"/a.jpg", std::string("\x00\x01\x02\xff", 4), 3, 1};
    EXPECT_EQ(toJson(withBookmark)["bookmark"], "AAEC/w==");
    EXPECT_EQ(libraryEntryFromJson(toJson(withBookmark)), withBookmark);
    EXPECT_FALSE(toJson(LibraryEntry{"/a.jpg", std::nullopt, 0, 0}).contains("bookmark"));
}

TEST(LibraryEntry, PathsThatAreNotUtf8AreStoredLosslessly) {
    // A file name in Latin-1 from an old camera or archive: é is the single
    // byte 0xE9, which is not UTF-8.
    const LibraryEntry latin{"/card/caf\xe9 50%.jpg", std::nullopt, 3, 1};
    const std::string text = LibraryStore::encode({latin});
    const auto json = parseJson(text); // valid JSON, so valid UTF-8
    ASSERT_TRUE(json);
    const Json& stored = (*json)[0];
    // Readable: the name with a replacement character, and the exact bytes
    // with the byte that is not UTF-8 (and the per cent sign) escaped.
    EXPECT_EQ(stored.value("path", ""), "/card/caf\xef\xbf\xbd 50%.jpg");
    EXPECT_EQ(stored.value("rawPath", ""), "/card/caf%E9 50%25.jpg");
    EXPECT_EQ(libraryEntryFromJson(stored), latin);

    // UTF-8 paths are written and read exactly as before: no second key, and
    // per cent signs are not escapes there.
    const LibraryEntry utf8{"/card/caf\xc3\xa9 %E9.jpg", std::nullopt, 2, 0};
    const Json plain = toJson(utf8);
    EXPECT_EQ(plain["path"], utf8.path);
    EXPECT_FALSE(plain.contains("rawPath"));
    EXPECT_EQ(libraryEntryFromJson(*parseJson(R"({"path":"/card/caf\u00e9 %E9.jpg","rating":2,"flag":0})")), utf8);

    // Damaged escapes fail the entry like a bad bookmark does; a path edited
    // by hand since (no longer the readable form of rawPath) wins over it.
    EXPECT_FALSE(libraryEntryFromJson(*parseJson(R"({"path":"/a\ufffd.jpg","rawPath":"/a%E.jpg","rating":0,"flag":0})")));
    EXPECT_FALSE(libraryEntryFromJson(*parseJson(R"({"path":"/a\ufffd.jpg","rawPath":7,"rating":0,"flag":0})")));
    const auto edited = libraryEntryFromJson(*parseJson(R"({"path":"/b.jpg","rawPath":"/a%E9.jpg","rating":0,"flag":0})"));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->path, "/b.jpg");
}

TEST(LibraryStore, DamagedFileKeepsItsGoodEntriesAndIsSetAsideBeforeTheNextWrite) {
    const auto folder = test::freshFolder("library");
    const auto file = folder / "library.json";
    const std::string damaged =
        R"([{"path":"/a.jpg","rating":1,"flag":0},{"path":"/b.jpg","flag":0},{"path":"/c.jpg","rating":5,"flag":1}])";
    ASSERT_TRUE(writeFileAtomically(file, damaged));

    LibraryStore store(file);
    const auto contents = store.read();
    EXPECT_TRUE(contents.damaged);
    ASSERT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(contents.entries[1].path, "/c.jpg");

    ASSERT_TRUE(store.write(contents.entries));
    ASSERT_TRUE(store.setAside());
    EXPECT_EQ(readFile(*store.setAside()), damaged);
    // The new file is whole again, and a second write replaces it in place.
    LibraryStore again(file);
    EXPECT_FALSE(again.read().damaged);
    ASSERT_TRUE(again.write({}));
    EXPECT_FALSE(again.setAside());

    // Text that is not JSON at all is kept as well.
    ASSERT_TRUE(writeFileAtomically(file, "{oops"));
    LibraryStore broken(file);
    EXPECT_TRUE(broken.read().damaged);
    ASSERT_TRUE(broken.write({}));
    EXPECT_EQ(readFile(*broken.setAside()), "{oops");
}

TEST(Scopes, PixelsLandInTheirBinsAndCells) {
    struct Case {
        uint8_t r, g, b;
        int luminanceBin, paradeRow, column, row;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 95, 64, 64},       {255, 255, 255, 63, 0, 64, 64}, {128, 128, 128, 32, 48, 64, 64},
        {255, 0, 0, 13, -1, 50, 6},     {0, 255, 0, -1, -1, 19, 116},   {0, 0, 255, -1, -1, 121, 69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        const uint8_t pixel[4] = {c.r, c.g, c.b, 17};
        const ScopeSet set = computeScopes(pixel, 1, 1);
        ASSERT_EQ(set.histogram.size(), 4u);
        if (c.luminanceBin >= 0) {
            for (int bin = 0; bin < 64; ++bin) EXPECT_EQ(set.histogram[0][bin], bin == c.luminanceBin ? 1.f : 0.f);
            EXPECT_EQ(set.histogram[1][c.r >> 2], 1.f);
        }
        if (c.paradeRow >= 0)
            for (int p = 0; p < 3; ++p) {
                const uint8_t* px = set.parade->data.data() + (size_t(c.paradeRow) * paradeWidth + p * 128) * 4;
                EXPECT_GT(int(px[0]) + px[1] + px[2], 0);
            }
        int lit = 0;
        for (int i = 0; i < vectorSide * vectorSide; ++i)
            if (set.vector->data[size_t(i) * 4 + 3]) {
                ++lit;
                EXPECT_EQ(i, c.row * vectorSide + c.column);
            }
        EXPECT_EQ(lit, 1);
    }
    const ScopeSet empty = computeScopes(nullptr, 0, 0);
    EXPECT_TRUE(empty.histogram.empty());
    EXPECT_FALSE(empty.parade || empty.vector);

    // Two pixels wide: x = 1 maps to parade column 64.
    const uint8_t two[8] = {255, 255, 255, 0, 255, 255, 255, 0};
    const ScopeSet set = computeScopes(two, 2, 1);
    EXPECT_GT(set.parade->data[64 * 4], 0);
    EXPECT_EQ(set.parade->data[32 * 4], 0);
}

TEST(FileNameOrder, SortsByNameAloneStably) {
    std::vector<std::filesystem::path> urls{"b/Z.jpg", "a/a.jpg", "c/Z.jpg", "x/IMG_9.jpg", "y/IMG_10.jpg",
                                            "z/B.jpg"};
    AppModel::sortByFileName(urls);
    const std::vector<std::filesystem::path> expected{"z/B.jpg",      "y/IMG_10.jpg", "x/IMG_9.jpg",
                                                      "b/Z.jpg",      "c/Z.jpg",      "a/a.jpg"};
    EXPECT_EQ(urls, expected);
}
