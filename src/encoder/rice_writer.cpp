// Rice coding of residuals (RFC 9639 section 9.2.7): the bit counts of partitions and
// the writing of Rice codes.
//
// The writer appends codes straight to the bit writer's staging buffer, two at a time;
// it is built for the baseline and for Haswell-class processors, and the plain
// put_bits sequence it must equal is kept beside it (write_rice_run_reference). The
// sums and counts over a partition, and the estimates of a partition order's partitions,
// are built for the baseline and for AVX2 (encoder_kernels.h). Nothing here allocates.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "common/format.h"
#include "common/md5_rounds.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_encoder.h"

namespace {

constexpr uint32_t RICE_FAST_BITS = 32;  // longer Rice codes go through put_bits

// Stores the 64-bit word at p, most significant byte first.
inline void store_word_be(uint8_t* p, uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(p, &word, sizeof word);
}

// Sums and counts over a partition's residual, each built for the baseline and for AVX2.
[[gnu::always_inline]] inline uint64_t sum_folded_body(const int32_t* values, uint32_t count) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += fold(values[i]);
    return sum;
}
uint64_t sum_folded(const int32_t* values, uint32_t count) { return sum_folded_body(values, count); }
FAST_AVX2 uint64_t sum_folded_avx2(const int32_t* values, uint32_t count) { return sum_folded_body(values, count); }

[[gnu::always_inline]] inline uint64_t rice_bits_body(const int32_t* values, uint32_t count, uint32_t k) {
    uint64_t bits = uint64_t(count) * (k + 1);
    for (uint32_t i = 0; i < count; ++i) bits += fold(values[i]) >> k;
    return bits;
}
uint64_t rice_bits(const int32_t* values, uint32_t count, uint32_t k) { return rice_bits_body(values, count, k); }
FAST_AVX2 uint64_t rice_bits_avx2(const int32_t* values, uint32_t count, uint32_t k) {
    return rice_bits_body(values, count, k);
}

uint64_t rice_estimates(const uint64_t* sums, uint32_t partitions, uint32_t count, uint32_t max_k, uint32_t* largest) {
    uint64_t bits = 0;
    uint32_t widest = *largest;
    for (uint32_t p = 0; p < partitions; ++p) {
        const RiceEstimate estimate = rice_estimate(sums[p], count, max_k);
        bits += estimate.bits;
        widest = std::max(widest, estimate.k);
    }
    *largest = widest;
    return bits;
}

#if defined(FAST_KERNELS_X86)
// rice_estimate's estimate with parameters j of four sums of `counts` values each.
FAST_AVX2 inline __m256i estimated_bits_avx2(__m256i sum, __m256i counts, __m256i j) {
    const __m256i codes = _mm256_mul_epu32(_mm256_add_epi64(j, _mm256_set1_epi64x(1)), counts);
    const __m256i rounding = _mm256_srli_epi64(_mm256_sub_epi64(counts, _mm256_srlv_epi64(counts, j)), 1);
    return _mm256_sub_epi64(_mm256_add_epi64(codes, _mm256_srlv_epi64(sum, j)), rounding);
}

