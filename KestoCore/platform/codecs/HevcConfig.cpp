#include "KestoCore/platform/codecs/HevcConfig.h"

#include <algorithm>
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

// Reads a parameter set's fields, most significant bit first; reads past
// the end, or an Exp-Golomb code longer than 32 bits, leave it failed.
class Bits {
public:
    explicit Bits(std::string_view rbsp, size_t from) : s_(rbsp), at_(from * 8) {}
    bool ok() const { return ok_; }
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    bool flag() { return bit() != 0; }
    uint32_t ue() {
        int zeros = 0;
        while (ok_ && bit() == 0)
            if (++zeros > 31) ok_ = false;
        if (!ok_) return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + u(zeros));
    }
    int32_t se() {
        const uint32_t k = ue();
        return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    void skip(size_t n) {
        if (at_ + n > s_.size() * 8) ok_ = false;
        else
            at_ += n;
    }
    // A count read as ue(v) that must not pass `most`.
    uint32_t count(uint32_t most) {
        const uint32_t v = ue();
        if (v > most) ok_ = false;
        return ok_ ? v : 0;
    }

private:
    uint32_t bit() {
        if (!ok_ || at_ >= s_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const uint32_t b = (uint8_t(s_[at_ / 8]) >> (7 - at_ % 8)) & 1;
        ++at_;
        return b;
    }
    std::string_view s_;
    size_t at_;
    bool ok_ = true;
};

void profileTierLevel(Bits& b, uint32_t subLayers) {
    b.skip(96); // the general profile, its flags and the level
    std::vector<bool> profile(subLayers), level(subLayers);
    for (uint32_t i = 0; i < subLayers; ++i) {
        profile[i] = b.flag();
        level[i] = b.flag();
    }
    if (subLayers > 0) b.skip(2 * (8 - subLayers));
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profile[i]) b.skip(88);
        if (level[i]) b.skip(8);
    }
}

void scalingListData(Bits& b) {
    for (int size = 0; size < 4; ++size)
        for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
            if (!b.flag()) {
                b.ue();
                continue;
            }
            const int coefficients = std::min(64, 1 << (4 + (size << 1)));
            if (size > 1) b.se();
            for (int i = 0; i < coefficients && b.ok(); ++i) b.se();
        }
}

// The pictures a short-term reference set names, before and after the
// current one, as their distances (which a later set may predict from).
struct ReferenceSet {
    std::vector<int64_t> before, after;
};

bool shortTermReferenceSet(Bits& b, size_t index, std::vector<ReferenceSet>& sets) {
    ReferenceSet set;
    if (index != 0 && b.flag()) {
        const ReferenceSet& from = sets[index - 1];
        const int64_t sign = b.flag() ? -1 : 1;
        const int64_t delta = sign * (int64_t(b.ue()) + 1);
        const size_t n = from.before.size() + from.after.size();
        std::vector<bool> use(n + 1);
        for (size_t j = 0; j <= n; ++j) {
            const bool used = b.flag();
            use[j] = used || b.flag();
        }
        const size_t nb = from.before.size();
        for (size_t j = from.after.size(); j-- > 0;)
            if (from.after[j] + delta < 0 && use[nb + j]) set.before.push_back(from.after[j] + delta);
        if (delta < 0 && use[n]) set.before.push_back(delta);
        for (size_t j = 0; j < nb; ++j)
            if (from.before[j] + delta < 0 && use[j]) set.before.push_back(from.before[j] + delta);
        for (size_t j = nb; j-- > 0;)
            if (from.before[j] + delta > 0 && use[j]) set.after.push_back(from.before[j] + delta);
        if (delta > 0 && use[n]) set.after.push_back(delta);
        for (size_t j = 0; j < from.after.size(); ++j)
            if (from.after[j] + delta > 0 && use[nb + j]) set.after.push_back(from.after[j] + delta);
        if (set.before.size() + set.after.size() > 32) return false;
    } else {
        const uint32_t before = b.count(16), after = b.count(16);
        int64_t poc = 0;
        for (uint32_t i = 0; i < before; ++i) {
            poc -= int64_t(b.ue()) + 1;
            b.flag();
            set.before.push_back(poc);
        }
        poc = 0;
        for (uint32_t i = 0; i < after; ++i) {
            poc += int64_t(b.ue()) + 1;
            b.flag();
            set.after.push_back(poc);
        }
    }
    sets.push_back(std::move(set));
    return b.ok();
}

void subLayerHrd(Bits& b, uint32_t cpbs, bool subPicture) {
    for (uint32_t i = 0; i < cpbs && b.ok(); ++i) {
        b.ue();
        b.ue();
        if (subPicture) {
            b.ue();
            b.ue();
        }
        b.flag();
    }
}

void hrdParameters(Bits& b, uint32_t subLayers) {
    const bool nal = b.flag(), vcl = b.flag();
    bool subPicture = false;
    if (nal || vcl) {
        subPicture = b.flag();
        if (subPicture) b.skip(8 + 5 + 1 + 5);
        b.skip(8);
        if (subPicture) b.skip(4);
        b.skip(15);
    }
    for (uint32_t i = 0; i <= subLayers && b.ok(); ++i) {
        const bool fixedGeneral = b.flag();
        const bool fixedWithin = fixedGeneral || b.flag();
        bool lowDelay = false;
        if (fixedWithin) b.ue();
        else
            lowDelay = b.flag();
        const uint32_t cpbs = lowDelay ? 1 : b.count(31) + 1;
        if (nal) subLayerHrd(b, cpbs, subPicture);
        if (vcl) subLayerHrd(b, cpbs, subPicture);
    }
}

