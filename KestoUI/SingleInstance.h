#pragma once

// One library, one writer. The first window started on a data folder holds a
// lock beside a local socket and listens on it; a second launch on the same
// folder hands the photos and folders of its command line to that window and
// ends, instead of running a second writer of library.json that would save
// over the first one's work. Where neither can be done the second launch is
// refused with a reason.
//
// Both live in the user's runtime folder ($XDG_RUNTIME_DIR, when it is a
// private folder of the user's), else in the data folder, named from a digest
// of the data folder's path. The lock is an flock() on "NAME.lock": the kernel
// lets go of it when its holder ends however it ends, so a socket left by a
// killed window is known to be stale and is taken over. Only the same user
// may hand anything over: the folder is private, and each side checks the
// other's user (SO_PEERCRED).
//
// The hand-over is a small message: "OVN1", the number of paths and each
// path's length (32-bit, little-endian) and bytes. Paths are absolute, carry
// no NUL and are at most `longestPath` bytes, and there are at most
// `mostPaths` of them; anything else is refused and the sender told so.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace kesto::ui {

namespace handover {
inline constexpr size_t mostPaths = 100000;
inline constexpr size_t longestPath = 4096;

QByteArray encode(const std::vector<std::filesystem::path>& paths);

struct Decoded {
    enum class State { incomplete, complete, invalid };
    State state = State::incomplete;
    std::vector<std::filesystem::path> paths;
};
// What the bytes received so far hold: not all of the message yet, the whole
// message (and nothing after it), or something that is no hand-over.
Decoded decode(const QByteArray& bytes);
} // namespace handover

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        first,      // this process is the library's one window and listens from now on
        handedOver, // the running window took the paths; this process ends
        refused,    // neither: the library must not be opened here
    };

    // For the library in `dataFolder`; `runtimeFolder` is $XDG_RUNTIME_DIR
    // (none or an unsafe one: the data folder is used).
    SingleInstance(std::filesystem::path dataFolder, std::optional<std::filesystem::path> runtimeFolder,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the library, or hands `paths` (absolute) to the window that has
    // it, waiting up to `patienceMillis` for one that is still starting to
    // answer. `why` gets a sentence for the user when refused.
    // Without `mayHandOver` a window that has the library refuses this
    // launch at once.
    Outcome claim(const std::vector<std::filesystem::path>& paths, QString* why, int patienceMillis = 8000,
                  bool mayHandOver = true);

    // Where the first window listens and what it locks.
    const std::filesystem::path& socketPath() const { return socketPath_; }
    const std::filesystem::path& lockPath() const { return lockPath_; }

    // The first window: what a later launch handed over (an empty list asks
    // only for the window to come forward).
    std::function<void(std::vector<std::filesystem::path>)> received;

    // The runtime folder named by XDG_RUNTIME_DIR when it is absolute, the
    // user's own and closed to others; none otherwise.
    static std::optional<std::filesystem::path> privateRuntimeFolder();

private:
    bool listen(QString* why);
    void accept();
    Outcome handOver(const std::vector<std::filesystem::path>& paths, QString* why, int patienceMillis);

    std::filesystem::path dataFolder_;
    std::filesystem::path socketPath_;
    std::filesystem::path lockPath_;
    int lock_ = -1;
    QLocalServer* server_ = nullptr;
};

} // namespace kesto::ui
