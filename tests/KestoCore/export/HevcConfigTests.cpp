#include "KestoCore/platform/codecs/HevcConfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using namespace kesto::codecs;

namespace {

// Writes parameter-set fields most significant bit first.
class BitWriter {
public:
    void u(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    }
    void flag(bool v) { u(v, 1); }
    void ue(uint32_t v) {
        const uint64_t x = uint64_t(v) + 1;
        int n = 0;
        while ((x >> (n + 1)) != 0) ++n;
        u(0, n);
        u(x, n + 1);
    }
    void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
    // The NAL header, these fields, the stop bit, and emulation prevention.
    std::string nal(int type) {
        flag(true);
        while (bits_.size() % 8) bits_.push_back(0);
        std::string rbsp;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            int byte = 0;
            for (int k = 0; k < 8; ++k) byte = (byte << 1) | bits_[i + k];
            rbsp.push_back(char(byte));
        }
        std::string out{char(type << 1), 1};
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

private:
    std::vector<int> bits_;
};

// What a parameter set turns on. A range-extension flag is given by its place
// (0 transform_skip_rotation ... 8 cabac_bypass_alignment); -1 for none.
struct Stream {
    const char* name;
    int chromaFormat = 1;
    bool rich = false; // reference sets, long-term pictures, scaling lists, VUI with HRD
    int rangeTool = -1;
    bool crossComponent = false;
    bool chromaQpOffsets = false;
    bool withSequence = true;
    size_t cutSequence = 0; // bytes cut off the end of the sequence set
    uint64_t constraints = 0; // the last 40 constraint bits as the encoder set them
    std::string iloc = std::string{0, 0, 0, 0, 0x44, 0, 0, 0}; // the item locations' body
};

std::string sequenceSet(const Stream& s) {
    BitWriter b;
    b.u(0, 4);
    b.u(0, 3);
    b.flag(true);
    b.u(0x04, 8); // the range extensions' profile, as the encoder writes it
    b.u(uint64_t(1) << 27, 32);
    b.u(0x90, 8);
    b.u(s.constraints, 40);
    b.u(93, 8);
    b.ue(0);
    b.ue(uint32_t(s.chromaFormat));
    if (s.chromaFormat == 3) b.flag(false);
    b.ue(64);
    b.ue(64);
    b.flag(false);
    b.ue(2);
    b.ue(2);
    b.ue(4);
    b.flag(true);
    for (int i = 0; i < 3; ++i) b.ue(1);
    for (const uint32_t v : {0u, 2u, 0u, 3u, 1u, 1u}) b.ue(v);
    b.flag(s.rich); // scaling lists
    if (s.rich) {
        b.flag(true);
        for (int size = 0; size < 4; ++size)
            for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
                const bool explicitList = (size + matrix) % 2 == 0;
                b.flag(explicitList);
                if (!explicitList) {
                    b.ue(0);
                    continue;
                }
                if (size > 1) b.se(-3);
                for (int i = 0; i < std::min(64, 1 << (4 + 2 * size)); ++i) b.se(i % 3 - 1);
            }
    }
    b.flag(false); // amp
    b.flag(true);  // sao
    b.flag(s.rich); // pcm
    if (s.rich) {
        b.u(7, 4);
        b.u(7, 4);
        b.ue(0);
        b.ue(1);
        b.flag(true);
    }
    if (s.rich) {
        b.ue(3);
        // two before and one after, then two predicted from the one before
        b.ue(2);
        b.ue(1);
        b.ue(0);
        b.flag(true);
        b.ue(1);
        b.flag(true);
        b.ue(0);
        b.flag(false);
        for (int set = 1; set < 3; ++set) {
            b.flag(true);        // predicted
            b.flag(set == 2);    // sign
            b.ue(0);             // |delta| - 1
            const int entries = 4; // the pictures of the set before, and itself
            for (int j = 0; j < entries; ++j) {
                b.flag(j % 2 == 0);
                if (j % 2 != 0) b.flag(true);
            }
        }
        b.flag(true); // long-term pictures
        b.ue(2);
        for (int i = 0; i < 2; ++i) {
            b.u(5, 8);
            b.flag(true);
        }
    } else {
        b.ue(0);
        b.flag(false);
    }
    b.flag(false);
    b.flag(true);
    b.flag(s.rich); // VUI
    if (s.rich) {
        b.flag(true);
        b.u(255, 8);
        b.u(1, 16);
        b.u(1, 16);
        b.flag(false);
        b.flag(true);
        b.u(5, 3);
        b.flag(true);
        b.flag(true);
        b.u(9, 8);
        b.u(18, 8);
        b.u(9, 8);
        b.flag(true);
        b.ue(0);
        b.ue(0);
        b.u(0, 3);
        b.flag(true);
        for (int i = 0; i < 4; ++i) b.ue(2);
        b.flag(true); // timing, with HRD
        b.u(1, 32);
        b.u(25, 32);
        b.flag(true);
        b.ue(0);
        b.flag(true);
        b.flag(true);  // nal
        b.flag(true);  // vcl
        b.flag(true);  // sub-picture
        b.u(23, 8);
        b.u(3, 5);
        b.flag(false);
        b.u(3, 5);
        b.u(1, 4);
        b.u(2, 4);
        b.u(3, 4);
        b.u(23, 5);
        b.u(23, 5);
        b.u(23, 5);
        b.flag(false); // fixed general
        b.flag(false); // fixed within
        b.flag(false); // low delay
        b.ue(1);       // two CPBs
        for (int hrd = 0; hrd < 2; ++hrd)
            for (int i = 0; i < 2; ++i) {
                for (int k = 0; k < 4; ++k) b.ue(1000 + k);
                b.flag(true);
            }
        b.flag(true); // restrictions
        b.u(0, 3);
        for (int i = 0; i < 5; ++i) b.ue(1);
    }
    const bool extension = s.rangeTool >= 0;
    b.flag(extension);
    if (extension) {
        b.u(0x80, 8);
        for (int i = 0; i < 9; ++i) b.flag(i == s.rangeTool);
    }
    std::string nal = b.nal(33);
    nal.resize(nal.size() - s.cutSequence);
    return nal;
}

