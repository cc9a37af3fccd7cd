// Frame assembly (RFC 9639 sections 9.1 to 9.3): the frame header with its CRC-8, the
// subframe headers with the wasted-bits field, the bodies of constant and verbatim
// subframes, the fixed and LPC subframes up to their residual section (which
// residual.cpp writes), and the end of a frame: padding, CRC-16, the frame statistics
// and the frame callback. Everything is written through the bit writer
// (bit_writer.cpp); all state is in the Encoder; nothing here allocates.
#include "common/bits.h"
#include "common/crc.h"
#include "common/format.h"
#include "encoder/frame_encoder.h"

namespace {

// Serialises one frame as a sequence of calls: write_frame_header, then write_subframe for each
// planned channel, then end_frame, which closes the CRC and passes the size to record_frame. The
// header reads its coded number from the running statistics, and record_frame advances those
// counters only when the frame is complete, so the order matters. reset_frame_state clears the
// shared writer, counters, cache and scratch, while place_next_frame only moves the counters and
// drops one cached key.
constexpr uint32_t SYNC_FIXED = 0xFFF8;      // sync code, then the fixed-block-size bit 0
constexpr uint32_t SYNC_VARIABLE = 0xFFF9;   // ... or 1 for variable block sizes
constexpr uint32_t BLOCK_CODE_8BIT = 6;      // n - 1 follows in 8 bits
constexpr uint32_t BLOCK_CODE_16BIT = 7;     // n - 1 follows in 16 bits
constexpr uint32_t RATE_CODE_KHZ = 12;       // rate / 1000 in 8 bits
constexpr uint32_t RATE_CODE_HZ = 13;        // rate in 16 bits
constexpr uint32_t RATE_CODE_10HZ = 14;      // rate / 10 in 16 bits
constexpr uint32_t SUBFRAME_TYPE_FIXED = 8;  // + order
constexpr uint32_t SUBFRAME_TYPE_LPC = 31;   // + order

// The full-width case is separate because shifting a 32-bit value by 32 is undefined in C++.
constexpr uint32_t low_mask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// The coded frame number or sample number, UTF-8-like (RFC 9639 section 9.1.5).
uint32_t utf8_number(uint64_t value, uint8_t* out) {
    if (value < 0x80) {
        out[0] = uint8_t(value);
        return 1;
    }
    // Seven bytes carry 36 payload bits, so value must stay below 2^36 or its top bits are lost.
    uint32_t length = value < 0x800        ? 2
                      : value < 0x10000    ? 3
                      : value < 0x200000   ? 4
                      : value < 0x4000000  ? 5
                      : value < 0x80000000 ? 6
                                           : 7;
    // Continuation bytes are filled from the last backwards, six bits each, which leaves the lead
    // byte's share in value. For 300 the length is 2: out[1] = 0x80 | 44 = 0xAC, value becomes 4,
    // and out[0] = 0xC0 | 4 = 0xC4.
    for (uint32_t i = length - 1; i > 0; --i) {
        out[i] = uint8_t(0x80 | (value & 0x3F));
        value >>= 6;
    }
    out[0] = length == 7 ? uint8_t(0xFE) : uint8_t((0xFF00u >> length) | value);
    return length;
}

}  // namespace

uint32_t block_size_code(uint32_t n) {
    switch (n) {
        case 192:
            return 1;
        case 576:
            return 2;
        case 1152:
            return 3;
        case 2304:
            return 4;
        case 4608:
            return 5;
        default:
            break;
    }
    // Powers of two from 256 to 32768 map to their exponent: 4096 has bit length 13 and gets code
    // 12.
    if (n >= 256 && n <= 32768 && (n & (n - 1)) == 0) return bit_length(n) - 1;
    // 256 was taken above, so the 8-bit form serves smaller sizes such as 100, stored as 99. n
    // must be at least 1, since n - 1 is what gets stored.
    return n <= 256 ? BLOCK_CODE_8BIT : BLOCK_CODE_16BIT;
}

uint8_t sample_rate_code(uint32_t sample_rate) {
    switch (sample_rate) {
        case 88200:
            return 1;
        case 176400:
            return 2;
        case 192000:
            return 3;
        case 8000:
            return 4;
        case 16000:
            return 5;
        case 22050:
            return 6;
        case 24000:
            return 7;
        case 32000:
            return 8;
        case 44100:
            return 9;
        case 48000:
            return 10;
        case 96000:
            return 11;
        default:
            break;
    }
    // Tried from the shortest field up: 11025 fails the kHz test and goes out in Hz, while 352800
    // exceeds 16 bits and is stored as 35280 tens of Hz.
    if (sample_rate % 1000 == 0 && sample_rate <= 255000) return RATE_CODE_KHZ;
    if (sample_rate <= 65535) return RATE_CODE_HZ;
    if (sample_rate % 10 == 0 && sample_rate <= 655350) return RATE_CODE_10HZ;
    // No header code fits this rate, so the header carries code 0 and no rate bytes.
    return 0;
}

