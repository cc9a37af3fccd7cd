// Sync search and frame header parsing (see frame_header.h).
#include "decoder/frame_header.h"

#include "common/crc.h"
#include "decoder/bit_reader.h"

namespace {

constexpr uint8_t SYNC_FIRST_BYTE = 0xFF;
constexpr uint8_t SYNC_SECOND_BYTE = 0xF8;  // the low bit is the blocking strategy
constexpr uint8_t SYNC_SECOND_MASK = 0xFE;
constexpr uint8_t CRC8_AFTER_SYNC_FIRST_BYTE = 0xF3;  // crc8_update(0, 0xFF)
constexpr uint32_t RESERVED_SAMPLE_RATE_CODE = 15;
constexpr uint32_t RESERVED_SAMPLE_SIZE_CODE = 3;
constexpr uint32_t CODED_NUMBER_MAX_LENGTH = 7;
// Bits per sample by sample-size code; code 0 takes STREAMINFO's, code 3 is reserved.
constexpr uint8_t SAMPLE_SIZE_BITS[8] = {0, 8, 12, 0, 16, 20, 24, 32};

struct HeaderCodes {
    uint32_t block_size_code, sample_rate_code, assignment, sample_size_code;
};

// The codes of the two bytes after the sync code; false when one is reserved.
bool split_codes(uint8_t b2, uint8_t b3, HeaderCodes* codes) {
    codes->block_size_code = b2 >> 4;
    codes->sample_rate_code = b2 & 0x0F;
    codes->assignment = b3 >> 4;
    codes->sample_size_code = (b3 >> 1) & 7;
    return (b3 & 1) == 0 && codes->sample_size_code != RESERVED_SAMPLE_SIZE_CODE &&
           codes->sample_rate_code != RESERVED_SAMPLE_RATE_CODE && codes->assignment <= ASSIGNMENT_MID_SIDE &&
           codes->block_size_code != 0;
}

// Length of the coded number (RFC 9639 section 9.1.5) from its first byte; 0 when the
// byte cannot start one. 0xFF is taken like 0xFE.
uint32_t coded_number_length(uint8_t first) {
    if (first < 0x80) return 1;
    if ((first & 0x40) == 0) return 0;
    if (first >= 0xFE) return CODED_NUMBER_MAX_LENGTH;
    return uint32_t(__builtin_clz(~uint32_t(first) << 24));
}

// Bytes that follow the coded number for the block-size and sample-rate codes.
uint32_t block_size_extra_bytes(uint32_t code) { return code == 6 ? 1 : code == 7 ? 2 : 0; }
uint32_t sample_rate_extra_bytes(uint32_t code) { return code == 12 ? 1 : (code == 13 || code == 14) ? 2 : 0; }

// Sample rate of a code (RFC 9639 section 9.1.2); `extra` holds the code's own bytes for
// codes 12 to 14, code 0 takes STREAMINFO's.
constexpr uint32_t SAMPLE_RATES[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
uint32_t sample_rate_of(const Decoder* d, uint32_t code, uint32_t extra) {
    if (code == 0) return d->info.sample_rate;
    if (code == 12) return extra * 1000;
    if (code == 13) return extra;
    if (code == 14) return extra * 10;
    return SAMPLE_RATES[code];
}

// Block size of a code; `extra` holds the code's own bytes for codes 6 and 7.
uint32_t block_size_of(uint32_t code, uint32_t extra) {
    if (code == 1) return 192;
    if (code <= 5) return 576u << (code - 2);
    if (code <= 7) return extra + 1;
    return 256u << (code - 8);
}

uint8_t channel_count_of(uint32_t assignment) {
    return uint8_t(assignment <= MAX_INDEPENDENT_ASSIGNMENT ? assignment + 1 : 2);
}

uint64_t first_sample_of(const Decoder* d, bool variable_blocks, uint64_t number) {
    return variable_blocks ? number : number * d->info.max_block_size;
}

// The first sample of a fixed-blocking frame that the frame decoder reads. Counted
// streams continue from the last frame decoded. Their encoders write either frame
// numbers or, against the blocking flag, sample numbers; which one shows when a number
// follows on from the last frame, and serves after a gap. Frames lost in between (damaged) are taken to be
// max_block_size long when the numbers count frames.
uint64_t counted_first_sample(Decoder* d, uint64_t number) {
    const uint64_t max_block_size = d->info.max_block_size;
    const uint64_t by_number = number * max_block_size;
    if (!d->position_known) return by_number;
    const bool follows_by_frame = number == d->next_frame_number;
    const bool follows_by_sample = number == d->next_first_sample;
    if (!d->counted_positions) {
        const bool disagrees =
            (follows_by_frame && d->next_first_sample != by_number) || (follows_by_sample && number != by_number);
        if (!disagrees) return by_number;
        d->counted_positions = true;  // a block before this one was not max_block_size long
    }
    if (follows_by_frame) {
        d->numbers_count_frames = true;
        return d->next_first_sample;
    }
    if (follows_by_sample) {
        d->numbers_count_samples = true;
        return number;
    }
    if (d->numbers_count_samples) return number;
    if (d->numbers_count_frames && number > d->next_frame_number) {
        return d->next_first_sample + (number - d->next_frame_number) * max_block_size;
    }
    return by_number;
}

// The next byte of a frame header, kept for the CRC-16 and folded into the CRC-8.
struct HeaderBytes {
    uint8_t bytes[MAX_HEADER_BYTES_BEFORE_CRC];
    uint32_t count;
    uint8_t crc8;
};

uint8_t take_byte(Decoder* d, HeaderBytes* h) {
    const uint8_t byte = uint8_t(read_bits(d, 8));
    h->bytes[h->count++] = byte;
    h->crc8 = crc8_update(h->crc8, byte);
    return byte;
}

// Leaves the reader after the two sync bytes; false at the end of the stream. Notes
// whether bytes had to be passed over first.
bool find_sync(Decoder* d, uint8_t* second) {
    align_to_byte(d);
    d->bytes_skipped = false;
    uint8_t previous = uint8_t(read_bits(d, 8));
    if (ran_past_end(d)) return false;
    for (;;) {
        const uint8_t byte = uint8_t(read_bits(d, 8));
        if (previous == SYNC_FIRST_BYTE && (byte & SYNC_SECOND_MASK) == SYNC_SECOND_BYTE) {
            *second = byte;
            return true;
        }
        if (ran_past_end(d)) return false;
        d->bytes_skipped = true;
        previous = byte;
    }
}

}  // namespace

int32_t read_frame_header(Decoder* d, FrameHeader* header) {
    uint8_t second = 0;
    if (!find_sync(d, &second)) return DECODE_END;
    HeaderBytes h{{SYNC_FIRST_BYTE}, 1, CRC8_AFTER_SYNC_FIRST_BYTE};
    h.bytes[h.count++] = second;
    h.crc8 = crc8_update(h.crc8, second);
    const bool variable_blocks = (second & 1) != 0;

    const uint8_t b2 = take_byte(d, &h);
    const uint8_t b3 = take_byte(d, &h);
    HeaderCodes codes;
    if (!split_codes(b2, b3, &codes)) return DECODE_DAMAGED_FRAME;

    const uint8_t first = take_byte(d, &h);
    const uint32_t length = coded_number_length(first);
    if (length == 0) return DECODE_DAMAGED_FRAME;
    uint64_t number = length == 1 ? first : first & (0x7Fu >> length);
    for (uint32_t i = 1; i < length; ++i) {
        const uint8_t next = take_byte(d, &h);
        if ((next & 0xC0) != 0x80) return DECODE_DAMAGED_FRAME;
        number = number << 6 | (next & 0x3F);
    }

    uint32_t extra = 0;
    for (uint32_t i = 0; i < block_size_extra_bytes(codes.block_size_code); ++i) extra = extra << 8 | take_byte(d, &h);
    uint32_t rate_extra = 0;
    for (uint32_t i = 0; i < sample_rate_extra_bytes(codes.sample_rate_code); ++i) {
        rate_extra = rate_extra << 8 | take_byte(d, &h);
    }

    const uint8_t crc8 = uint8_t(read_bits(d, 8));
    if (ran_past_end(d)) return DECODE_END;
    if (crc8 != h.crc8) return DECODE_DAMAGED_FRAME;

    header->variable_blocks = variable_blocks;
    header->number = number;
    header->first_sample = variable_blocks ? number : counted_first_sample(d, number);
    d->output_first_sample = header->first_sample;
    header->block_size = block_size_of(codes.block_size_code, extra);
    header->channel_assignment = uint8_t(codes.assignment);
    header->channel_count = channel_count_of(codes.assignment);
    header->bit_depth =
        codes.sample_size_code == 0 ? d->info.bits_per_sample : SAMPLE_SIZE_BITS[codes.sample_size_code];
    if (header->block_size > d->info.max_block_size) return DECODE_DAMAGED_FRAME;
    d->frame_format = {sample_rate_of(d, codes.sample_rate_code, rate_extra), header->channel_count, header->bit_depth};
    if (d->frame_format.sample_rate != d->info.sample_rate || header->channel_count != d->info.channels ||
        header->bit_depth != d->info.bits_per_sample) {
        return DECODE_FORMAT_CHANGED;
    }
    if (d->check_crc) {
        h.bytes[h.count] = crc8;
        crc_begin_frame(d, h.bytes, h.count + 1);
    }
    return 1;
}

void frame_decoded(Decoder* d, const FrameHeader& header) {
    if (header.variable_blocks) return;
    d->position_known = true;
    d->next_frame_number = header.number + 1;
    d->next_first_sample = header.first_sample + header.block_size;
}

bool parse_header_at(const Decoder* d, const uint8_t* bytes, uint64_t* first_sample, bool* variable_blocks) {
    if (bytes[0] != SYNC_FIRST_BYTE || (bytes[1] & SYNC_SECOND_MASK) != SYNC_SECOND_BYTE) return false;
    HeaderCodes codes;
    if (!split_codes(bytes[2], bytes[3], &codes)) return false;
    if (channel_count_of(codes.assignment) != d->info.channels) return false;
    const uint32_t length = coded_number_length(bytes[4]);
    if (length == 0) return false;
    uint64_t number = length == 1 ? bytes[4] : bytes[4] & (0x7Fu >> length);
    for (uint32_t i = 1; i < length; ++i) {
        if ((bytes[4 + i] & 0xC0) != 0x80) return false;
        number = number << 6 | (bytes[4 + i] & 0x3F);
    }
    const uint32_t header_length =
        4 + length + block_size_extra_bytes(codes.block_size_code) + sample_rate_extra_bytes(codes.sample_rate_code);
    uint8_t crc8 = 0;
    for (uint32_t i = 0; i < header_length; ++i) crc8 = crc8_update(crc8, bytes[i]);
    if (crc8 != bytes[header_length]) return false;
    *first_sample = first_sample_of(d, (bytes[1] & 1) != 0, number);
    if (variable_blocks) *variable_blocks = (bytes[1] & 1) != 0;
    return true;
}
