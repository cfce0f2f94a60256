#include "KestoCore/recipe/LUTLibrary.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/image/CubeFile.h"
#include "KestoCore/recipe/AppPaths.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace kesto::LUTLibrary {

namespace fs = std::filesystem;

const fs::path& directory() {
    static const fs::path folder = [] {
        fs::path path = AppPaths::support() / "LUTs";
        std::error_code ignored;
        fs::create_directories(path, ignored);
        return path;
    }();
    return folder;
}

namespace {

// Moves a finished temporary file to its final name unless that name is
// taken. A hard link fails atomically on an existing name; file systems
// without hard links get renameat2's no-replace rename instead.
void publishWithoutReplacing(const fs::path& temporary, const fs::path& destination) {
    int error = 0;
    if (::link(temporary.c_str(), destination.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return;
    }
    error = errno;
    if (error != EEXIST &&
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (error != EEXIST) error = errno;
    ::unlink(temporary.c_str());
    throw fs::filesystem_error("Cannot copy the LUT file", temporary, destination,
                               std::error_code(error, std::generic_category()));
}

} // namespace

fs::path importCube(const fs::path& source) { return importCube(source, directory()); }

fs::path importCube(const fs::path& source, const fs::path& folder) {
    // One read serves both the check and the copy, so what is stored is
    // exactly what was validated. A file readFile refuses (missing, not a
    // regular file, too large) goes to the parser for its own error.
    const auto bytes = readFile(source, LUTBuilder::maxCubeFileBytes);
    if (!bytes) {
        LUTBuilder::parseCubeFile(source);
        throw fs::filesystem_error("Cannot read the LUT file", source, std::make_error_code(std::errc::io_error));
    }
    try {
        LUTBuilder::parseCubeText(*bytes);
    } catch (const fs::filesystem_error& e) {
        throw fs::filesystem_error("The LUT file is not UTF-8 text", source, e.code());
    }

    const fs::path destination =
        folder / (Uuid::random().string().substr(0, 8) + "-" + source.filename().string());
    // Written aside and then published under its name, so a crash or a full
    // disk never leaves half a LUT that a recipe could point at.
    const fs::path temporary = folder / (".import-" + Uuid::random().string() + ".tmp");
    if (!writeFileAtomically(temporary, *bytes))
        throw fs::filesystem_error("Cannot copy the LUT file", source, destination,
                                   std::make_error_code(std::errc::io_error));
    publishWithoutReplacing(temporary, destination);
    return destination;
}

std::string shownName(const fs::path& lut) {
    const std::string name = lut.filename().string();
    if (name.size() < 10 || name[8] != '-') return name;
    for (size_t i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return name;
    return name.substr(9);
}

std::optional<std::string> problem(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return "the file is missing";
    if (!fs::is_regular_file(status)) return "it is not a regular file";
    try {
        if (LUTBuilder::parseCubeFile(path).empty()) return "it isn't a 3D .cube LUT";
    } catch (const VxError& e) {
        return e.detail().empty() ? "it isn't a 3D .cube LUT" : e.detail();
    } catch (...) {
        return "the file can't be read";
    }
    return std::nullopt;
}

} // namespace kesto::LUTLibrary
