// One window a library: the hand-over message, and two claims on one data
// folder meeting through the real lock and socket.

#include "KestoUI/SingleInstance.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

// Builds raw message bytes from numbers, for messages that are written by hand instead of with
// encode(). Values above 127 are given as 0xFF and the like and narrowed to one byte.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

// One message with the state and the number of paths that decoding must give. In the cases below,
// only a complete message yields paths.
struct DecodeCase {
    const char* name;
    QByteArray message;
    handover::Decoded::State state;
    size_t paths;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of a
// dump of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class HandOverDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HandOverDecoding, TakesOnlyAWholeListOfAbsolutePaths) {
    const auto decoded = handover::decode(GetParam().message);
    EXPECT_EQ(decoded.state, GetParam().state);
    EXPECT_EQ(decoded.paths.size(), GetParam().paths);
}

// The second path ends in the lone byte 0xE9, which is not valid UTF-8, so a detour through text
// would alter it.
const QByteArray two = handover::encode({"/photos/a.jpg", "/photos/caf\xe9"});

// Incomplete means that more bytes could still finish the message; invalid means that none could.
// After the four-byte magic comes a four-byte count, lowest byte first, so left(6) cuts the count
// in half. The hand-written messages give one path of length 0 and a count of 0x7FFFFFFF, which
// must be refused from the count alone. The leading slash makes the long path one byte longer than
// longestPath. The path with a NUL needs its explicit length of 4, or the string would end at
// "/a".
INSTANTIATE_TEST_SUITE_P(
    Messages, HandOverDecoding,
    ::testing::Values(
        DecodeCase{"whole", two, handover::Decoded::State::complete, 2},
        DecodeCase{"empty list", handover::encode({}), handover::Decoded::State::complete, 0},
        DecodeCase{"nothing yet", QByteArray(), handover::Decoded::State::incomplete, 0},
        DecodeCase{"cut in the count", two.left(6), handover::Decoded::State::incomplete, 0},
        DecodeCase{"cut in a path", two.left(two.size() - 1), handover::Decoded::State::incomplete, 0},
        DecodeCase{"bytes after the list", two + "x", handover::Decoded::State::invalid, 0},
        DecodeCase{"another magic", QByteArray("HTTP/1.1 200"), handover::Decoded::State::invalid, 0},
        DecodeCase{"relative path", handover::encode({"photos/a.jpg"}), handover::Decoded::State::invalid, 0},
        DecodeCase{"NUL in a path", handover::encode({std::string("/a\0b", 4)}), handover::Decoded::State::invalid, 0},
        DecodeCase{"empty path", QByteArray("OVN1") + bytes({1, 0, 0, 0, 0, 0, 0, 0}),
                   handover::Decoded::State::invalid, 0},
        DecodeCase{"path too long", handover::encode({"/" + std::string(handover::longestPath, 'a')}),
                   handover::Decoded::State::invalid, 0},
        DecodeCase{"too many paths", QByteArray("OVN1") + bytes({0xFF, 0xFF, 0xFF, 0x7F}),
                   handover::Decoded::State::invalid, 0}));

TEST(HandOverDecoding, KeepsThePathsBytes) {
    const auto decoded = handover::decode(two);
    ASSERT_EQ(decoded.paths.size(), 2u);
    // native() gives the path's stored bytes, so the comparison involves no change of encoding.
    EXPECT_EQ(decoded.paths[1].native(), "/photos/caf\xe9");
}