uint8_t sample_size_code(uint32_t bits_per_sample) {
    switch (bits_per_sample) {
        case 8:
            return 1;
        case 12:
            return 2;
        case 16:
            return 4;
        case 20:
            return 5;
        case 24:
            return 6;
        case 32:
            return 7;
        default:
            return 0;
    }
}

// Builds the header in a local array first, because the CRC-8 must run over every byte before it.
// n must be the block size that record_frame later receives, or the sample numbers of later frames
// drift.
void write_frame_header(Encoder* encoder, uint32_t n, uint32_t assignment) {
    uint8_t header[MAX_FRAME_HEADER_LENGTH];
    const bool variable = encoder->level.block_search_shift != 0;
    const uint32_t block_code = block_size_code(n);
    uint32_t length = 0;
    header[length++] = 0xFF;
    header[length++] = uint8_t(variable ? SYNC_VARIABLE : SYNC_FIXED);
    header[length++] = uint8_t(block_code << 4 | encoder->sample_rate_code);
    header[length++] = uint8_t(assignment << 4 | uint32_t(encoder->sample_size_code) << 1);
    // Variable block sizes code the index of the frame's first sample, fixed ones the frame index.
    // This must agree with the sync bit chosen above.
    length += utf8_number(variable ? encoder->statistics.samples_written : encoder->statistics.frames_written,
                          header + length);
    if (block_code == BLOCK_CODE_8BIT) {
        header[length++] = uint8_t(n - 1);
    } else if (block_code == BLOCK_CODE_16BIT) {
        store_be(header + length, n - 1, 2);
        length += 2;
    }
    // The rate bytes follow the block size bytes; a decoder relies on that order when both are
    // present.
    switch (encoder->sample_rate_code) {
        case RATE_CODE_KHZ:
            header[length++] = uint8_t(encoder->sample_rate / 1000);
            break;
        case RATE_CODE_HZ:
            store_be(header + length, encoder->sample_rate, 2);
            length += 2;
            break;
        case RATE_CODE_10HZ:
            store_be(header + length, encoder->sample_rate / 10, 2);
            length += 2;
            break;
        default:
            break;
    }
    uint8_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) crc = crc8_update(crc, header[i]);
    header[length++] = crc;
    for (uint32_t i = 0; i < length; ++i) put_bits(encoder, header[i], 8);
}

void write_subframe(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan) {
    uint32_t type = 0;
    if (plan->kind == SUBFRAME_VERBATIM) type = 1;
    if (plan->kind == SUBFRAME_FIXED) type = SUBFRAME_TYPE_FIXED + plan->order;
    if (plan->kind == SUBFRAME_LPC) type = SUBFRAME_TYPE_LPC + plan->order;
    // The type sits above the wasted-bits flag: LPC order 12 with wasted bits gives (31 + 12) << 1
    // | 1 = 87.
    put_bits(encoder, type << 1 | (plan->wasted_bits != 0), 8);
    // Unary count: the value 1 in k bits is k - 1 zeros and a one, so 3 wasted bits become 001.
    if (plan->wasted_bits != 0) put_bits(encoder, 1, plan->wasted_bits);

    const uint32_t bits = plan->sample_bits;
    // Negative samples are sign-extended to 32 bits; the mask keeps just the field's bits, so -3
    // in 16 bits is written as 0xFFFD.
    const uint32_t mask = low_mask(bits);
    if (plan->kind == SUBFRAME_CONSTANT) {
        put_bits(encoder, uint32_t(plan->constant) & mask, bits);
        return;
    }
    int32_t* run = encoder->scratch.run + RUN_HISTORY;
    if (plan->kind == SUBFRAME_VERBATIM) {
        for (uint32_t start = 0; start < n; start += RUN_LENGTH) {
            const uint32_t count = n - start < RUN_LENGTH ? n - start : RUN_LENGTH;
            extract_channel(block, plan->channel, start, count, plan->wasted_bits, run);
            for (uint32_t i = 0; i < count; ++i) put_bits(encoder, uint32_t(run[i]) & mask, bits);
        }
        return;
    }
    // The residual buffer is shared between plans, and a differing tag means it holds another
    // plan's residual, which must be recomputed before it is written.
    if (plan->residual_tag != encoder->cache.current_tag) process_residual(encoder, block, n, plan, RESIDUAL_COMPUTE);
    // Warm-up samples: the first order samples are stored verbatim, since the predictor has no
    // full history for them.
    extract_channel(block, plan->channel, 0, plan->order, plan->wasted_bits, run);
    for (uint32_t i = 0; i < plan->order; ++i) put_bits(encoder, uint32_t(run[i]) & mask, bits);
    if (plan->kind == SUBFRAME_LPC) {
        put_bits(encoder, plan->precision - 1u, 4);
        // The field is signed, but quantize_coefficients returns shifts of 0 to 15 for accepted
        // plans, so the sign bit stays clear.
        put_bits(encoder, plan->shift, 5);
        // evaluate_lpc_order sets the precision to the widest coefficient's bits plus a sign bit,
        // so masking drops nothing but copies of the sign.
        const uint32_t coefficient_mask = low_mask(plan->precision);
        for (uint32_t j = 0; j < plan->order; ++j) {
            put_bits(encoder, uint32_t(int32_t(plan->coefficients[j])) & coefficient_mask, plan->precision);
        }
    }
    put_bits(encoder, plan->coding_method, 2);
    put_bits(encoder, plan->partition_order, 4);
    process_residual(encoder, block, n, plan, RESIDUAL_WRITE);
}

