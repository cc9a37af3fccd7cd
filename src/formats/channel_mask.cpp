#include "formats/channel_mask.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/bits.h"
#include "common/format.h"
#include "console/console.h"
#include "formats/wave_writer.h"

namespace {

constexpr const char TAG_NAME[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";
constexpr uint32_t TAG_NAME_LENGTH = sizeof TAG_NAME - 1;
constexpr uint32_t MAX_MASK_DIGITS = 8;

char ascii_upper(uint8_t c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); }

// True when the comment's name (before '=') is the tag's, in any case.
bool names_the_tag(const uint8_t* comment, uint32_t length) {
    if (length <= TAG_NAME_LENGTH || comment[TAG_NAME_LENGTH] != '=') return false;
    for (uint32_t i = 0; i < TAG_NAME_LENGTH; ++i) {
        if (ascii_upper(comment[i]) != TAG_NAME[i]) return false;
    }
    return true;
}

// "0x" and 1 to 8 hexadecimal digits. False for anything else.
bool parse_mask(const uint8_t* text, uint32_t length, uint32_t* mask) {
    if (length < 3 || length > 2 + MAX_MASK_DIGITS || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    uint32_t value = 0;
    for (uint32_t i = 2; i < length; ++i) {
        const uint8_t c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (ascii_upper(c) >= 'A' && ascii_upper(c) <= 'F') {
            digit = uint32_t(ascii_upper(c) - 'A' + 10);
        } else {
            return false;
        }
        value = value << 4 | digit;
    }
    *mask = value;
    return true;
}

// Calls found(comment, length) for each complete comment of the payload, in order, until
// it returns true. False when none did (or the payload cannot be walked).
template <typename Found>
bool walk_comments(const uint8_t* payload, uint32_t length, Found found) {
    if (length < VORBIS_COMMENT_MIN_LENGTH) return false;
    const uint64_t vendor_length = load_le32(payload);
    if (vendor_length + VORBIS_COMMENT_MIN_LENGTH > length) return false;
    const uint32_t count = load_le32(payload + vendor_length + 4);
    uint64_t at = vendor_length + VORBIS_COMMENT_MIN_LENGTH;
    for (uint32_t i = 0; i < count && at + 4 <= length; ++i) {
        const uint32_t comment_length = load_le32(payload + at);
        if (comment_length > length - at - 4) return false;
        if (found(payload + at + 4, comment_length)) return true;
        at += 4 + uint64_t(comment_length);
    }
    return false;
}

}  // namespace

uint32_t default_channel_mask(uint32_t channels) {
    return channels < sizeof WAVE_CHANNEL_MASKS / sizeof WAVE_CHANNEL_MASKS[0] ? WAVE_CHANNEL_MASKS[channels] : 0;
}

bool channel_mask_fits(uint32_t mask, uint32_t channels) { return uint32_t(std::popcount(mask)) == channels; }

uint32_t channel_mask_from_comments(const uint8_t* payload, uint32_t length, uint32_t channels) {
    uint32_t mask = 0;
    const bool found = walk_comments(payload, length, [&](const uint8_t* comment, uint32_t comment_length) {
        if (!names_the_tag(comment, comment_length)) return false;
        uint32_t value;
        if (!parse_mask(comment + TAG_NAME_LENGTH + 1, comment_length - TAG_NAME_LENGTH - 1, &value) ||
            !channel_mask_fits(value, channels))
            return false;
        mask = value;
        return true;
    });
    return found ? mask : 0;
}

int add_channel_mask_comment(MetadataBlock* block, uint32_t mask, uint32_t channels) {
    if (!channel_mask_fits(mask, channels) || mask == default_channel_mask(channels)) return 0;
    if (block->length < VORBIS_COMMENT_MIN_LENGTH ||
        uint64_t(load_le32(block->data)) + VORBIS_COMMENT_MIN_LENGTH > block->length)
        return 1;
    if (walk_comments(block->data, block->length,
                      [](const uint8_t* comment, uint32_t length) { return names_the_tag(comment, length); }))
        return 0;
    char comment[TAG_NAME_LENGTH + 16];
    const int written = std::snprintf(comment, sizeof comment, "%s=0x%04X", TAG_NAME, mask);
    const uint32_t comment_length = uint32_t(written);
    const uint64_t grown = uint64_t(block->length) + 4 + comment_length;
    if (grown > MAX_METADATA_LENGTH) {
        print_to(stderr, "tags too big for a FLAC metadata block\n");
        return 1;
    }
    uint8_t* payload = new (std::nothrow) uint8_t[grown];
    if (!payload) return 1;
    std::memcpy(payload, block->data, block->length);
    store_le(payload + block->length, comment_length, 4);
    std::memcpy(payload + block->length + 4, comment, comment_length);
    const uint32_t count_at = load_le32(payload) + 4;  // after the vendor string; the comments run to the end
    store_le(payload + count_at, load_le32(payload + count_at) + 1, 4);
    delete[] block->data;
    block->data = payload;
    block->length = uint32_t(grown);
    return 0;
}
