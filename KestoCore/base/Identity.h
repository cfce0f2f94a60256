#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesto {

// A random (version 4) UUID.
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    static Uuid random();
    // `count` random UUIDs at once, cheaper than as many calls of random().
    static std::vector<Uuid> random(size_t count);
    // Accepts the standard 8-4-4-4-12 text form in either case.
    static std::optional<Uuid> parse(std::string_view text);
    // Standard text form, upper-case hexadecimal digits.
    std::string string() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

std::array<uint8_t, 32> sha256(std::string_view bytes);
// Lower-case hex of the digest.
std::string sha256Hex(std::string_view bytes);

// Fills the buffer from OpenSSL's random generator.
void randomBytes(void* buffer, size_t count);

} // namespace kesto
