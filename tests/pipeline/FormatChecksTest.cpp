/*
 * Builds wave-format blocks from short descriptions and compares the verdicts of the input and the
 * output check on them. One table gives both checks the same block, so that their differences
 * show: the input check takes six channels and 48000 Hz, which the output check refuses, while the
 * output check takes 16-bit float, which the input check refuses. A second table varies the
 * sub-format and depth of an extensible block for the input check, and the last test holds the
 * verdicts' texts to one shape.
 */
#include "pipeline/FormatChecks.h"
#include "tests/support/Formats.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace kyn::test {
namespace {

using V = EFormatVerdict;
constexpr uint16_t kPcm = WAVE_FORMAT_PCM;
constexpr uint16_t kFloat = WAVE_FORMAT_IEEE_FLOAT;
constexpr uint16_t kExt = WAVE_FORMAT_EXTENSIBLE;

struct CCheckCase {
    CFormatDesc desc;
    // At most the block's length, 18 bytes or 40 for an extensible one: it is subtracted from an
    // unsigned size, which would wrap round.
    int nTrim; // bytes cut from the end of the block
    V eInput;
    V eOutput;
};

// Rows with several faults pin which one is reported. Tag 2 with 12 bits is BadTag, not BadDepth;
// four channels at rate 0 with 12 bits and alignment 0 is BadDepth for the input check but
// TooManyChannels for the output check. An extensible block cut by 22 bytes keeps the 18 of a
// plain header and is still short.
TEST(FormatChecks, RefusalTable) {
    const CCheckCase kCases[] = {
        {{kPcm, 2, 44100, 16, 4, 0}, 0, V::Accepted, V::Accepted},
        {{kPcm, 2, 44100, 16, 4, 0}, 1, V::ShortBlock, V::ShortBlock},
        {{kExt, 2, 44100, 24, 6, 3}, 0, V::Accepted, V::Accepted},
        {{kExt, 2, 44100, 24, 6, 3}, 1, V::ShortBlock, V::ShortBlock},
        {{kExt, 2, 44100, 24, 6, 3}, 22, V::ShortBlock, V::ShortBlock},
        {{kFloat, 1, 8000, 32, 4, 0}, 0, V::Accepted, V::Accepted},
        {{kPcm, 1, 8000, 32, 4, 0}, 0, V::Accepted, V::Accepted}, // read as 32-bit integers
        {{kPcm, 6, 96000, 16, 12, 0}, 0, V::Accepted, V::TooManyChannels},
        {{kPcm, 3, 44100, 16, 6, 0}, 0, V::Accepted, V::TooManyChannels},
        {{kPcm, 2, 48000, 16, 4, 0}, 0, V::Accepted, V::BadRate},
        {{kPcm, 2, 96000, 16, 4, 0}, 0, V::Accepted, V::BadRate},
        {{2, 2, 44100, 16, 4, 0}, 0, V::BadTag, V::BadTag},
        {{2, 2, 44100, 12, 4, 0}, 0, V::BadTag, V::BadTag},
        {{kPcm, 2, 44100, 12, 4, 0}, 0, V::BadDepth, V::BadDepth},
        {{kPcm, 2, 44100, 20, 6, 0}, 0, V::BadDepth, V::BadDepth},
        {{kPcm, 0, 44100, 16, 4, 0}, 0, V::NoChannels, V::NoChannels},
        {{kPcm, 2, 44100, 16, 1, 0}, 0, V::BlockAlignTooSmall, V::BlockAlignTooSmall},
        {{kPcm, 2, 0, 16, 4, 0}, 0, V::ZeroRate, V::BadRate},
        {{kPcm, 4, 0, 12, 0, 0}, 0, V::BadDepth, V::TooManyChannels},
        {{kFloat, 2, 44100, 16, 4, 0}, 0, V::FloatNot32Bits, V::Accepted},
        {{kFloat, 2, 44100, 24, 6, 0}, 0, V::FloatNot32Bits, V::Accepted},
        {{kFloat, 2, 44100, 8, 2, 0}, 0, V::FloatNot32Bits, V::Accepted},
        // 32 bits by name, but the block gives each sample 2 or 8 bytes
        {{kFloat, 2, 44100, 32, 4, 0}, 0, V::FloatNot32Bits, V::Accepted},
        {{kFloat, 2, 44100, 32, 16, 0}, 0, V::FloatNot32Bits, V::Accepted},
    };
    for (const CCheckCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.desc.nTag << " channels " << c.desc.nChannels
                                        << " bits " << c.desc.nBits << " trim " << c.nTrim);
        // Copied to an odd address: the checks assume no alignment.
        const std::vector<uint8_t> block = MakeBlock(c.desc);
        // Only one byte longer than the trimmed block, so that a read past its end leaves the
        // allocation: 40 bytes cut by 22 make 1 + 18 = 19.
        std::vector<uint8_t> shifted(1 + block.size() - static_cast<size_t>(c.nTrim));
        std::memcpy(shifted.data() + 1, block.data(), shifted.size() - 1);
        const uint32_t cbFormat = static_cast<uint32_t>(shifted.size() - 1);
        EXPECT_EQ(CheckInputFormat(shifted.data() + 1, cbFormat), c.eInput);
        EXPECT_EQ(CheckOutputFormat(shifted.data() + 1, cbFormat), c.eOutput);
    }
    EXPECT_EQ(CheckInputFormat(nullptr, 40), V::ShortBlock);
    EXPECT_EQ(CheckOutputFormat(nullptr, 40), V::ShortBlock);
}

