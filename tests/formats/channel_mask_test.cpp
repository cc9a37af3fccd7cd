// The speaker layout in a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment: read from a
// VORBIS_COMMENT payload when it is well formed and names as many speakers as there are
// channels, and added to the encoder's comment block only when it is not the default.
#include "formats/channel_mask.h"

#include <string>
#include <vector>

#include "support/support.h"

namespace {

std::string comments(const std::vector<std::string>& list, const std::string& vendor = "vurdo 0.1.1") {
    std::string out = le_bytes(vendor.size(), 4) + vendor + le_bytes(list.size(), 4);
    for (const std::string& c : list) out += le_bytes(c.size(), 4) + c;
    return out;
}

uint32_t mask_of(const std::string& payload, uint32_t channels) {
    return channel_mask_from_comments(reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size()),
                                      channels);
}

TEST(ChannelMask, ReadFromComments) {
    const std::string tag = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    const struct {
        const char* what;
        std::string payload;
        uint32_t channels, mask;
    } cases[] = {
        {"5.1 with side speakers", comments({"TITLE=x", tag + "0x060F"}), 6, 0x60F},
        {"name in any case, digits in any case", comments({"waveformatextensible_channel_mask=0X60f"}), 6, 0x60F},
        {"eight digits", comments({tag + "0x00000600"}), 2, 0x600},
        {"mono on the front left", comments({tag + "0x1"}), 1, 0x1},
        {"more speakers than channels", comments({tag + "0x0007"}), 2, 0},
        {"fewer speakers than channels", comments({tag + "0x0003"}), 6, 0},
        {"no 0x", comments({tag + "060F"}), 6, 0},
        {"not hexadecimal", comments({tag + "0x06G0"}), 2, 0},
        {"nine digits", comments({tag + "0x000000603"}), 3, 0},
        {"empty value", comments({tag + "0x"}), 2, 0},
        {"first that fits wins", comments({tag + "0x7", tag + "0x600", tag + "0x3"}), 2, 0x600},
        {"a longer name", comments({"WAVEFORMATEXTENSIBLE_CHANNEL_MASKS=0x600"}), 2, 0},
        {"no comments", comments({}), 2, 0},
        {"comment running past the payload", comments({tag + "0x600"}).substr(0, 30), 2, 0},
        {"vendor running past the payload", le_bytes(100, 4) + "abcd", 2, 0},
        {"too short to hold a count", "abc", 2, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_of(c.payload, c.channels), c.mask) << c.what;
}

TEST(ChannelMask, AddedOnlyWhenNotTheDefault) {
    const std::string base = comments({"ARTIST=a"});
    const struct {
        const char* what;
        std::string payload;
        uint32_t mask, channels;
        std::string expected;
    } cases[] = {
        {"5.1 side", base, 0x60F, 6, comments({"ARTIST=a", "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x060F"})},
        {"stereo on the sides", base, 0x600, 2, comments({"ARTIST=a", "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0600"})},
        {"default 5.1", base, 0x3F, 6, base},
        {"default stereo", base, 0x3, 2, base},
        {"no mask stated", base, 0, 2, base},
        {"mask for other channels", base, 0x7, 2, base},
        {"a -T tag already says it", comments({"waveformatextensible_channel_mask=0x3"}), 0x600, 2,
         comments({"waveformatextensible_channel_mask=0x3"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MetadataBlock block{4, uint32_t(c.payload.size()), new uint8_t[c.payload.size()]};
        std::copy(c.payload.begin(), c.payload.end(), block.data);
        EXPECT_EQ(add_channel_mask_comment(&block, c.mask, c.channels), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), block.length), c.expected);
        delete[] block.data;
    }
}

TEST(ChannelMask, BlockThatWouldGrowTooBig) {
    const std::string big = comments({std::string(0xFFFFFF - 30, 'x')});
    MetadataBlock block{4, uint32_t(big.size()), new uint8_t[big.size()]};
    std::copy(big.begin(), big.end(), block.data);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_channel_mask_comment(&block, 0x60F, 6), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tags too big for a FLAC metadata block\n");
    EXPECT_EQ(block.length, big.size());
    delete[] block.data;
}

}  // namespace
