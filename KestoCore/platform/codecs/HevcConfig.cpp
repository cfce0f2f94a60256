#include "KestoCore/platform/codecs/HevcConfig.h"

#include <cstdint>
#include <vector>

namespace kesto::codecs {

namespace {

constexpr int mainTen = 2;
constexpr int rangeExtensions = 4;

uint64_t readBig(std::string_view s, size_t at, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(s[at + i]);
    return v;
}

void writeBig(std::string& s, size_t at, size_t bytes, uint64_t v) {
    for (size_t i = 0; i < bytes; ++i) s[at + bytes - 1 - i] = char((v >> (8 * i)) & 0xFF);
}

struct Box {
    size_t start = 0;  // of the header
    size_t header = 0; // 8, or 16 with a 64-bit size
    size_t size = 0;   // of the whole box
    std::string_view type;
    size_t body() const { return start + header; }
    size_t end() const { return start + size; }
};

// The boxes laid end to end in [from, to); empty when they do not fit.
std::vector<Box> boxesIn(std::string_view s, size_t from, size_t to) {
    std::vector<Box> boxes;
    size_t at = from;
    while (at + 8 <= to) {
        Box box;
        box.start = at;
        box.header = 8;
        box.type = s.substr(at + 4, 4);
        uint64_t size = readBig(s, at, 4);
        if (size == 1) {
            if (at + 16 > to) return {};
            size = readBig(s, at + 8, 8);
            box.header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < box.header || size > to - at) return {};
        box.size = size_t(size);
        boxes.push_back(box);
        at += box.size;
    }
    return at == to ? boxes : std::vector<Box>{};
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

// The boxes a HEIF file's hvcC sits in: meta (a full box), iprp, ipco.
struct Layout {
    Box meta, iprp, ipco;
    std::vector<Box> properties;
    std::optional<Box> iloc;
};

std::optional<Layout> layoutOf(std::string_view s) {
    const std::vector<Box> top = boxesIn(s, 0, s.size());
    const Box* meta = find(top, "meta");
    if (!meta || meta->size < meta->header + 4) return std::nullopt;
    const std::vector<Box> inMeta = boxesIn(s, meta->body() + 4, meta->end());
    const Box* iprp = find(inMeta, "iprp");
    if (!iprp) return std::nullopt;
    const std::vector<Box> inIprp = boxesIn(s, iprp->body(), iprp->end());
    const Box* ipco = find(inIprp, "ipco");
    if (!ipco) return std::nullopt;
    Layout layout{*meta, *iprp, *ipco, boxesIn(s, ipco->body(), ipco->end()), std::nullopt};
    if (const Box* iloc = find(inMeta, "iloc")) layout.iloc = *iloc;
    return layout;
}

// Parameter-set bytes without their emulation-prevention bytes, and back.
std::string unescaped(std::string_view nal) {
    std::string out;
    int zeros = 0;
    for (const char c : nal) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::string escaped(std::string_view rbsp) {
    std::string out;
    int zeros = 0;
    for (const char c : rbsp) {
        if (zeros >= 2 && uint8_t(c) <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The general profile fields, as they stand in hvcC and at the start of a
// profile_tier_level: profile byte, 32 compatibility flags, 48 constraint
// bits (the four source flags kept), level. Main 10 sets its own
// compatibility flag and no range-extension constraints.
void setMainTen(std::string& s, size_t at) {
    s[at] = char((uint8_t(s[at]) & 0xE0) | mainTen);
    writeBig(s, at + 1, 4, uint64_t(1) << (31 - mainTen));
    s[at + 5] = char(uint8_t(s[at + 5]) & 0xF0);
    for (size_t i = 6; i <= 10; ++i) s[at + i] = 0;
}

// One hvcC body rewritten, or none when it is not one to rewrite.
std::optional<std::string> mainTenConfig(std::string_view body) {
    if (body.size() < 23 || body[0] != 1) return std::nullopt;
    const int profile = uint8_t(body[1]) & 0x1F;
    const int chroma = uint8_t(body[16]) & 0x03;
    const int lumaBits = (uint8_t(body[17]) & 0x07) + 8, chromaBits = (uint8_t(body[18]) & 0x07) + 8;
    if (profile != rangeExtensions || chroma != 1 || lumaBits > 10 || chromaBits > 10) return std::nullopt;

    std::string out(body.substr(0, 23));
    setMainTen(out, 1);
    const int arrays = uint8_t(body[22]);
    size_t at = 23;
    for (int a = 0; a < arrays; ++a) {
        if (at + 3 > body.size()) return std::nullopt;
        const int type = uint8_t(body[at]) & 0x3F;
        const size_t count = readBig(body, at + 1, 2);
        out.append(body.substr(at, 3));
        at += 3;
        for (size_t n = 0; n < count; ++n) {
            if (at + 2 > body.size()) return std::nullopt;
            const size_t length = readBig(body, at, 2);
            if (at + 2 + length > body.size()) return std::nullopt;
            std::string nal(body.substr(at + 2, length));
            at += 2 + length;
            // The profile_tier_level starts after the VPS's first four bytes
            // and the SPS's first one (each after the two-byte NAL header).
            const size_t ptl = type == 32 ? 6 : type == 33 ? 3 : 0;
            if (ptl) {
                std::string rbsp = unescaped(nal);
                if (rbsp.size() < ptl + 12) return std::nullopt;
                if ((uint8_t(rbsp[ptl]) & 0x1F) == rangeExtensions) {
                    setMainTen(rbsp, ptl);
                    nal = escaped(rbsp);
                    if (nal.size() > 0xFFFF) return std::nullopt;
                }
            }
            std::string length16(2, '\0');
            writeBig(length16, 0, 2, nal.size());
            out += length16 + nal;
        }
    }
    if (at != body.size()) return std::nullopt;
    return out;
}

// Moves every item location in the file at or after `from` by `delta`.
bool moveLocations(std::string& s, const Box& iloc, size_t from, int64_t delta) {
    size_t at = iloc.body();
    const size_t end = iloc.end();
    if (at + 6 > end) return false;
    const int version = uint8_t(s[at]);
    if (version > 2) return false;
    at += 4;
    const size_t offsetSize = uint8_t(s[at]) >> 4, lengthSize = uint8_t(s[at]) & 0x0F;
    const size_t baseSize = uint8_t(s[at + 1]) >> 4, indexSize = version >= 1 ? uint8_t(s[at + 1]) & 0x0F : 0;
    at += 2;
    const size_t idSize = version < 2 ? 2 : 4;
    if (at + idSize > end) return false;
    const uint64_t items = readBig(s, at, idSize);
    at += idSize;
    const auto fits = [&](size_t bytes, uint64_t value) { return bytes >= 8 || value < (uint64_t(1) << (8 * bytes)); };
    for (uint64_t i = 0; i < items; ++i) {
        if (at + idSize > end) return false;
        at += idSize;
        int method = 0;
        if (version >= 1) {
            if (at + 2 > end) return false;
            method = uint8_t(s[at + 1]) & 0x0F;
            at += 2;
        }
        if (at + 2 + baseSize + 2 > end) return false;
        const uint64_t reference = readBig(s, at, 2);
        at += 2;
        const size_t baseAt = at;
        const uint64_t base = baseSize ? readBig(s, at, baseSize) : 0;
        at += baseSize;
        const uint64_t extents = readBig(s, at, 2);
        at += 2;
        bool baseMoved = false;
        for (uint64_t e = 0; e < extents; ++e) {
            at += indexSize;
            if (at + offsetSize + lengthSize > end) return false;
            const uint64_t offset = offsetSize ? readBig(s, at, offsetSize) : 0;
            // Only data in this file, addressed from its start, moves.
            if (method == 0 && reference == 0 && base + offset >= from) {
                if (baseSize) {
                    if (!baseMoved) {
                        if (!fits(baseSize, base + delta)) return false;
                        writeBig(s, baseAt, baseSize, base + delta);
                        baseMoved = true;
                    }
                } else if (offsetSize) {
                    if (!fits(offsetSize, offset + delta)) return false;
                    writeBig(s, at, offsetSize, offset + delta);
                }
            }
            at += offsetSize + lengthSize;
        }
    }
    return true;
}

} // namespace

std::optional<int> declaredHevcProfile(std::string_view heif) {
    const auto layout = layoutOf(heif);
    if (!layout) return std::nullopt;
    const Box* hvcC = find(layout->properties, "hvcC");
    if (!hvcC || hvcC->size < hvcC->header + 2) return std::nullopt;
    return uint8_t(heif[hvcC->body() + 1]) & 0x1F;
}

bool declareMain10(std::string& heif) {
    std::string s = heif;
    bool changed = false;
    // One box at a time: each rewrite moves what follows it.
    for (;;) {
        const auto layout = layoutOf(s);
        if (!layout) return false;
        const Box* target = nullptr;
        std::optional<std::string> body;
        for (const Box& box : layout->properties) {
            if (box.type != "hvcC") continue;
            body = mainTenConfig(std::string_view(s).substr(box.body(), box.size - box.header));
            if (body) {
                target = &box;
                break;
            }
        }
        if (!target) break;
        const int64_t delta = int64_t(body->size()) - int64_t(target->size - target->header);
        if (target->header != 8) return false;
        std::string box(8, '\0');
        writeBig(box, 0, 4, target->header + body->size());
        box.replace(4, 4, "hvcC");
        const size_t from = target->end();
        s.replace(target->start, target->size, box + *body);
        for (const Box* parent : {&layout->ipco, &layout->iprp, &layout->meta}) {
            if (parent->header != 8) return false;
            writeBig(s, parent->start, 4, uint64_t(int64_t(parent->size) + delta));
        }
        if (delta != 0) {
            if (!layout->iloc) return false;
            Box iloc = *layout->iloc;
            if (iloc.start >= from) iloc.start = size_t(int64_t(iloc.start) + delta);
            if (!moveLocations(s, iloc, from, delta)) return false;
        }
        changed = true;
    }
    if (changed) heif = std::move(s);
    return changed;
}

} // namespace kesto::codecs
