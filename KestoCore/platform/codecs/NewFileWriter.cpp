#include "KestoCore/platform/codecs/ImageWriter.h"

#include "KestoCore/base/Identity.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto::codecs {

namespace {

// Past a file-size limit the kernel sends SIGXFSZ, whose default action
// ends the process without a word; ignored, the write fails with EFBIG and
// the export reports it.
// A handler someone else installed is left in place.
void ignoreFileSizeSignal() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGXFSZ, SIG_IGN);
}

bool writeAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= size_t(n);
    }
    return true;
}

// Moves temporary to target only when target does not exist. renameat2 with
// RENAME_NOREPLACE does it in one step; file systems without it get a hard
// link (which fails on any existing name, symlinks included) and an unlink.
int moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
    if (::link(temporary.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temporary.c_str());
    return 0;
}

// An unnamed file in the folder (O_TMPFILE) that gets its name only once it
// is complete: not even a crash can leave a partial file behind. None when
// the file system cannot do it; the caller then takes the named route.
std::optional<PublishResult> writeUnnamed(const std::filesystem::path& folder, const std::filesystem::path& target,
                                          std::string_view bytes, int& error) {
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return std::nullopt;
        error = errno;
        return PublishResult::cannotCreate;
    }
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) error = errno;
    if (ok) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
        // linkat never replaces an existing name (file, folder or symlink).
        if (::linkat(AT_FDCWD, procPath, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = errno;
            ::close(fd);
            if (error == EEXIST) return PublishResult::exists;
            if (error == ENOENT) return std::nullopt; // no /proc: use the named route
            return PublishResult::failed;
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) return PublishResult::failed;
    return PublishResult::written;
#else
    (void)folder;
    (void)target;
    (void)bytes;
    (void)error;
    return std::nullopt;
#endif
}

} // namespace

PublishResult writeNewFile(const std::filesystem::path& target, std::string_view bytes, int* error) {
    ignoreFileSizeSignal();
    int failure = 0;
    if (!error) error = &failure;
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) return PublishResult::exists;

    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    if (auto result = writeUnnamed(folder, target, bytes, *error)) return *result;
    return writeNewFileNamed(target, bytes, error);
}

namespace {

constexpr const char* partEnding = ".part";
constexpr size_t saltDigits = 12;

// ".name.XXXXXXXXXXXX.part" with twelve lower-case hex digits.
bool isPartName(const char* name) {
    const size_t n = std::strlen(name), ending = std::strlen(partEnding);
    if (name[0] != '.' || n < 1 + 1 + 1 + saltDigits + ending) return false;
    if (std::strcmp(name + n - ending, partEnding) != 0) return false;
    const char* salt = name + n - ending - saltDigits;
    if (salt[-1] != '.') return false;
    for (size_t i = 0; i < saltDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(salt[i])) || std::isupper(static_cast<unsigned char>(salt[i])))
            return false;
    return true;
}

} // namespace

int sweepStaleParts(const std::filesystem::path& folder) {
    const std::filesystem::path f = folder.empty() ? std::filesystem::path(".") : folder;
    const int dirFd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isPartName(entry->d_name)) continue;
        // Not followed, not blocking: only a regular file of ours counts.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        // A writer holds its part file locked until it is moved into place;
        // a lock that can be taken means the writer is gone.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named {};
            if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == info.st_ino &&
                named.st_dev == info.st_dev && ::unlinkat(dirFd, entry->d_name, 0) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

PublishResult writeNewFileNamed(const std::filesystem::path& target, std::string_view bytes, int* error) {
    ignoreFileSizeSignal();
    int failure = 0;
    if (!error) error = &failure;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    uint8_t salt[6];
    randomBytes(salt, sizeof salt);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%s", salt[0], salt[1], salt[2], salt[3],
                  salt[4], salt[5], partEnding);
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    const std::filesystem::path temporary = folder / name;

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return PublishResult::cannotCreate;
    }
    // Held until the file is in place: a sweep by the next export in this
    // folder leaves a file that is still being written alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    bool ok = writeAll(fd, bytes);
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) *error = errno;
    if (!ok) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return PublishResult::failed;
    }
    const int moved = moveIntoPlace(temporary, target);
    if (moved != 0) {
        ::unlink(temporary.c_str());
        ::close(fd);
        *error = moved;
        return moved == EEXIST ? PublishResult::exists : PublishResult::failed;
    }
    if (::close(fd) != 0) {
        *error = errno;
        return PublishResult::failed;
    }
    return PublishResult::written;
}

} // namespace kesto::codecs
