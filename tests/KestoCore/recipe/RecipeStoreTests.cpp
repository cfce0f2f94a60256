#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/recipe/RecipeStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

class RecipeStoreTest : public ::testing::Test {
protected:
    fs::path folder = test::freshFolder("recipes");
    RecipeStore store{folder / "Recipes"};
    fs::path photo = folder / "photos" / "IMG_0001.JPG";

    void SetUp() override { fs::create_directories(photo.parent_path()); }

    static EditRecipe edit(double exposure) {
        EditRecipe r;
        r.exposure = exposure;
        r.masks.push_back(MaskLayer(MaskKind::brush));
        r.masks[0].strokes.push_back(BrushStroke({{0.1, 0.2}, {0.3, 0.4}}, 0.05));
        r.lutPath = "/luts/Teal.cube";
        r.look = LookLayer("Velvet", EditRecipe(), 60);
        r.spots.push_back(RetouchSpot(0.5, 0.5, 0.6, 0.6, 0.01));
        // Fixed identifiers, so that two calls give equal recipes.
        r.masks[0].id = *Uuid::parse("6F1C1E0A-1111-4222-8333-444455556666");
        r.spots[0].id = *Uuid::parse("6F1C1E0A-7777-4888-9999-AAAABBBBCCCC");
        return r;
    }

    std::vector<std::string> storeFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(store.directory()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path onlyStoreFile() const {
        auto names = storeFiles();
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? fs::path() : store.directory() / names[0];
    }
};

} // namespace

TEST_F(RecipeStoreTest, SavedRecipeLoadsBackEqual) {
    // A photo's own edit with a built-in look laid over it.
    const EditRecipe recipe = HouseLooks::all()[2].apply(edit(0.5), 70);
    store.save(recipe, photo);
    const auto loaded = store.load(photo);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, recipe);
    EXPECT_FALSE(fs::exists(RecipeStore::sidecar(photo)));
    // A second store on the same folder sees the same file.
    EXPECT_EQ(RecipeStore(store.directory()).load(photo), recipe);
    // Pretty-printed with sorted keys.
    const std::string text = *readFile(onlyStoreFile());
    EXPECT_LT(text.find("\"blacks\""), text.find("\"clarity\""));
    EXPECT_NE(text.find("\n  \"exposure\": 0.5"), std::string::npos);
}

TEST_F(RecipeStoreTest, FileNamesComeFromTheNormalisedPath) {
    store.save(edit(1), photo);
    const std::string name = onlyStoreFile().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}\\.vxedit"))) << name;
    EXPECT_EQ(name, sha256Hex(photo.string()).substr(0, 32) + ".vxedit");

    // "." and ".." are removed lexically; the same file is found.
    const fs::path dotted = folder / "photos" / "." / "sub" / ".." / "IMG_0001.JPG";
    EXPECT_EQ(store.load(dotted), edit(1));
    EXPECT_EQ(standardizedPhotoPath(dotted), photo.string());
    EXPECT_EQ(standardizedPhotoPath("/a/b/../../c/./d/"), "/c/d");

    // Letter case and symbolic links give other files.
    EXPECT_FALSE(store.load(folder / "photos" / "img_0001.jpg").has_value());
    fs::create_directory_symlink(photo.parent_path(), folder / "link");
    EXPECT_FALSE(store.load(folder / "link" / "IMG_0001.JPG").has_value());

    store.saveVersions({NamedVersion("First", edit(1))}, photo);
    const auto names = storeFiles();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].substr(0, 32), names[1].substr(0, 32));
    EXPECT_EQ(names[0].substr(32), ".versions.json");
}

TEST_F(RecipeStoreTest, NeutralRecipeRemovesTheFile) {
    store.save(edit(1), photo);
    store.save(EditRecipe(), photo);
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_FALSE(store.load(photo).has_value());
}

TEST_F(RecipeStoreTest, SidecarsAreWrittenWhenAskedAndAlwaysRead) {
    store.writeSidecars = true;
    store.save(edit(1), photo);
    const auto sidecar = RecipeStore::sidecar(photo);
    EXPECT_EQ(sidecar, folder / "photos" / "IMG_0001.JPG.vxedit");
    EXPECT_EQ(readFile(sidecar), readFile(onlyStoreFile()));

    // Reset with sidecars on: the sidecar holds the neutral recipe.
    store.save(EditRecipe(), photo);
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_EQ(store.load(photo), EditRecipe());

    // Another machine's edit in the sidecar alone is read.
    RecipeStore other(folder / "Other");
    EXPECT_EQ(other.load(photo), EditRecipe());
    ASSERT_TRUE(writeFileAtomically(sidecar, encodeRecipe(edit(2))));
    EXPECT_EQ(other.load(photo), edit(2));
}

TEST_F(RecipeStoreTest, ResetSticksWithSidecarsOff) {
    // A sidecar written earlier (or by someone else) holds an edit.
    ASSERT_TRUE(writeFileAtomically(RecipeStore::sidecar(photo), encodeRecipe(edit(2))));
    store.save(edit(1), photo);
    EXPECT_EQ(store.load(photo), edit(1));

    // Resetting must not bring the sidecar's edit back.
    store.save(EditRecipe(), photo);
    EXPECT_EQ(store.load(photo), EditRecipe());
    EXPECT_EQ(decodeRecipe(*readFile(RecipeStore::sidecar(photo))), edit(2));  // the sidecar is not ours to change

    // Without a sidecar the neutral file goes away again.
    fs::remove(RecipeStore::sidecar(photo));
    store.save(EditRecipe(), photo);
    EXPECT_TRUE(storeFiles().empty());
}

