#pragma once

#include <stdexcept>
#include <string>

namespace kesto {

// Every failure the engine reports to its callers: the domain is always
// "VxOrvane", the code says which kind of failure, and the message is a fixed
// English text (the interface localises it through L when it shows it).
// A detail, where the engine knows one, says why in a few lowercase words
// ("the file is damaged"); it is kept out of the message, which callers and
// scripts read as it stands.
class VxError : public std::runtime_error {
public:
    static constexpr const char* domain = "VxOrvane";

    VxError(int code, std::string message, std::string detail = {})
        : std::runtime_error(message), code_(code), message_(std::move(message)), detail_(std::move(detail)) {}

    int code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    int code_;
    std::string message_;
    std::string detail_;
};

// The details a failed decode gives.
namespace DecodeFailure {
inline constexpr const char* unknownKind = "Orvane can't read this kind of file";
inline constexpr const char* damaged = "the file is damaged";
inline constexpr const char* noPicture = "the file holds no picture data";
// The header read, the picture's data did not: damaged, or ending early.
inline constexpr const char* cutOff = "the file is damaged or cut off";
inline constexpr const char* tooLarge = "the photo is too large to open";
} // namespace DecodeFailure

// The engine's error codes.
namespace ErrorCode {
inline constexpr int cannotOpenPhoto = 1;
inline constexpr int invalidCube = 2;
inline constexpr int notALookFile = 3;
inline constexpr int exportFailed = 4;
inline constexpr int updateUnreadable = 20;  // the update feed's document
inline constexpr int updateServerError = 21; // an HTTP status other than 200
} // namespace ErrorCode

} // namespace kesto
