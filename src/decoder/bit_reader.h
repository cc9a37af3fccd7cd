// The frame decoder's bit reader and its lazy frame CRC-16 (RFC 9639 sections 9.1, 9.3).
//
// The reader pulls the stream through the Decoder's read callback into the 4096-byte
// buffer and keeps a 64-bit cache of bits not yet consumed, the next bit at the top and
// zeros below the valid ones. It never fails: once the input has ended (or a read has
// failed) it supplies zero bytes and counts them in `overrun`; callers ask ran_past_end at
// fixed points to tell a stream that ended inside a frame from a damaged one.
//
// The frame CRC-16 is not updated per field. It is computed over byte ranges of the
// buffer: before each refill (crc_catch_up, from fill_buffer) and once at the frame's end.
// Bytes that leave the buffer before the CRC has covered them are saved in `carry`. This
// is what lets the residual decoders read straight out of the buffer.
//
// Everything lives in the Decoder record; nothing is allocated. One thread per Decoder.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"

// A field read needs the cache refilled to at least this many valid bits.
constexpr int32_t REFILL_BITS = 57;
// The window routines read this many buffer bytes at a time, big-endian.
constexpr int32_t WINDOW_BYTES = 8;
// read_unary gives up on a run of zeros once more than this many bytes past the end were supplied.
constexpr uint32_t UNARY_OVERRUN_LIMIT = 8;
// Rice parameters above this never take the window paths (a code may not fit in 56 bits).
constexpr uint32_t MAX_WINDOW_RICE_PARAMETER = 24;

inline uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Offset in the stream of the next byte that will enter the cache.
inline uint64_t read_offset(const Decoder* d) { return d->buffer_offset + uint64_t(d->cur - d->buffer); }
// At a byte boundary, the offset of the next byte not yet consumed.
inline uint64_t consumed_offset(const Decoder* d) { return read_offset(d) + d->overrun - uint64_t(d->cache_bits / 8); }

// True once at least one bit of the zero bytes supplied past the end has been consumed.
inline bool ran_past_end(const Decoder* d) { return uint64_t(d->cache_bits) < uint64_t(d->overrun) * 8; }

// Slow part of refill: byte by byte, pulling a new buffer or supplying zero bytes.
void refill_bytes(Decoder* d);

// Makes cache_bits at least 57 (every field of up to 32 bits then needs no further check).
inline void refill(Decoder* d) {
    if (d->cache_bits > 56) return;
    if (d->end - d->cur >= WINDOW_BYTES) {
        // Take as many whole bytes as fit below the valid bits, eight at a time.
        const int32_t byte_count = (64 - d->cache_bits) >> 3;
        const uint64_t window = load_be64(d->cur);
        const int32_t new_bits = d->cache_bits + 8 * byte_count;
        const uint64_t keep = new_bits == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> new_bits);
        d->cache |= (window >> d->cache_bits) & keep;
        d->cache_bits = new_bits;
        d->cur += byte_count;
        return;
    }
    refill_bytes(d);
}

// The next n bits, n in 0..32, as an unsigned value (n = 0 gives 0 and consumes nothing).
inline uint32_t read_bits(Decoder* d, uint32_t n) {
    refill(d);
    const uint32_t value = uint32_t((d->cache >> 1) >> (63 - n));
    d->cache <<= n;
    d->cache_bits -= int32_t(n);
    return value;
}

// The next n bits, n in 1..64, as a two's-complement number sign-extended to 64 bits.
inline int64_t read_signed(Decoder* d, uint32_t n) {
    uint64_t value;
    if (n <= 32) {
        value = read_bits(d, n);
    } else {
        value = read_bits(d, n - 32);
        value = value << 16 | read_bits(d, 16);
        value = value << 16 | read_bits(d, 16);
    }
    const uint32_t unused = 64 - n;
    return int64_t(value << unused) >> unused;
}

// Number of 0 bits before the next 1 bit, which is consumed too. Stops at a long run of
// zeros past the end of the input (the caller then finds ran_past_end).
uint32_t read_unary_slow(Decoder* d);
inline uint32_t read_unary(Decoder* d) {
    refill(d);
    if (d->cache == 0) return read_unary_slow(d);
    const uint32_t zeros = uint32_t(__builtin_clzll(d->cache));
    d->cache <<= zeros;
    d->cache <<= 1;
    d->cache_bits -= int32_t(zeros + 1);
    return zeros;
}

inline void align_to_byte(Decoder* d) {
    const int32_t drop = d->cache_bits & 7;
    d->cache <<= drop;
    d->cache_bits -= drop;
}

// Maps a folded Rice value back: 0, 1, 2, 3 ... -> 0, -1, 1, -2 ...
inline int32_t unfold_rice(uint32_t u) { return int32_t((u >> 1) ^ (0 - (u & 1))); }

// Fills count values, each a Rice code with parameter k (0..30). Codes whose quotient is
// short and which lie in the buffer are taken from an 8-byte window; the rest one field at
// a time. Both give the same values.
void read_rice_block(Decoder* d, int32_t* destination, uint32_t count, uint32_t k);
// The same, one field at a time only: the reference the window path is tested against.
void read_rice_block_plain(Decoder* d, int32_t* destination, uint32_t count, uint32_t k);

// Brings crc16 forward over the bytes the coming refill replaces (called by fill_buffer).
void crc_catch_up(Decoder* d);
// Starts the frame's CRC-16 from the header bytes (sync code through the CRC-8 byte); the
// reader must stand at a byte boundary just after them.
void crc_begin_frame(Decoder* d, const uint8_t* header, uint32_t header_length);
// Completes crc16 up to the frame's CRC-16 footer; the reader must be byte-aligned there.
void crc_finish_frame(Decoder* d);

// Puts the reader at stream offset `offset` with an empty buffer (after a seek).
void reset_reader(Decoder* d, uint64_t offset);
// Positions the input and the reader at the first frame, with the count of samples
// starting at 0. Returns 0 or DECODE_READ_ERROR.
int32_t seek_from_start(Decoder* d);