TEST_F(RecipeStoreTest, DamagedStoreFileFallsBackToTheSidecar) {
    store.save(edit(1), photo);
    const fs::path file = onlyStoreFile();
    ASSERT_TRUE(writeFileAtomically(RecipeStore::sidecar(photo), encodeRecipe(edit(3))));

    for (const std::string& damaged : {std::string("{\"exposure\": 1,"), std::string("[1, 2]"), std::string(""),
                                       std::string(200000, '['), std::string("\xff\xfe\x00", 3)}) {
        ASSERT_TRUE(writeFileAtomically(file, damaged));
        EXPECT_EQ(store.load(photo), edit(3));
    }
    // Valid JSON without known keys is a default recipe; the sidecar is not consulted.
    ASSERT_TRUE(writeFileAtomically(file, "{\"unknown\": true}"));
    EXPECT_EQ(store.load(photo), EditRecipe());

    // Nothing readable at all.
    ASSERT_TRUE(writeFileAtomically(file, "nope"));
    ASSERT_TRUE(writeFileAtomically(RecipeStore::sidecar(photo), "nope"));
    EXPECT_FALSE(store.load(photo).has_value());
}

TEST_F(RecipeStoreTest, VersionsRoundTripAndEmptyListRemovesTheFile) {
    EXPECT_TRUE(store.versions(photo).empty());
    NamedVersion a("Before", edit(1));
    a.date = 787654321.125;
    NamedVersion b("After", EditRecipe());
    store.saveVersions({b, a}, photo);
    const auto read = store.versions(photo);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], b);
    EXPECT_EQ(read[1], a);

    // Compact JSON with the date as seconds since 2001.
    const std::string text = *readFile(store.directory() / storeFiles()[0]);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\"date\":787654321.125"), std::string::npos);

    store.saveVersions({}, photo);
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_TRUE(store.versions(photo).empty());
    store.saveVersions({}, photo);  // nothing to remove: still fine
}

// One damaged element costs only itself; the file that held it is set aside
// before the next save replaces it, and a file that is not a list at all reads
// empty and is set aside the same way.
TEST_F(RecipeStoreTest, DamagedVersionsKeepWhatDecodesAndTheFileIsSetAsideBeforeASave) {
    store.saveVersions({NamedVersion("One", edit(1)), NamedVersion("Two", edit(2))}, photo);
    const fs::path file = store.directory() / storeFiles()[0];
    std::string text = *readFile(file);
    const std::string noDate = R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","name":"x","recipe":{}},)";
    text.insert(1, noDate);
    ASSERT_TRUE(writeFileAtomically(file, text));
    auto read = store.versions(photo);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, "One");
    EXPECT_EQ(read[1].name, "Two");
    EXPECT_EQ(readFile(file), text); // reading never changes it

    read.push_back(NamedVersion("Three", edit(3)));
    store.saveVersions(read, photo);
    EXPECT_EQ(store.versions(photo).size(), 3u);
    fs::path aside = file;
    aside += ".damaged";
    EXPECT_EQ(readFile(aside), text);

    // A second damage, an empty save: set aside next to the first, not over it.
    ASSERT_TRUE(writeFileAtomically(file, "[1,"));
    EXPECT_TRUE(store.versions(photo).empty());
    store.saveVersions({}, photo);
    EXPECT_FALSE(fs::exists(file));
    fs::path second = file;
    second += ".damaged-2";
    EXPECT_EQ(readFile(second), "[1,");
    EXPECT_EQ(readFile(aside), text);
    // An intact file is simply replaced.
    store.saveVersions({NamedVersion("Four", edit(4))}, photo);
    store.saveVersions({NamedVersion("Five", edit(5))}, photo);
    EXPECT_FALSE(fs::exists(fs::path(file).concat(".damaged-3")));
}

TEST_F(RecipeStoreTest, FailedSaveIsSwallowedAndLeavesNoPartialFile) {
    store.save(edit(1), photo);
    const fs::path file = onlyStoreFile();
    // Something that cannot be replaced by a file sits where the recipe goes.
    fs::remove(file);
    fs::create_directory(file);
    fs::create_directory(file / "keep");
    store.save(edit(2), photo);
    store.save(EditRecipe(), photo);
    EXPECT_TRUE(fs::is_directory(file / "keep"));
    EXPECT_EQ(storeFiles().size(), 1u);  // no temporary file left behind
    EXPECT_FALSE(store.load(photo).has_value());

    ASSERT_TRUE(writeFileAtomically(photo, "jpeg"));
    RecipeStore nowhere(photo);  // a store "folder" that is a regular file
    nowhere.save(edit(1), folder / "other.jpg");
    nowhere.saveVersions({NamedVersion("x", edit(1))}, folder / "other.jpg");
    EXPECT_FALSE(nowhere.load(folder / "other.jpg").has_value());
    EXPECT_TRUE(nowhere.versions(folder / "other.jpg").empty());
}