// rice_estimate on four sums at once, step for step. A sum below 2^52 put in the mantissa
// of 2^52, less 2^52, is that sum as a double exactly, and its exponent field less 1022 is
// its bit length; 0 becomes 0.0, whose field 0 clamps to k = 0 as the bit length 0 does.
// No residual makes a larger sum (under 2^32 for each of fewer than 2^16 values); one
// that comes anyway is estimated one at a time.
FAST_AVX2 uint64_t rice_estimates_avx2(const uint64_t* sums, uint32_t partitions, uint32_t count, uint32_t max_k,
                                       uint32_t* largest) {
    if (count == 0) return 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i counts = _mm256_set1_epi64x(count);
    const __m256i count_bits = _mm256_set1_epi64x(1022 + int64_t(bit_length(count)));  // biased exponent of 1, + 1
    const __m256i top = _mm256_set1_epi64x(int64_t(max_k) - 1);
    const __m256i two_52 = _mm256_set1_epi64x(int64_t(0x4330000000000000));
    const __m256i too_large = _mm256_set1_epi64x(int64_t(~uint64_t(0) << 52));
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i lane_numbers = _mm256_set_epi64x(3, 2, 1, 0);
    __m256i total = zero, widest = zero;
    uint32_t p = 0;
    for (; p < partitions; p += 4) {
        // The last 1 to 4 partitions: the lanes past them load nothing and count nothing.
        const __m256i in_use = _mm256_cmpgt_epi64(_mm256_set1_epi64x(partitions - p), lane_numbers);
        const __m256i sum = _mm256_maskload_epi64(reinterpret_cast<const long long*>(sums + p), in_use);
        if (!_mm256_testz_si256(sum, too_large)) break;
        const __m256d value =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(sum, two_52)), _mm256_castsi256_pd(two_52));
        __m256i k = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_castpd_si256(value), 52), count_bits);
        k = _mm256_andnot_si256(_mm256_cmpgt_epi64(zero, k), k);
        k = _mm256_blendv_epi8(k, top, _mm256_cmpgt_epi64(k, top));
        const __m256i positive = _mm256_cmpgt_epi64(k, zero);
        k = _mm256_add_epi64(k, _mm256_and_si256(positive, _mm256_cmpgt_epi64(counts, _mm256_srlv_epi64(sum, k))));
        // The first of the smallest of k - 1 (when k > 0), k and k + 1.
        const __m256i at = estimated_bits_avx2(sum, counts, k);
        const __m256i below = estimated_bits_avx2(sum, counts, _mm256_sub_epi64(k, one));
        const __m256i take_below = _mm256_andnot_si256(_mm256_cmpgt_epi64(below, at), _mm256_cmpgt_epi64(k, zero));
        __m256i best = _mm256_blendv_epi8(at, below, take_below);
        __m256i chosen = _mm256_add_epi64(k, take_below);
        const __m256i above = estimated_bits_avx2(sum, counts, _mm256_add_epi64(k, one));
        const __m256i take_above = _mm256_cmpgt_epi64(best, above);
        best = _mm256_blendv_epi8(best, above, take_above);
        chosen = _mm256_blendv_epi8(chosen, _mm256_add_epi64(k, one), take_above);
        total = _mm256_add_epi64(total, _mm256_and_si256(best, in_use));
        widest = _mm256_max_epu32(widest, _mm256_and_si256(chosen, in_use));
    }
    p = std::min(p, partitions);
    alignas(32) uint64_t lanes[4], ks[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ks), widest);
    uint32_t top_k = *largest;
    for (const uint64_t k : ks) top_k = std::max(top_k, uint32_t(k));
    *largest = top_k;
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + rice_estimates(sums + p, partitions - p, count, max_k, largest);
}
#endif

// Moves whole bytes from the accumulator to the staging buffer: fewer than 8 bits stay.
void flush_pending_bytes(Encoder* encoder) {
    while (encoder->writer.pending >= 8) {
        encoder->writer.pending -= 8;
        put_byte(encoder, uint8_t(encoder->writer.acc >> encoder->writer.pending));
    }
}

// A Rice code longer than 32 bits (rare): the zero run in words, then the one bit with
// the rest of the run, then the k low bits.
[[gnu::noinline]] void write_long_rice_code(Encoder* encoder, uint32_t u, uint32_t k) {
    flush_pending_bytes(encoder);
    uint32_t zeros = u >> k;
    for (; zeros >= 32; zeros -= 32) put_bits(encoder, 0, 32);
    put_bits(encoder, 1, zeros + 1);
    put_bits(encoder, u & ((1u << k) - 1), k);
    flush_pending_bytes(encoder);
}