std::string pictureSet(const Stream& s) {
    BitWriter b;
    b.ue(0);
    b.ue(0);
    b.u(0, 7);
    b.ue(0);
    b.ue(0);
    b.se(0);
    b.flag(false);
    b.flag(true); // transform skip
    b.flag(true);
    b.ue(1);
    b.se(-1);
    b.se(2);
    b.u(0, 4);
    b.flag(s.rich); // tiles
    b.flag(false);
    if (s.rich) {
        b.ue(1);
        b.ue(2);
        b.flag(false);
        for (int i = 0; i < 3; ++i) b.ue(0);
        b.flag(true);
    }
    b.flag(true);
    b.flag(true);
    b.flag(true);
    b.flag(false);
    b.se(-2);
    b.se(3);
    b.flag(false);
    b.flag(false);
    b.ue(0);
    b.flag(false);
    const bool extension = s.crossComponent || s.chromaQpOffsets;
    b.flag(extension);
    if (extension) {
        b.u(0x80, 8);
        b.ue(0);
        b.flag(s.crossComponent);
        b.flag(s.chromaQpOffsets);
        if (s.chromaQpOffsets) {
            b.ue(0);
            b.ue(0);
            b.se(1);
            b.se(-1);
        }
        b.ue(0);
        b.ue(0);
    }
    return b.nal(34);
}

