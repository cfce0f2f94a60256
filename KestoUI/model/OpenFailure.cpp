/*
 * Finds a short English reason why a photo can't be opened and builds the localised message from
 * it. The disk is asked first, so a missing or empty file is named as such whatever the decoder
 * threw. The exception counts only when those checks find nothing.
 */
#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/recipe/Localized.h"

#include <fcntl.h>
#include <unistd.h>

namespace kesto::ui {

namespace fs = std::filesystem;

std::string openFailureReason(const fs::path& file, std::exception_ptr error) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) return "the file is missing";
    if (fs::is_directory(status)) return "it is a folder, not a photo";
    if (!fs::is_regular_file(status)) return "it is not a regular file";
    // Opened, not just looked at: permissions alone do not tell (root reads
    // anything, an ACL may forbid what the mode allows).
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "the file can't be read";
    ::close(fd);
    if (fs::file_size(file, ec) == 0 && !ec) return "the file is empty";
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const VxError& e) {
            // An error without detail leaves the try block and ends as damaged below.
            if (!e.detail().empty()) return e.detail();
        } catch (const fs::filesystem_error&) {
            return "the file can't be read";
        } catch (const std::bad_alloc&) {
            return DecodeFailure::tooLarge;
        } catch (...) {
        }
    }
    return DecodeFailure::damaged;
}

// The reason goes through L() here, so callers pass it in English.
std::string openFailureText(const fs::path& file, const std::string& reason) {
    return LF("Can't open %@: %@", file.filename().string(), L(reason));
}

} // namespace kesto::ui