// Built twice (write_rice_run_plain and _haswell below); the entry in the kernel table
// does the writing.
[[gnu::always_inline]] inline void write_rice_run_body(Encoder* encoder, const int32_t* values, uint32_t count,
                                                       uint32_t k) {
    // Fewer than 8 bits wait in the low end of `word`. Codes are appended there two at a
    // time, and the waiting bits, left-aligned, are stored as 8 big-endian bytes at the
    // fill position whether or not they fill them; the position then moves on by the whole
    // bytes only, and the next store overwrites the rest. No branch depends on where a code
    // ends, so none is mispredicted; the bits above the waiting ones are stale and are
    // shifted out by the alignment. A pair longer than 57 bits (7 waiting + 57 fill the
    // word) goes one code at a time, and a code longer than 32 bits through put_bits.
    // Built for Haswell-class processors too, whose BMI2 shifts take their count from any
    // register.
    flush_pending_bytes(encoder);
    uint64_t word = encoder->writer.acc;
    uint32_t used = encoder->writer.pending;  // waiting bits at the bottom of word, 0..7
    const uint32_t mask = (1u << k) - 1;
    const uint32_t marker = 1u << k;
    // The staging bytes may alias the encoder's fields: the fill position lives in a local
    // for the loop, else every store would wait for it to be stored and loaded again.
    uint32_t fill = encoder->writer.fill;
    uint32_t stored = 0;  // whole bytes appended by the loop, for bytes_written
    auto append = [&](uint64_t code, uint32_t length) __attribute__((always_inline)) {  // length <= 57
        if (fill + 8 > STAGING_BYTES) [[unlikely]] {
            encoder->writer.fill = fill;
            hand_over(encoder);
            fill = encoder->writer.fill;
        }
        word = (word << length) | code;
        used += length;
        store_word_be(encoder->writer.staging + fill, word << (64 - used));
        fill += used >> 3;
        stored += used >> 3;
        used &= 7;
    };
    // One turn of the loop: two codes, or one when the pair is too long.
    uint32_t i = 0;
    auto turn = [&]() __attribute__((always_inline)) {
        // In 64 bits: fold(INT32_MIN) with k = 0 is a code of 2^32 bits.
        const uint32_t u0 = fold(values[i]);
        const uint64_t length0 = uint64_t(u0 >> k) + 1 + k;
        if (i + 1 < count) {
            const uint32_t u1 = fold(values[i + 1]);
            const uint64_t length1 = uint64_t(u1 >> k) + 1 + k;
            if (length0 + length1 <= 57) {
                append(uint64_t(marker | (u0 & mask)) << length1 | (marker | (u1 & mask)), uint32_t(length0 + length1));
                i += 2;
                return;
            }
        }
        if (length0 > RICE_FAST_BITS) [[unlikely]] {
            encoder->writer.fill = fill;
            encoder->writer.acc = word;
            encoder->writer.pending = used;
            write_long_rice_code(encoder, u0, k);  // counts its own bytes
            word = encoder->writer.acc;
            used = encoder->writer.pending;
            fill = encoder->writer.fill;
            ++i;
            return;
        }
        append(marker | (u0 & mask), uint32_t(length0));
        ++i;
    };
    // While whole blocks of the block's MD5 are queued (encoder.h), each block's steps
    // run beside 16 turns (pace set: samples of up to 3 bytes, fewer blocks per code) or
    // 8; a turn writes one or two codes, so the loop stops where fewer codes are left.
    if (encoder->md5_queue.queued) {
        Md5Steps md5 = encoder->md5_queue.steps;
        if (encoder->md5_queue.pace != 0) {
            while (md5.blocks != 0 && count - i >= 32) {
                md5_rounds::md5_next_block_beside(
                    &md5, [&]() __attribute__((always_inline)) {
                        turn();
                        turn();
                    });
            }
        } else {
            while (md5.blocks != 0 && count - i >= 16) {
                md5_rounds::md5_next_block_beside(
                    &md5, [&]() __attribute__((always_inline)) { turn(); });
            }
        }
        encoder->md5_queue.steps = md5;
        encoder->md5_queue.queued = md5.blocks != 0;
    }
    while (i < count) turn();
    encoder->writer.fill = fill;
    encoder->writer.bytes_written += stored;
    encoder->writer.acc = word;
    encoder->writer.pending = used;
}

void write_rice_run_plain(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k) {
    write_rice_run_body(encoder, values, count, k);
}
FAST_HASWELL void write_rice_run_haswell(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k) {
    write_rice_run_body(encoder, values, count, k);
}

}  // namespace

void write_rice_run(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k) {
    encoder_kernels().write_rice_run(encoder, values, count, k);
}

void rice_writer_kernels_plain(EncoderKernels* kernels) {
    kernels->sum_folded = sum_folded;
    kernels->rice_bits = rice_bits;
    kernels->rice_estimates = rice_estimates;
    kernels->write_rice_run = write_rice_run_plain;
}

void rice_writer_kernels_avx2([[maybe_unused]] EncoderKernels* kernels) {
#if defined(FAST_KERNELS_X86)
    kernels->sum_folded = sum_folded_avx2;
    kernels->rice_bits = rice_bits_avx2;
    kernels->rice_estimates = rice_estimates_avx2;
#endif
}

void rice_writer_kernels_haswell([[maybe_unused]] EncoderKernels* kernels) {
#if defined(FAST_KERNELS_X86)
    kernels->write_rice_run = write_rice_run_haswell;
#endif
}

void write_rice_run_reference(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t u = fold(values[i]);
        uint32_t zeros = u >> k;
        for (; zeros >= 32; zeros -= 32) put_bits(encoder, 0, 32);
        put_bits(encoder, 1, zeros + 1);
        put_bits(encoder, u & ((1u << k) - 1), k);
    }
}
