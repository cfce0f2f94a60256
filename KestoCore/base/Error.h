#pragma once

#include <stdexcept>
#include <string>

namespace kesto {

// Every failure the engine reports to its callers: the domain is always
// "VxOrvane", the code says which kind of failure, and the message is a fixed
// English text (the interface localises it through L when it shows it).
class VxError : public std::runtime_error {
public:
    static constexpr const char* domain = "VxOrvane";

    VxError(int code, std::string message)
        : std::runtime_error(message), code_(code), message_(std::move(message)) {}

    int code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

private:
    int code_;
    std::string message_;
};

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