void vuiParameters(Bits& b, uint32_t subLayers) {
    if (b.flag() && b.u(8) == 255) b.skip(32); // the sample aspect ratio
    if (b.flag()) b.flag();                    // overscan
    if (b.flag()) {                            // the video signal type
        b.skip(4);
        if (b.flag()) b.skip(24);
    }
    if (b.flag()) { // the chroma sample locations
        b.ue();
        b.ue();
    }
    b.skip(3);
    if (b.flag()) // the default display window
        for (int i = 0; i < 4; ++i) b.ue();
    if (b.flag()) { // timing
        b.skip(64);
        if (b.flag()) b.ue();
        if (b.flag()) hrdParameters(b, subLayers);
    }
    if (b.flag()) { // bitstream restrictions
        b.skip(3);
        for (int i = 0; i < 5; ++i) b.ue();
    }
}

// Whether a sequence parameter set (without its NAL header) holds to Main
// 10: 4:2:0 of at most 10 bits, and no extension (the range extensions'
// tools all off). False too when it cannot be read to its end.
bool mainTenSequence(std::string_view rbsp) {
    Bits b(rbsp, 2);
    b.skip(4);
    const uint32_t subLayers = b.u(3);
    b.flag();
    if (subLayers > 6) return false;
    profileTierLevel(b, subLayers);
    b.ue();
    if (b.ue() != 1) return false; // chroma_format_idc: 4:2:0
    b.ue();
    b.ue();
    if (b.flag())
        for (int i = 0; i < 4; ++i) b.ue();
    if (b.ue() > 2 || b.ue() > 2) return false; // bit depths
    const uint32_t pocBits = b.count(12) + 4;
    const bool everySubLayer = b.flag();
    for (uint32_t i = everySubLayer ? 0 : subLayers; i <= subLayers; ++i)
        for (int k = 0; k < 3; ++k) b.ue();
    for (int i = 0; i < 6; ++i) b.ue();
    if (b.flag() && b.flag()) scalingListData(b);
    b.skip(2);
    if (b.flag()) { // PCM
        b.skip(8);
        b.ue();
        b.ue();
        b.flag();
    }
    const uint32_t sets = b.count(64);
    std::vector<ReferenceSet> referenceSets;
    for (uint32_t i = 0; i < sets; ++i)
        if (!shortTermReferenceSet(b, i, referenceSets)) return false;
    if (b.flag()) {
        const uint32_t longTerm = b.count(32);
        for (uint32_t i = 0; i < longTerm; ++i) b.skip(pocBits + 1);
    }
    b.skip(2);
    if (b.flag()) vuiParameters(b, subLayers);
    const bool extensions = b.flag();
    if (!b.ok()) return false;
    // Range, multilayer, 3D, screen content and four more: any of them is
    // beyond Main 10, and the range extension's flags on are its tools.
    return !extensions || b.u(8) == 0 ? b.ok() : false;
}

// Whether a picture parameter set (without its NAL header) carries no
// extension, the range extension's tools being the ones a 4:2:0 stream may
// otherwise turn on there. False when it cannot be read that far.
bool mainTenPictures(std::string_view rbsp) {
    Bits b(rbsp, 2);
    b.ue();
    b.ue();
    b.skip(1 + 1 + 3 + 1 + 1);
    b.ue();
    b.ue();
    b.se();
    b.skip(2);
    if (b.flag()) b.ue(); // cu_qp_delta
    b.se();
    b.se();
    b.skip(4);
    const bool tiles = b.flag();
    b.flag();
    if (tiles) {
        const uint32_t columns = b.count(1023) + 1, rows = b.count(1023) + 1;
        if (!b.flag())
            for (uint32_t i = 0; i + 2 < columns + rows && b.ok(); ++i) b.ue();
        b.flag();
    }
    b.flag();
    if (b.flag()) { // deblocking control
        b.flag();
        if (!b.flag()) {
            b.se();
            b.se();
        }
    }
    if (b.flag()) scalingListData(b);
    b.flag();
    b.ue();
    b.flag();
    const bool extensions = b.flag();
    if (!b.ok()) return false;
    return !extensions || b.u(8) == 0 ? b.ok() : false;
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
    // Only a stream whose every parameter set shows it keeps to Main 10 is
    // relabelled; without a sequence parameter set nothing shows it.
    bool sequenceSeen = false;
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
            if (type == 33 || type == 34) {
                const std::string rbsp = unescaped(nal);
                if (!(type == 33 ? mainTenSequence(rbsp) : mainTenPictures(rbsp))) return std::nullopt;
                sequenceSeen = sequenceSeen || type == 33;
            }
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
    if (at != body.size() || !sequenceSeen) return std::nullopt;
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
    // Fields of 0, 4 or 8 bytes are all there are; anything else is no
    // item list this can move.
    for (const size_t size : {offsetSize, lengthSize, baseSize, indexSize})
        if (size != 0 && size != 4 && size != 8) return false;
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
