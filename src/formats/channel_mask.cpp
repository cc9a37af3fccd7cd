#include "formats/channel_mask.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/ascii.h"
#include "common/bits.h"
#include "common/format.h"
#include "console/console.h"
#include "formats/vorbis_comment.h"
#include "formats/wave_writer.h"

namespace {

constexpr const char TAG_NAME[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";
constexpr uint32_t TAG_NAME_LENGTH = sizeof TAG_NAME - 1;
constexpr uint32_t MAX_MASK_DIGITS = 8;

// True when the comment's name (before '=') is the tag's, in any case, and a value follows.
bool names_the_tag(const uint8_t* comment, uint32_t length) {
    return length > TAG_NAME_LENGTH && comment_has_name(comment, length, TAG_NAME);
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
        } else if (ascii_lower(char(c)) >= 'a' && ascii_lower(char(c)) <= 'f') {
            digit = uint32_t(ascii_lower(char(c)) - 'a' + 10);
        } else {
            return false;
        }
        value = value << 4 | digit;
    }
    *mask = value;
    return true;
}

// The first complete comment of the payload for which found(comment, length) is true.
template <typename Found>
bool any_comment(const uint8_t* payload, uint32_t length, Found found) {
    CommentFields fields = read_comment_fields(payload, length);
    const uint8_t* comment;
    uint32_t comment_length;
    while (next_comment_field(&fields, &comment, &comment_length)) {
        if (found(comment, comment_length)) return true;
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
    const bool found = any_comment(payload, length, [&](const uint8_t* comment, uint32_t comment_length) {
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
    const CommentFields fields = read_comment_fields(block->data, block->length);
    if (!fields.fields_follow) return 1;
    if (any_comment(block->data, block->length, names_the_tag)) return 0;
    char comment[TAG_NAME_LENGTH + 16];
    const int written = std::snprintf(comment, sizeof comment, "%s=0x%04X", TAG_NAME, mask);
    const uint32_t comment_length = uint32_t(written);
    const uint64_t grown = uint64_t(block->length) + comment_field_bytes(comment_length);
    if (grown > MAX_METADATA_LENGTH) {
        print_to(stderr, "tags too big for a FLAC metadata block\n");
        return 1;
    }
    uint8_t* payload = new (std::nothrow) uint8_t[grown];
    if (!payload) return 1;
    std::memcpy(payload, block->data, block->length);
    write_comment_field(payload + block->length, comment, comment_length);
    const uint64_t count_at = 4 + uint64_t(fields.vendor_length);  // the comments run to the end
    store_le(payload + count_at, fields.count + 1, 4);
    delete[] block->data;
    block->data = payload;
    block->length = uint32_t(grown);
    return 0;
}