std::string box(const std::string& type, const std::string& body) {
    const uint32_t size = uint32_t(body.size() + 8);
    std::string out{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return out + type + body;
}

// A HEIF file whose one hvcC carries the stream's parameter sets, declaring
// the range extensions' profile for a 10-bit 4:2:0 picture.
std::string heifWith(const Stream& s) {
    std::string config = {1, 0x04, 0x08, 0, 0, 0, char(0x90), 0, 0, 0, 0, 0, 93, char(0xF0), 0, char(0xFC),
                          char(0xFD), char(0xFA), char(0xFA), 0, 0, 0x0F};
    std::vector<std::pair<int, std::string>> sets;
    if (s.withSequence) sets.emplace_back(33, sequenceSet(s));
    sets.emplace_back(34, pictureSet(s));
    config.push_back(char(sets.size()));
    for (const auto& [type, nal] : sets) {
        config += {char(0x80 | type), 0, 1, char(nal.size() >> 8), char(nal.size())};
        config += nal;
    }
    const std::string iloc = box("iloc", s.iloc);
    const std::string meta =
        box("meta", std::string(4, '\0') + iloc + box("iprp", box("ipco", box("hvcC", config))));
    return box("ftyp", std::string("heic") + std::string(4, '\0') + "mif1heic") + meta + box("mdat", "picture");
}

void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }

class RangeExtensionTools : public ::testing::TestWithParam<Stream> {};

} // namespace

// A stream that keeps to Main 10 is relabelled, in the box and its sets.
TEST(DeclareMain10, RelabelsAStreamThatKeepsToMainTen) {
    for (const Stream& s : {Stream{"plain"}, Stream{.name = "rich", .rich = true}}) {
        std::string heif = heifWith(s);
        ASSERT_EQ(declaredHevcProfile(heif), 4);
        EXPECT_TRUE(declareMain10(heif)) << s.name;
        EXPECT_EQ(declaredHevcProfile(heif), 2) << s.name;
    }
}

// A stream that turns on a range-extension tool (or cannot be shown not to)
// keeps the profile it declares: Main 10 decoders would misread it.
TEST_P(RangeExtensionTools, KeepTheRangeExtensionsProfile) {
    const std::string original = heifWith(GetParam());
    std::string heif = original;
    EXPECT_FALSE(declareMain10(heif));
    EXPECT_EQ(heif, original);
    EXPECT_EQ(declaredHevcProfile(heif), 4);
}

// An item list whose offsets take 9 bytes (only 0, 4 or 8 exist) is not one
// the relabelling can move: the file stays as it is. (Its sets grow when
// relabelled, so the items after them would have to move.)
TEST(DeclareMain10, LeavesAFileWhoseItemListItCannotMoveAlone) {
    Stream s{"nine-byte offsets"};
    s.constraints = 0x1122334455;
    std::string growing = heifWith(s);
    ASSERT_TRUE(declareMain10(growing));
    ASSERT_NE(growing.size(), heifWith(s).size()) << "the relabelled sets are longer";
    // One item, one extent: a 9-byte offset (at the end of the file) and a 4-byte length.
    s.iloc = std::string{0, 0, 0, 0, char(0x94), 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0, 0, 0, 0, 4};
    const std::string original = heifWith(s);
    std::string heif = original;
    EXPECT_FALSE(declareMain10(heif));
    EXPECT_EQ(heif, original);

    // The same as the fuzzer found it.
    std::ifstream in(std::filesystem::path(ORVANE_FUZZ_CASES_DIR) / "heif-boxes" /
                         "regression-iloc-field-of-15-bytes.heic",
                     std::ios::binary);
    const std::string found((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(found.empty());
    std::string copy = found;
    EXPECT_FALSE(declareMain10(copy));
    EXPECT_EQ(copy, found);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RangeExtensionTools,
    ::testing::Values(Stream{.name = "TransformSkipRotation", .rangeTool = 0},
                      Stream{.name = "ImplicitRdpcm", .rangeTool = 2},
                      Stream{.name = "ExtendedPrecision", .rangeTool = 4},
                      Stream{.name = "RichWithPersistentRiceAdaptation", .rich = true, .rangeTool = 7},
                      Stream{.name = "CabacBypassAlignment", .rangeTool = 8},
                      Stream{.name = "CrossComponentPrediction", .crossComponent = true},
                      Stream{.name = "RichWithChromaQpOffsetLists", .rich = true, .chromaQpOffsets = true},
                      Stream{.name = "FourFourFourSequence", .chromaFormat = 3},
                      Stream{.name = "NoSequenceSet", .withSequence = false},
                      Stream{.name = "CutSequenceSet", .cutSequence = 3}),
    [](const auto& info) { return std::string(info.param.name); });
