/*
 * Checks how settings are kept, against real files on disk. The first three tests go through the
 * store shared by the whole process, so each removes the keys it has set before it ends. The last
 * two leave that store alone: each case puts an obstacle at the settings path or its lock path in
 * a folder of its own, opens it with openSettingsFile, then writes and syncs to see that saving
 * still works.
 */
#include "KestoUI/model/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

using namespace kesto::ui;

TEST(UserDefaults, LiveInTheProgramsFolderUnderTheConfigHome) {
    EXPECT_EQ(configFolder(), kesto::test::temporaryRoot() / "config" / "Tarnholm Orvane");
    UserDefaults::setBool("VxSomething", false);
    // QSettings writes lazily; without the sync the text read straight from the file below might
    // not hold the new key yet.
    userDefaults().sync();
    std::ifstream file(configFolder() / "Orvane.ini");
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function called text.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("VxSomething=false"), std::string::npos) << text;
    userDefaults().remove("VxSomething");
    EXPECT_EQ(UserDefaults::boolValue("VxSomething"), std::nullopt);
}

// What a reloaded file gives back is text; anything that is not a clean
// Boolean or date reads as absent.
TEST(UserDefaults, TypedReadsOfTextValues) {
    // Strings stand for what an ini file gives back, beside a real int and a real bool. The bool
    // must be accepted as it is, but the int 1 must read as absent although QVariant could convert
    // it to true.
    const std::pair<const char*, QVariant> values[] = {
        {"yes", QStringLiteral("true")}, {"no", QStringLiteral("false")}, {"odd", QStringLiteral("maybe")},
        {"number", 1},                   {"flag", true},
        {"when", QStringLiteral("2024-05-01T10:00:00.250Z")},              {"never", QStringLiteral("yesterday")},
    };
    for (const auto& [key, value] : values) userDefaults().setValue(key, value);
    EXPECT_EQ(UserDefaults::boolValue("yes"), true);
    EXPECT_EQ(UserDefaults::boolValue("no"), false);
    EXPECT_EQ(UserDefaults::boolValue("flag"), true);
    EXPECT_EQ(UserDefaults::boolValue("odd"), std::nullopt);
    EXPECT_EQ(UserDefaults::boolValue("number"), std::nullopt);
    EXPECT_EQ(UserDefaults::boolValue("missing"), std::nullopt);
    auto when = UserDefaults::dateValue("when");
    // Stops here if the date did not parse, since the next line dereferences the optional.
    ASSERT_TRUE(when);
    EXPECT_EQ(*when, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 250), Qt::UTC));
    EXPECT_EQ(UserDefaults::dateValue("never"), std::nullopt);
    // This key exists and holds "true", so a value of the wrong kind must read just like a missing
    // one.
    EXPECT_EQ(UserDefaults::dateValue("yes"), std::nullopt);
    for (const auto& [key, value] : values) userDefaults().remove(key);
}

TEST(UserDefaults, DatesRoundTripToTheMillisecond) {
    QDateTime moment = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    // Handed over in local time so that the stored text, which must end in Z, shows the conversion
    // to UTC. The 123 at the end of the number has to survive as .123.
    UserDefaults::setDate("VxWhen", moment.toLocalTime());
    EXPECT_EQ(userDefaults().value("VxWhen").toString(), QStringLiteral("2023-11-14T22:13:20.123Z"));
    EXPECT_EQ(UserDefaults::dateValue("VxWhen"), moment);
    userDefaults().remove("VxWhen");
}

// Only a regular file of a sensible size is read; anything else is set aside
// whole, as a damaged library is, and the settings start empty.
TEST(UserDefaults, AnUnreadableSettingsFileIsSetAside) {
    namespace fs = std::filesystem;
    // An ASSERT inside make returns from the lambda only, so the case carries on after it fails.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"huge", [](const fs::path& file) {
             std::ofstream(file) << "[General]\nVxKept=true\n";
             // One byte past the limit. The file still begins with a valid VxKept, so finding no
             // such value afterwards shows that the contents were not used.
             fs::resize_file(file, largestSettingsFile + 1);
         }},
        {"folder", [](const fs::path& file) { fs::create_directory(file); }},
        {"dangling link", [](const fs::path& file) { fs::create_symlink(file.parent_path() / "gone", file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = kesto::test::freshFolder("settings") / "Orvane.ini";
        c.make(file);
        // Taken before opening, which moves the entry away. symlink_status looks at the link
        // itself; following the dangling one would report nothing there.
        const auto status = fs::symlink_status(file).type();
        const auto settings = openSettingsFile(file);
        EXPECT_FALSE(settings->value("VxKept").isValid());
        EXPECT_EQ(fs::symlink_status(file.string() + ".damaged").type(), status) << "kept whole beside it";
        settings->setValue("VxAfter", true);
        settings->sync();
        EXPECT_TRUE(fs::is_regular_file(file)) << "a fresh file in its place";
    }

    // The opposite case: an ordinary small file is read in place and nothing is set aside.
    const fs::path file = kesto::test::freshFolder("settings") / "Orvane.ini";
    std::ofstream(file) << "[General]\nVxKept=true\n";
    EXPECT_EQ(openSettingsFile(file)->value("VxKept").toString(), QStringLiteral("true"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".damaged"));
}

// A lock that can never be taken (a folder or a pipe where QSettings puts its
// lock file) would freeze the first save for ever; it is set aside and the
// settings are written as usual.
TEST(UserDefaults, AnUnusableSettingsLockIsSetAside) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"folder", [](const fs::path& lock) { fs::create_directory(lock); }},
        {"pipe", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = kesto::test::freshFolder("settings") / "Orvane.ini";
        std::ofstream(file) << "[General]\nVxKept=true\n";
        // The obstacle sits at the lock's path only; the settings file beside it is sound, so its
        // VxKept must still be read.
        const fs::path lock = file.string() + ".lock";
        c.make(lock);
        const auto settings = openSettingsFile(file);
        EXPECT_EQ(settings->value("VxKept").toString(), QStringLiteral("true"));
        settings->setValue("VxAfter", true);
        settings->sync();
        // QSettings reports a failed write through status() rather than by throwing, so the sync
        // alone would not show it.
        EXPECT_EQ(settings->status(), QSettings::NoError);
        EXPECT_EQ(openSettingsFile(file)->value("VxAfter").toString(), QStringLiteral("true"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(lock.string() + ".damaged"))) << "kept beside it";
    }
}