// Only integer PCM and 32-bit IEEE float sub-formats can be decoded; the output check, which
// the enumerator's types pass, does not look at the sub-format.
TEST(FormatChecks, ExtensibleInputIsJudgedBySubFormat) {
    const struct {
        uint32_t nSubFormat;
        uint16_t nBits;
        V eInput;
    } kCases[] = {
        {1, 16, V::Accepted},       {1, 32, V::Accepted},       {3, 32, V::Accepted},
        {3, 16, V::FloatNot32Bits}, {3, 24, V::FloatNot32Bits}, {3, 8, V::FloatNot32Bits},
        {6, 8, V::BadSubFormat},    {7, 8, V::BadSubFormat},    {2, 16, V::BadSubFormat},
        {0, 16, V::BadSubFormat},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "sub-format " << c.nSubFormat << " bits " << c.nBits);
        // Two channels of whole bytes, 6 for 24 bits, so that the alignment fits the depth and
        // cannot be what the verdict is about.
        const uint16_t nAlign = static_cast<uint16_t>(2 * c.nBits / 8);
        const std::vector<uint8_t> block =
            WithSubFormat(MakeBlock({kExt, 2, 44100, c.nBits, nAlign, 3}), c.nSubFormat);
        EXPECT_EQ(CheckInputFormat(block.data(), static_cast<uint32_t>(block.size())), c.eInput);
    }
}

TEST(FormatChecks, EveryVerdictHasItsOwnLine) {
    // A set drops duplicates, so its size reaches 11 only when no two verdicts share a text. A new
    // verdict has to be added to the list and to the count by hand.
    std::set<std::string> lines;
    for (V e :
         {V::Accepted, V::ShortBlock, V::NoChannels, V::BlockAlignTooSmall, V::ZeroRate, V::BadTag,
          V::BadDepth, V::BadSubFormat, V::FloatNot32Bits, V::TooManyChannels, V::BadRate}) {
        const std::string line = DescribeVerdict(e);
        ASSERT_FALSE(line.empty());
        // The cast is needed because std::islower is undefined for negative char values; the
        // assertion above makes sure that there is a first letter.
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(line[0]))) << line;
        EXPECT_EQ(line.find_first_of(".\n"), std::string::npos) << line;
        lines.insert(line);
    }
    EXPECT_EQ(lines.size(), 11u);
}

} // namespace
} // namespace kyn::test