void end_frame(Encoder* encoder, uint32_t n, uint64_t start_offset) {
    BitWriter& writer = encoder->writer;
    // Padding comes before the CRC update because the checksum covers the padding bits too.
    align_to_byte(encoder);
    update_crc16(encoder);
    const uint32_t crc = writer.crc16 & 0xFFFF;
    put_byte(encoder, uint8_t(crc >> 8));
    put_byte(encoder, uint8_t(crc & 0xFF));
    // The next frame's CRC starts after these two bytes, from zero.
    writer.crc_pos = writer.fill;
    writer.crc16 = 0;
    // Taken after the CRC bytes are put, so the size spans the whole frame; start_offset must be
    // bytes_written as it stood when the frame began.
    record_frame(encoder, n, start_offset, uint32_t(writer.bytes_written - start_offset));
}

void record_frame(Encoder* encoder, uint32_t n, uint64_t start_offset, uint32_t frame_bytes) {
    FrameStatistics& statistics = encoder->statistics;
    // The first frame sets the minimum whatever value it held.
    if (statistics.frames_written == 0 || frame_bytes < statistics.min_frame_bytes) {
        statistics.min_frame_bytes = frame_bytes;
    }
    if (frame_bytes > statistics.max_frame_bytes) statistics.max_frame_bytes = frame_bytes;
    if (encoder->level.block_search_shift != 0) {
        // A block counts towards the minimum only once another follows, so a short final block
        // does not lower it. After blocks of 4096, 1024 and 100 samples, min_block is 1024 and 100
        // waits in last_block.
        if (statistics.last_block != 0 && statistics.last_block < statistics.min_block) {
            statistics.min_block = statistics.last_block;
        }
        if (n > statistics.max_block) statistics.max_block = uint16_t(n);
        statistics.last_block = uint16_t(n);
    }
    // Called before the counters advance, so the callback gets the index of this frame's first
    // sample.
    if (encoder->frame_callback != nullptr) {
        encoder->frame_callback(encoder->user, statistics.samples_written, start_offset, n, frame_bytes);
    }
    statistics.frames_written += 1;
    statistics.samples_written += n;
}

void reset_frame_state(Encoder* encoder) {
    encoder->writer = BitWriter{};
    encoder->statistics = FrameStatistics{};
    // Starts at the top of the 16-bit range so that smaller blocks can lower it.
    encoder->statistics.min_block = 0xFFFF;
    encoder->cache = ResidualCache{};
    encoder->cache.narrow_key_frame = NARROW_KEY_INVALID;
    encoder->scratch = FrameScratch{};
}

// Sets the position the next header will code, leaving the size minima and maxima, the writer and
// the scratch as they are.
void place_next_frame(Encoder* encoder, uint32_t frames_written, uint64_t samples_written) {
    encoder->statistics.frames_written = frames_written;
    encoder->statistics.samples_written = samples_written;
    encoder->cache.narrow_key_frame = NARROW_KEY_INVALID;
}
