// Bit reader refills, Rice blocks and the lazy frame CRC-16 (see bit_reader.h).
#include "decoder/bit_reader.h"

#include <algorithm>
#include <cstring>

#include "common/crc.h"

bool fill_buffer(Decoder* decoder) {
    if (decoder->at_end) return false;
    // A frame's CRC-16 must cover the bytes about to be replaced.
    if (decoder->crc_active) crc_catch_up(decoder);
    const size_t count = decoder->read(decoder->user, decoder->buffer, DECODER_BUFFER_BYTES);
    // A result of 0, or a failure reported as a huge size, is the end of the input.
    if (count == 0 || count > DECODER_BUFFER_BYTES) return false;
    decoder->buffer_offset += uint64_t(decoder->cur - decoder->buffer);
    decoder->cur = decoder->buffer;
    decoder->end = decoder->buffer + count;
    return true;
}

void refill_bytes(Decoder* d) {
    while (d->cache_bits <= 56) {
        uint8_t byte = 0;
        if (d->cur != d->end) {
            byte = *d->cur++;
        } else if (!d->at_end && fill_buffer(d)) {
            byte = *d->cur++;
        } else {
            d->at_end = true;
            d->overrun += 1;
        }
        d->cache |= uint64_t(byte) << (56 - d->cache_bits);
        d->cache_bits += 8;
    }
}

uint32_t read_unary_slow(Decoder* d) {
    uint32_t count = 0;
    for (;;) {
        if (d->cache != 0) {
            const uint32_t zeros = uint32_t(__builtin_clzll(d->cache));
            d->cache <<= zeros;
            d->cache <<= 1;
            d->cache_bits -= int32_t(zeros + 1);
            return count + zeros;
        }
        count += uint32_t(d->cache_bits);
        d->cache_bits = 0;
        if (d->overrun > UNARY_OVERRUN_LIMIT) return count;
        refill(d);
    }
}

void read_rice_block_plain(Decoder* d, int32_t* destination, uint32_t count, uint32_t k) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t quotient = read_unary(d);
        const uint32_t low = read_bits(d, k);
        destination[i] = unfold_rice(quotient << k | low);
    }
}

void read_rice_block(Decoder* d, int32_t* destination, uint32_t count, uint32_t k) {
    for (uint32_t i = 0; i < count; ++i) {
        // The window is the cache's valid bits followed by the whole buffer bytes that fit
        // behind them: 56 + (cache_bits mod 8) bits. A quotient below 32 - k keeps the code
        // within 32 bits, so it always lies inside the window.
        if (k <= MAX_WINDOW_RICE_PARAMETER && d->cache_bits < 64 && d->end - d->cur >= WINDOW_BYTES) {
            const int32_t bits = d->cache_bits;
            const uint64_t window = d->cache | load_be64(d->cur) >> bits;
            const uint32_t zeros = window == 0 ? 64 : uint32_t(__builtin_clzll(window));
            if (zeros < 32 - k) {
                const uint32_t length = zeros + 1 + k;
                const uint32_t low = uint32_t((window << zeros << 1) >> 32 >> (32 - k));
                destination[i] = unfold_rice(zeros << k | low);
                const int32_t left = 56 + (bits & 7) - int32_t(length);
                d->cur += 7 - (bits >> 3);
                d->cache = left == 0 ? 0 : (window << length) & ~(~uint64_t(0) >> left);
                d->cache_bits = left;
                continue;
            }
        }
        const uint32_t quotient = read_unary(d);
        const uint32_t low = read_bits(d, k);
        destination[i] = unfold_rice(quotient << k | low);
    }
}

namespace {

// The byte at stream offset `offset`, which lies in the carry or in the buffer.
uint8_t byte_at(const Decoder* d, uint64_t offset) {
    if (offset >= d->buffer_offset) return d->buffer[offset - d->buffer_offset];
    return d->carry[offset - d->carry_offset];
}

// Adds the carry bytes from crc_offset up to `limit` (when the carry holds them), then the
// buffer bytes up to `limit`.
void crc_advance(Decoder* d, uint64_t limit) {
    const uint64_t carry_end = d->carry_offset + d->carry_count;
    if (d->carry_count > 0 && d->crc_offset < carry_end && d->crc_offset >= d->carry_offset) {
        const uint64_t stop = std::min(carry_end, limit);
        if (stop > d->crc_offset) {
            d->crc16 =
                crc16_update(d->crc16, d->carry + (d->crc_offset - d->carry_offset), size_t(stop - d->crc_offset));
            d->crc_offset = stop;
        }
    }
    if (limit > d->crc_offset && d->crc_offset >= d->buffer_offset) {
        d->crc16 =
            crc16_update(d->crc16, d->buffer + (d->crc_offset - d->buffer_offset), size_t(limit - d->crc_offset));
        d->crc_offset = limit;
    }
}

}  // namespace

void crc_catch_up(Decoder* d) {
    // The cache may hold up to 8 bytes that are not yet consumed and may lie beyond the
    // frame: only the bytes before R - 8 are certainly part of it.
    const uint64_t refill_offset = read_offset(d);
    if (refill_offset >= WINDOW_BYTES && refill_offset - WINDOW_BYTES > d->crc_offset) {
        crc_advance(d, refill_offset - WINDOW_BYTES);
    }
    uint8_t fresh[CRC_CARRY_BYTES];
    uint32_t count = 0;
    for (uint64_t p = d->crc_offset; p < refill_offset && count < CRC_CARRY_BYTES; ++p) fresh[count++] = byte_at(d, p);
    std::memcpy(d->carry, fresh, count);
    d->carry_offset = d->crc_offset;
    d->carry_count = count;
}

void crc_begin_frame(Decoder* d, const uint8_t* header, uint32_t header_length) {
    d->crc16 = crc16_update(0, header, header_length);
    d->crc_offset = consumed_offset(d);
    d->carry_count = 0;
    if (d->crc_offset < d->buffer_offset) {
        // The header was read across a refill: the bytes of the old buffer still in the
        // cache (most significant first) are the ones the CRC must cover next.
        const uint32_t count = uint32_t(d->buffer_offset - d->crc_offset);
        for (uint32_t i = 0; i < count; ++i) d->carry[i] = uint8_t(d->cache >> (56 - 8 * i));
        d->carry_offset = d->crc_offset;
        d->carry_count = count;
    }
    d->crc_active = true;
}

void crc_finish_frame(Decoder* d) {
    if (!d->crc_active) return;
    crc_advance(d, std::min(read_offset(d), consumed_offset(d)));
    d->crc_active = false;
}

void reset_reader(Decoder* d, uint64_t offset) {
    d->cur = d->end = d->buffer;
    d->buffer_offset = offset;
    d->cache = 0;
    d->cache_bits = 0;
    d->overrun = 0;
    d->at_end = false;
    d->crc_active = false;
    d->carry_count = 0;
}