// Runs the event loop until `done` or 30 s.
void spinUntil(const std::atomic<bool>& done) {
    // Reaching the limit is not reported here, so callers have to check the result themselves.
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

fs::path privateFolder(const char* hint) {
    const fs::path folder = kesto::test::freshFolder(hint);
    // Replaces the permissions outright with the owner's alone. A new folder often lets others
    // read and enter it, and a runtime folder has to be closed to them.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

TEST(SingleInstance, ASecondClaimHandsItsPathsToTheFirst) {
    const fs::path data = kesto::test::freshFolder("library");
    const fs::path runtime = privateFolder("runtime");
    SingleInstance first(data, runtime);
    QString why;
    ASSERT_EQ(first.claim({}, &why), SingleInstance::Outcome::first) << why.toStdString();
    std::vector<std::vector<fs::path>> received;
    // Runs on this thread while spinUntil() processes events, so the list needs no lock.
    first.received = [&](std::vector<fs::path> paths) { received.push_back(std::move(paths)); };

    // The second launch blocks while it waits for an answer, as a process
    // of its own would: it runs on a thread while this one answers.
    std::atomic<bool> done{false};
    // Starts as refused, so the check below cannot pass unless the thread stored a real result.
    SingleInstance::Outcome outcome = SingleInstance::Outcome::refused;
    QString secondWhy;
    std::thread second([&] {
        SingleInstance other(data, runtime);
        outcome = other.claim({"/photos/b.jpg", "/photos/more"}, &secondWhy);
        // Set last, after the outcome and the reason are written. This thread reads those two only
        // after join(), so they need not be atomic.
        done = true;
    });
    spinUntil(done);
    // Must come before any check that can leave the test: destroying a thread that was not joined
    // ends the whole program.
    second.join();
    EXPECT_EQ(outcome, SingleInstance::Outcome::handedOver) << secondWhy.toStdString();
    // The paths arrive together in one call, not one call for each path.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<fs::path>{"/photos/b.jpg", "/photos/more"}));

    // Without the right to hand over (a script on the real library), the
    // second is refused at once.
    SingleInstance script(data, runtime);
    // The last argument withholds the right to hand over. This call runs on the very thread that
    // would have to answer, so it must return without waiting for one.
    EXPECT_EQ(script.claim({}, &why, 8000, false), SingleInstance::Outcome::refused);
    EXPECT_FALSE(why.isEmpty());
}

TEST(SingleInstance, ALibraryWithoutAWindowIsClaimedAgainAndOthersKeepTheirOwn) {
    const fs::path runtime = privateFolder("runtime");
    const fs::path data = kesto::test::freshFolder("library");
    // Kept outside the block so that the path can still be checked after the first instance is
    // destroyed.
    fs::path socket;
    {
        SingleInstance first(data, runtime);
        ASSERT_EQ(first.claim({}, nullptr), SingleInstance::Outcome::first);
        socket = first.socketPath();
        EXPECT_TRUE(fs::exists(socket));
        // Another library has a window of its own.
        SingleInstance other(kesto::test::freshFolder("another"), runtime);
        // Both claims share the runtime folder, so the lock and the socket have to depend on the
        // data folder.
        EXPECT_EQ(other.claim({}, nullptr), SingleInstance::Outcome::first);
    }
    EXPECT_FALSE(fs::exists(socket)) << "a window's socket goes with it";

    // A window that was killed leaves its socket behind, bound to nothing;
    // its lock went with it, so the next launch takes over.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds. The address was zeroed above, so a
    // terminating NUL remains.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // bind() creates the socket file and closing the descriptor does not remove it, which leaves
    // what a killed process would. It would fail if the first instance's file were still there.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // The leftover file has to be removed during the claim, since binding to an existing path
    // fails.
    SingleInstance next(data, runtime);
    QString why;
    EXPECT_EQ(next.claim({}, &why), SingleInstance::Outcome::first) << why.toStdString();
}

// Only what the program made is removed: a file of another kind where its
// socket goes stops the launch and stays.
TEST(SingleInstance, AFileInTheWayOfTheSocketIsLeftAloneAndTheLaunchRefused) {
    const fs::path runtime = privateFolder("runtime");
    const fs::path data = kesto::test::freshFolder("library");
    SingleInstance probe(data, runtime);
    // The socket's path is known before any claim. The temporary stream closes at the end of this
    // statement, so the text is on disk when claim() runs.
    std::ofstream(probe.socketPath()) << "notes";
    QString why;
    EXPECT_EQ(probe.claim({}, &why), SingleInstance::Outcome::refused);
    EXPECT_TRUE(why.contains(QStringLiteral("in the way"))) << why.toStdString();
    std::ifstream kept(probe.socketPath());
    std::string text;
    kept >> text;
    // Reading the same word back shows that the file was neither removed nor emptied.
    EXPECT_EQ(text, "notes");
}

TEST(SingleInstance, ARuntimeFolderOthersCanEnterIsNotUsed) {
    const fs::path open = kesto::test::freshFolder("shared");
    fs::permissions(open, fs::perms::all, fs::perm_options::replace);
    const fs::path closed = privateFolder("runtime");
    // The environment belongs to the whole process, so the old value is put back for later tests.
    // The checks in between are EXPECT ones, which carry on after a failure and so still reach
    // that step.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(open.string()));
    EXPECT_FALSE(SingleInstance::privateRuntimeFolder());
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(closed.string()));
    EXPECT_EQ(SingleInstance::privateRuntimeFolder(), closed);
    qputenv("XDG_RUNTIME_DIR", "relative/folder");
    EXPECT_FALSE(SingleInstance::privateRuntimeFolder());
    // An unset variable gives a null array, while one set to nothing is merely empty. The
    // difference decides between removing the variable and restoring its value.
    if (saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
