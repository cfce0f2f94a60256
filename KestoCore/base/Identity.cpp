#include "KestoCore/base/Identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <algorithm>
#include <random>
#include <stdexcept>

namespace kesto {

void randomBytes(void* buffer, size_t count) {
    if (RAND_bytes(static_cast<unsigned char*>(buffer), int(count)) != 1) {
        // OpenSSL's generator failing is close to impossible on Linux; fall back
        // to the OS generator rather than hand out a predictable identifier.
        std::random_device device;
        auto* out = static_cast<unsigned char*>(buffer);
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(device());
    }
}

Uuid Uuid::random() {
    Uuid u;
    randomBytes(u.bytes.data(), u.bytes.size());
    u.bytes[6] = (u.bytes[6] & 0x0F) | 0x40; // version 4
    u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
    return u;
}

std::string Uuid::string() const {
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    size_t byte = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0 || byte >= 16) return std::nullopt;
        u.bytes[byte++] = uint8_t(hi * 16 + lo);
        i += 2;
    }
    if (byte != 16) return std::nullopt;
    return u;
}

std::vector<Uuid> Uuid::random(size_t count) {
    // One draw for all: the generator's fixed cost per call is far above
    // that of sixteen bytes, which counts when a folder brings thousands.
    std::vector<Uuid> ids(count);
    if (count == 0) return ids;
    std::vector<uint8_t> bytes(count * 16);
    randomBytes(bytes.data(), bytes.size());
    for (size_t i = 0; i < count; ++i) {
        std::copy_n(bytes.data() + i * 16, 16, ids[i].bytes.data());
        ids[i].bytes[6] = (ids[i].bytes[6] & 0x0F) | 0x40;
        ids[i].bytes[8] = (ids[i].bytes[8] & 0x3F) | 0x80;
    }
    return ids;
}

std::array<uint8_t, 32> sha256(std::string_view bytes) {
    // Fetched once: OpenSSL 3 otherwise looks the algorithm up again on
    // every digest, which costs more than hashing a short path.
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* md = fetched ? fetched : EVP_sha256();
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, md, nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

std::string sha256Hex(std::string_view bytes) {
    auto digest = sha256(bytes);
    std::string text;
    text.reserve(64);
    static constexpr char digits[] = "0123456789abcdef";
    for (const uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace kesto
