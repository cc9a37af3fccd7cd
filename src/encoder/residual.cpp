// Fixed prediction, residuals and Rice coding (RFC 9639 sections 9.2.4 and 9.2.7).
//
// Two kinds of numbers come out of this file: estimates, made from sums of residual
// magnitudes without coding anything, and exact counts, made from the residual itself.
// It also computes the residual of any plan (fixed or LPC), keeps its per-partition sums
// in partition_sums, and is the only writer of residual sections. Residual tags let a
// plan's residual and sums be reused until another computation replaces them.
// Nothing here allocates; runs of at most 256 samples live in the encoder's scratch or
// in the call frame.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/bits.h"
#include "common/cpu.h"
#include "common/format.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_encoder.h"

namespace {

constexpr uint32_t STATS_HISTORY = MAX_FIXED_ORDER;
constexpr uint32_t NARROW_RUN_WIDTH = 17;  // up to this width a run's magnitudes sum in 32 bits
constexpr uint32_t RICE_FAST_BITS = 32;    // longer Rice codes go through put_bits
constexpr uint32_t PARAMETER_BITS = 4;     // Rice parameter field, coding method 0
constexpr uint32_t WIDE_PARAMETER_BITS = 5;
constexpr uint32_t NARROW_PARAMETER_MAX = 14;
constexpr uint32_t NARROW_KEY_SPLIT = 256;    // narrow-copy key: channel code + this for the split copy
constexpr uint32_t NARROW_KEY_WIDE = 512;     // ... or + this for a 32-bit copy
constexpr uint32_t NARROW_KEY_WASTED = 1024;  // ... + wasted bits times this

inline uint32_t fold(int32_t r) { return (uint32_t(r) << 1) ^ uint32_t(r >> 31); }

// Stores the 64-bit word at p, most significant byte first.
inline void store_word_be(uint8_t* p, uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(p, &word, sizeof word);
}

uint32_t next_tag(Encoder* encoder) {
    // 0 means "no residual": the counter skips it when it wraps.
    if (++encoder->cache.tag_counter == 0) ++encoder->cache.tag_counter;
    return encoder->cache.tag_counter;
}

// Order-k fixed residual at x[0] from x[0], x[-1], ..., x[-k], exact in 64 bits.
int64_t fixed_residual64(const int32_t* x, uint32_t order) {
    const int64_t a = x[0];
    switch (order) {
        case 0:
            return a;
        case 1:
            return a - x[-1];
        case 2:
            return a - 2 * int64_t(x[-1]) + x[-2];
        case 3:
            return a - 3 * int64_t(x[-1]) + 3 * int64_t(x[-2]) - x[-3];
        default:
            return a - 4 * int64_t(x[-1]) + 6 * int64_t(x[-2]) - 4 * int64_t(x[-3]) + x[-4];
    }
}

// The ORs of a run's samples (sample, magnitude and difference from the first) and the
// magnitude sums of the five fixed residuals over x[from..count), in one pass; the
// residuals fit in 32 bits (widths up to 26). Sum is uint32_t where a run's magnitudes
// cannot overflow it. Kept in one loop so that it vectorises: every lane reads its four
// history samples by unaligned loads from the same run.
template <typename Sum>
[[gnu::always_inline]] inline void narrow_run_stats(const int32_t* x, uint32_t from, uint32_t count, int32_t first,
                                                    uint32_t ors[3], uint64_t sums[5]) {
    uint32_t sample_or = 0, magnitude_or = 0, difference_or = 0;
    for (uint32_t t = 0; t < from; ++t) {
        sample_or |= uint32_t(x[t]);
        magnitude_or |= uint32_t(x[t] ^ (x[t] >> 31));
        difference_or |= uint32_t(first ^ x[t]);
    }
    Sum s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (uint32_t t = from; t < count; ++t) {
        const int32_t* p = x + t;
        const int32_t a = p[0], b = p[-1], c = p[-2], d = p[-3], e = p[-4];
        sample_or |= uint32_t(a);
        magnitude_or |= uint32_t(a ^ (a >> 31));
        difference_or |= uint32_t(first ^ a);
        s0 += Sum(uint32_t(a < 0 ? -a : a));
        const int32_t r1 = a - b, r2 = a - 2 * b + c, r3 = a - 3 * b + 3 * c - d, r4 = a - 4 * b + 6 * c - 4 * d + e;
        s1 += Sum(uint32_t(r1 < 0 ? -r1 : r1));
        s2 += Sum(uint32_t(r2 < 0 ? -r2 : r2));
        s3 += Sum(uint32_t(r3 < 0 ? -r3 : r3));
        s4 += Sum(uint32_t(r4 < 0 ? -r4 : r4));
    }
    ors[0] |= sample_or;
    ors[1] |= magnitude_or;
    ors[2] |= difference_or;
    sums[0] += s0;
    sums[1] += s1;
    sums[2] += s2;
    sums[3] += s3;
    sums[4] += s4;
}

// The two instances, each built twice: for the baseline and for AVX2 (encoder_kernels.h).
void narrow_run_stats32(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                        uint64_t sums[5]) {
    narrow_run_stats<uint32_t>(x, from, count, first, ors, sums);
}
void narrow_run_stats64(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                        uint64_t sums[5]) {
    narrow_run_stats<uint64_t>(x, from, count, first, ors, sums);
}
FAST_AVX2 void narrow_run_stats32_avx2(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                                       uint64_t sums[5]) {
    narrow_run_stats<uint32_t>(x, from, count, first, ors, sums);
}
FAST_AVX2 void narrow_run_stats64_avx2(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                                       uint64_t sums[5]) {
    narrow_run_stats<uint64_t>(x, from, count, first, ors, sums);
}

// One channel of 16-bit samples (any stride for a plain channel, stereo for mid and
// side) as 32-bit values: the statistics' own copy, built for AVX2 too, since every
// candidate channel of every block passes through it.
// A stereo frame is read as one 32-bit word, left in the low half (little-endian), so
// that both samples come out by shifts of the same lanes instead of a strided gather.
template <int Channel>
[[gnu::always_inline]] inline void widen_stereo16(const int16_t* samples, uint32_t count, uint32_t shift,
                                                  int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, samples + 2 * size_t(i), sizeof word);
        const int32_t l = int32_t(word << 16) >> 16, r = int32_t(word) >> 16;
        if constexpr (Channel == CHANNEL_SIDE) {
            out[i] = (l - r) >> shift;
        } else if constexpr (Channel == CHANNEL_MID) {
            out[i] = ((l >> 1) + (r >> 1) + (l & r & 1)) >> shift;
        } else {
            out[i] = (Channel == 0 ? l : r) >> shift;
        }
    }
}

// One instance per stereo channel kind, each built for the baseline and for AVX2.
template <int Channel>
void widen_stereo16_run(const int16_t* samples, uint32_t count, uint32_t shift, int32_t* out) {
    widen_stereo16<Channel>(samples, count, shift, out);
}
template <int Channel>
FAST_AVX2 void widen_stereo16_run_avx2(const int16_t* samples, uint32_t count, uint32_t shift, int32_t* out) {
    widen_stereo16<Channel>(samples, count, shift, out);
}

// Channel extraction for the statistics and the residual runs: stereo 16-bit blocks
// through the kernels above, the rest through extract_channel.
void run_extract(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift, int32_t* out) {
    if (std::endian::native != std::endian::little || block->samples16 == nullptr || block->stride != 2) {
        extract_channel(block, channel, start, count, shift, out);
        return;
    }
    const int16_t* samples = block->samples16 + 2 * size_t(start);
    const uint32_t kind = channel == CHANNEL_MID ? 2 : channel == CHANNEL_SIDE ? 3 : uint32_t(channel);
    encoder_kernels().widen_stereo16[kind](samples, count, shift, out);
}

// The same for samples of 27 bits and more: residuals in 64 bits, with their OR kept
// since an order is usable only while its residuals stay below 2^31.
void fixed_sums_wide(const int32_t* x, uint32_t from, uint32_t count, uint64_t sums[5], uint64_t ors[5]) {
    for (uint32_t t = from; t < count; ++t) {
        for (uint32_t k = 0; k <= MAX_FIXED_ORDER; ++k) {
            const int64_t r = fixed_residual64(x + t, k);
            const uint64_t magnitude = r < 0 ? uint64_t(-r) : uint64_t(r);
            sums[k] += magnitude;
            ors[k] |= magnitude;
        }
    }
}

}  // namespace

void compute_channel_stats(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, ChannelStats* stats) {
    *stats = ChannelStats{};
    int32_t* x = encoder->scratch.run + RUN_HISTORY;
    const uint32_t width = encoder->bits_per_sample + (channel == CHANNEL_SIDE ? 1 : 0);
    const bool wide = encoder->bits_per_sample > MAX_NARROW_FIXED_BITS;
    uint32_t ors[3] = {};  // sample, magnitude, difference
    int32_t first = 0;
    const EncoderKernels& kernels = encoder_kernels();
    for (uint32_t start = 0; start < n; start += RUN_LENGTH) {
        const uint32_t count = std::min(RUN_LENGTH, n - start);
        if (start > 0) std::memcpy(x - STATS_HISTORY, x + RUN_LENGTH - STATS_HISTORY, STATS_HISTORY * sizeof(int32_t));
        run_extract(block, channel, start, count, 0, x);
        if (start == 0) first = x[0];
        uint64_t run_sums[5] = {};
        uint32_t from = 0;
        if (start == 0) {
            // Warm-up: sample t contributes only to the orders it has history for.
            from = std::min(count, STATS_HISTORY);
            for (uint32_t t = 0; t < from; ++t) {
                for (uint32_t k = 0; k <= t; ++k) {
                    const int64_t r = fixed_residual64(x + t, k);
                    const uint64_t magnitude = r < 0 ? uint64_t(-r) : uint64_t(r);
                    run_sums[k] += magnitude;
                    stats->abs_or[k] |= magnitude;
                }
            }
        }
        if (wide) {
            for (uint32_t t = 0; t < count; ++t) {
                ors[0] |= uint32_t(x[t]);
                ors[1] |= uint32_t(x[t] ^ (x[t] >> 31));
                ors[2] |= uint32_t(first ^ x[t]);
            }
            fixed_sums_wide(x, from, count, run_sums, stats->abs_or);
        } else if (width <= NARROW_RUN_WIDTH) {
            kernels.narrow_run_stats32(x, from, count, first, ors, run_sums);
        } else {
            kernels.narrow_run_stats64(x, from, count, first, ors, run_sums);
        }
        for (uint32_t k = 0; k <= MAX_FIXED_ORDER; ++k) {
            stats->abs_sum[k] += run_sums[k];
            stats->chunk_estimate[k] += rice_estimate(2 * run_sums[k], count, encoder->max_rice_parameter).bits + 4;
        }
    }
    stats->sample_or = ors[0];
    stats->magnitude_or = ors[1];
    stats->difference_or = ors[2];
    stats->first_sample = first;
}

RiceEstimate rice_estimate(uint64_t sum, uint32_t count, uint32_t max_k) {
    if (count == 0) return {0, 0};
    int32_t k = int32_t(bit_length64(sum)) - int32_t(bit_length(count));
    const int32_t top = int32_t(max_k) - 1;
    k = std::clamp(k, 0, top);
    while (k < top && (sum >> (k + 1)) >= count) ++k;
    while (k > 0 && (sum >> k) < count) --k;
    RiceEstimate best{~uint64_t(0), 0};
    for (int32_t j = std::max(k - 1, 0); j <= k + 1; ++j) {
        const uint64_t bits = uint64_t(j + 1) * count + (sum >> j) - ((uint64_t(count) - (uint64_t(count) >> j)) >> 1);
        if (bits < best.bits) best = {bits, uint32_t(j)};
    }
    return best;
}

FixedEstimate estimate_fixed(const Encoder* encoder, const ChannelStats* stats, uint32_t n, uint32_t wasted,
                             uint32_t sample_bits) {
    FixedEstimate best{-1, NO_CANDIDATE};
    for (uint32_t k = 0; k <= MAX_FIXED_ORDER && k < n; ++k) {
        if (stats->abs_or[k] >= (uint64_t(1) << 31)) continue;
        uint64_t bits = rice_estimate((2 * stats->abs_sum[k]) >> wasted, n - k, encoder->max_rice_parameter).bits;
        if (wasted == 0) bits = std::min(bits, stats->chunk_estimate[k]);
        bits += uint64_t(sample_bits) * k;
        if (bits < best.bits) best = {int32_t(k), bits};
    }
    // 8 header bits, 2 method bits, 4 partition-order bits and one 4-bit parameter.
    if (best.order >= 0) best.bits += 18;
    return best;
}

uint32_t partition_limit(const Encoder* encoder, uint32_t n, uint32_t order) {
    for (uint32_t p = encoder->max_partition_order;; --p) {
        if ((n & ((1u << p) - 1)) == 0 && (n >> p) > order) return p;
        if (p == 0) return 0;
    }
}

namespace {

// --- residual kernels ----------------------------------------------------------------------
// Each computes out[i] = residual at x[i] for i in [0, count), reading x[i - order .. i - 1]
// as history. Specialised per order so the inner sum unrolls and the loop over samples
// vectorises; selected once per run through the tables below and the kernel table.

template <int Order>
[[gnu::always_inline]] inline void fixed_residual32(const int32_t* x, uint32_t count, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t* p = x + i;
        if constexpr (Order == 0) out[i] = p[0];
        if constexpr (Order == 1) out[i] = p[0] - p[-1];
        if constexpr (Order == 2) out[i] = p[0] - 2 * p[-1] + p[-2];
        if constexpr (Order == 3) out[i] = p[0] - 3 * p[-1] + 3 * p[-2] - p[-3];
        if constexpr (Order == 4) out[i] = p[0] - 4 * p[-1] + 6 * p[-2] - 4 * p[-3] + p[-4];
    }
}
template <int Order>
void fixed_kernel32(const int32_t* x, uint32_t count, int32_t* out) {
    fixed_residual32<Order>(x, count, out);
}
template <int Order>
FAST_AVX2 void fixed_kernel32_avx2(const int32_t* x, uint32_t count, int32_t* out) {
    fixed_residual32<Order>(x, count, out);
}

// Residuals that may not fit: false when one reaches 2^31 in magnitude.
bool fixed_kernel64(const int32_t* x, uint32_t count, uint32_t order, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t r = fixed_residual64(x + i, order);
        if (r < INT32_MIN || r > INT32_MAX) return false;
        out[i] = int32_t(r);
    }
    return true;
}

// LPC with 32-bit sums: the plan guarantees that no partial sum leaves 32 bits.
template <int Order>
void lpc_kernel32(const int32_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int j = 0; j < Order; ++j) sum += c[j] * x[int(i) - 1 - j];
        out[i] = x[i] - (sum >> shift);
    }
}

// LPC with 64-bit sums; with Checked, false when a residual reaches 2^31 in magnitude.
template <int Order, bool Checked>
bool lpc_kernel64(const int32_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        int64_t sum = 0;
        for (int j = 0; j < Order; ++j) sum += int64_t(c[j]) * x[int(i) - 1 - j];
        const int64_t r = int64_t(x[i]) - (sum >> shift);
        if constexpr (Checked) {
            if (r < INT32_MIN || r > INT32_MAX) return false;
        }
        out[i] = int32_t(r);
    }
    return true;
}

// LPC over a 16-bit copy (sample path 1): products and sums fit 32 bits. The plain
// kernels; the vector kernels below must equal them.
template <int Order>
void lpc_kernel16(const int16_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int j = 0; j < Order; ++j) sum += c[j] * int32_t(x[int(i) - 1 - j]);
        out[i] = int32_t(x[i]) - (sum >> shift);
    }
}

// LPC over samples split into x >> 12 and x & 0xFFF (sample path 2): two 32-bit sums
// instead of one 64-bit sum; the plan bounds both.
template <int Order>
void lpc_kernel_split(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c, uint32_t shift,
                      int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t high_sum = 0, low_sum = 0;
        for (int j = 0; j < Order; ++j) {
            high_sum += c[j] * int32_t(high[int(i) - 1 - j]);
            low_sum += c[j] * int32_t(low[int(i) - 1 - j]);
        }
        const int64_t sum = int64_t(high_sum) * (1 << SPLIT_BITS) + low_sum;
        const int32_t x = int32_t(uint32_t(int32_t(high[i])) << SPLIT_BITS) | int32_t(low[i]);
        out[i] = int32_t(int64_t(x) - (sum >> shift));
    }
}

#if defined(__SSE2__)
// Vector kernels (SSE2, part of every x86-64): eight outputs per step from 16-bit
// samples and 16-bit coefficients with pmaddwd, which multiplies pairs of 16-bit values
// and adds each pair into one 32-bit lane. Coefficients are taken in reverse, so that
// output t is the dot product of (c[order-1], ..., c[0]) with x[t-order .. t-1]; an odd
// order gets a zero coefficient on x[t], which is always readable. The even outputs of a
// step read their pairs from x[i - order + 2p], the odd ones from one sample later; a
// step reads x[i - order .. i + 7]. Sums wrap like the plain kernels' and the plan keeps
// every exact sum within 32 bits, so the order of the additions does not matter.
// Coefficients fit 16 bits: their precision is at most 15.
constexpr uint32_t VECTOR_STEP = 8;

template <int Order>
struct PairedCoefficients {
    static constexpr int PAIRS = (Order + 1) / 2;
    __m128i pairs[PAIRS];

    explicit PairedCoefficients(const int32_t* c) {
        for (int p = 0; p < PAIRS; ++p) {
            const int k = 2 * p;
            const uint32_t first = uint32_t(c[Order - 1 - k]) & 0xFFFF;
            const uint32_t second = k + 1 < Order ? uint32_t(c[Order - 2 - k]) << 16 : 0;
            pairs[p] = _mm_set1_epi32(int32_t(first | second));
        }
    }

    // The 32-bit sums of outputs x[0..3] (first) and x[4..7] (second).
    void sums8(const int16_t* x, __m128i* first, __m128i* second) const {
        __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
        for (int p = 0; p < PAIRS; ++p) {
            const int16_t* base = x - Order + 2 * p;
            even =
                _mm_add_epi32(even, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base)), pairs[p]));
            odd = _mm_add_epi32(odd,
                                _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 1)), pairs[p]));
        }
        *first = _mm_unpacklo_epi32(even, odd);
        *second = _mm_unpackhi_epi32(even, odd);
    }
};

template <int Order>
void lpc_vector16(const int16_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    const PairedCoefficients<Order> coefficients(c);
    const __m128i amount = _mm_cvtsi32_si128(int(shift));
    uint32_t i = 0;
    for (; i + VECTOR_STEP <= count; i += VECTOR_STEP) {
        __m128i first, second;
        coefficients.sums8(x + i, &first, &second);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i x0 = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i x1 = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi32(x0, _mm_sra_epi32(first, amount)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_sub_epi32(x1, _mm_sra_epi32(second, amount)));
    }
    lpc_kernel16<Order>(x + i, count - i, c, shift, out + i);
}

#if defined(FAST_KERNELS_X86)
// The 16-bit kernel with 256-bit vectors for processors with AVX2 (checked at run time):
// sixteen outputs per step. Within each 128-bit half the even and odd sums interleave as
// in sums8, giving outputs 0-3 and 8-11 (low) and 4-7 and 12-15 (high); the halves are
// then regrouped into outputs 0-7 and 8-15.
template <int Order>
FAST_AVX2 void lpc_vector16_avx2(const int16_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    constexpr int PAIRS = (Order + 1) / 2;
    __m256i pairs[PAIRS];
    for (int p = 0; p < PAIRS; ++p) {
        const int k = 2 * p;
        const uint32_t first = uint32_t(c[Order - 1 - k]) & 0xFFFF;
        const uint32_t second = k + 1 < Order ? uint32_t(c[Order - 2 - k]) << 16 : 0;
        pairs[p] = _mm256_set1_epi32(int32_t(first | second));
    }
    const __m128i amount = _mm_cvtsi32_si128(int(shift));
    uint32_t i = 0;
    for (; i + 2 * VECTOR_STEP <= count; i += 2 * VECTOR_STEP) {
        __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
        for (int p = 0; p < PAIRS; ++p) {
            const int16_t* base = x + i - Order + 2 * p;
            even = _mm256_add_epi32(
                even, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base)), pairs[p]));
            odd = _mm256_add_epi32(
                odd, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 1)), pairs[p]));
        }
        const __m256i low = _mm256_unpacklo_epi32(even, odd);
        const __m256i high = _mm256_unpackhi_epi32(even, odd);
        const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
        const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
        const __m256i x0 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
        const __m256i x1 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi32(x0, _mm256_sra_epi32(first, amount)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8),
                            _mm256_sub_epi32(x1, _mm256_sra_epi32(second, amount)));
    }
    lpc_vector16<Order>(x + i, count - i, c, shift, out + i);
}
#endif

// Split samples: with H and L the high and low sums, the prediction floor((H * 2^12 + L)
// / 2^shift) is H * 2^(12 - shift) + (L >> shift) for shifts up to 12, and
// (H + (L >> 12)) >> (shift - 12) above; the plan bounds H and L so that both stay
// exact in 32 bits, and the residual, like the plain kernel's, keeps the low 32 bits.
template <int Order>
void lpc_vector_split(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c, uint32_t shift,
                      int32_t* out) {
    const PairedCoefficients<Order> coefficients(c);
    const bool small = shift <= SPLIT_BITS;
    const __m128i high_amount = _mm_cvtsi32_si128(int(small ? SPLIT_BITS - shift : shift - SPLIT_BITS));
    const __m128i low_amount = _mm_cvtsi32_si128(int(small ? shift : SPLIT_BITS));
    uint32_t i = 0;
    for (; i + VECTOR_STEP <= count; i += VECTOR_STEP) {
        __m128i h[2], l[2];
        coefficients.sums8(high + i, &h[0], &h[1]);
        coefficients.sums8(low + i, &l[0], &l[1]);
        const __m128i vh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + i));
        const __m128i vl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + i));
        __m128i x[2];
        x[0] = _mm_or_si128(_mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(vh, vh), 16), SPLIT_BITS),
                            _mm_srai_epi32(_mm_unpacklo_epi16(vl, vl), 16));
        x[1] = _mm_or_si128(_mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(vh, vh), 16), SPLIT_BITS),
                            _mm_srai_epi32(_mm_unpackhi_epi16(vl, vl), 16));
        for (int half = 0; half < 2; ++half) {
            const __m128i low_part = _mm_sra_epi32(l[half], low_amount);
            const __m128i prediction = small ? _mm_add_epi32(_mm_sll_epi32(h[half], high_amount), low_part)
                                             : _mm_sra_epi32(_mm_add_epi32(h[half], low_part), high_amount);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * half), _mm_sub_epi32(x[half], prediction));
        }
    }
    lpc_kernel_split<Order>(high + i, low + i, count - i, c, shift, out + i);
}
#endif

using Lpc16 = void (*)(const int16_t*, uint32_t, const int32_t*, uint32_t, int32_t*);
using LpcSplit = void (*)(const int16_t*, const int16_t*, uint32_t, const int32_t*, uint32_t, int32_t*);

template <size_t... I>
constexpr auto make_lpc16(std::index_sequence<I...>) {
    return std::array<Lpc16, sizeof...(I)>{&lpc_kernel16<int(I) + 1>...};
}
template <size_t... I>
constexpr auto make_lpc_split(std::index_sequence<I...>) {
    return std::array<LpcSplit, sizeof...(I)>{&lpc_kernel_split<int(I) + 1>...};
}

constexpr auto LPC16_PLAIN = make_lpc16(std::make_index_sequence<MAX_LPC_ORDER>());
constexpr auto LPC_SPLIT_PLAIN = make_lpc_split(std::make_index_sequence<MAX_LPC_ORDER>());

#if defined(__SSE2__)
template <size_t... I>
constexpr auto make_vector16(std::index_sequence<I...>) {
    return std::array<Lpc16, sizeof...(I)>{&lpc_vector16<int(I) + 1>...};
}
template <size_t... I>
constexpr auto make_vector_split(std::index_sequence<I...>) {
    return std::array<LpcSplit, sizeof...(I)>{&lpc_vector_split<int(I) + 1>...};
}
constexpr auto LPC16_SSE2 = make_vector16(std::make_index_sequence<MAX_LPC_ORDER>());
constexpr auto LPC_SPLIT = make_vector_split(std::make_index_sequence<MAX_LPC_ORDER>());
#else
constexpr auto LPC16_SSE2 = LPC16_PLAIN;
constexpr auto LPC_SPLIT = LPC_SPLIT_PLAIN;
#endif

#if defined(FAST_KERNELS_X86)
template <size_t... I>
constexpr auto make_vector16_avx2(std::index_sequence<I...>) {
    return std::array<Lpc16, sizeof...(I)>{&lpc_vector16_avx2<int(I) + 1>...};
}
constexpr auto LPC16_AVX2 = make_vector16_avx2(std::make_index_sequence<MAX_LPC_ORDER>());
#endif

// The 16-bit kernel of the given order in the kernel table.
Lpc16 lpc16_kernel(uint32_t order) { return encoder_kernels().lpc16[order - 1u]; }

using Fixed32 = void (*)(const int32_t*, uint32_t, int32_t*);
using Lpc32 = void (*)(const int32_t*, uint32_t, const int32_t*, uint32_t, int32_t*);
using Lpc64 = bool (*)(const int32_t*, uint32_t, const int32_t*, uint32_t, int32_t*);

template <size_t... I>
constexpr auto make_fixed32(std::index_sequence<I...>) {
    return std::array<Fixed32, sizeof...(I)>{&fixed_kernel32<int(I)>...};
}
#if defined(FAST_KERNELS_X86)
template <size_t... I>
constexpr auto make_fixed32_avx2(std::index_sequence<I...>) {
    return std::array<Fixed32, sizeof...(I)>{&fixed_kernel32_avx2<int(I)>...};
}
constexpr auto FIXED32_AVX2 = make_fixed32_avx2(std::make_index_sequence<MAX_FIXED_ORDER + 1>());
#endif
template <size_t... I>
constexpr auto make_lpc32(std::index_sequence<I...>) {
    return std::array<Lpc32, sizeof...(I)>{&lpc_kernel32<int(I) + 1>...};
}
template <bool Checked, size_t... I>
constexpr auto make_lpc64(std::index_sequence<I...>) {
    return std::array<Lpc64, sizeof...(I)>{&lpc_kernel64<int(I) + 1, Checked>...};
}

constexpr auto FIXED32 = make_fixed32(std::make_index_sequence<MAX_FIXED_ORDER + 1>());
constexpr auto LPC32 = make_lpc32(std::make_index_sequence<MAX_LPC_ORDER>());
constexpr auto LPC64 = make_lpc64<false>(std::make_index_sequence<MAX_LPC_ORDER>());
constexpr auto LPC64_CHECKED = make_lpc64<true>(std::make_index_sequence<MAX_LPC_ORDER>());

// The plan's residual over x[0..count) (history before x); false on overflow.
bool residual_kernel(const SubframePlan* plan, const int32_t* coefficients, const int32_t* x, uint32_t count,
                     int32_t* out) {
    if (plan->kind == SUBFRAME_FIXED) {
        if (plan->arithmetic == ARITHMETIC_64_CHECKED) return fixed_kernel64(x, count, plan->order, out);
        encoder_kernels().fixed32[plan->order](x, count, out);
        return true;
    }
    const uint32_t index = plan->order - 1u;
    switch (plan->arithmetic) {
        case ARITHMETIC_32:
            LPC32[index](x, count, coefficients, plan->shift, out);
            return true;
        case ARITHMETIC_64_BOUNDED:
            return LPC64[index](x, count, coefficients, plan->shift, out);
        default:
            return LPC64_CHECKED[index](x, count, coefficients, plan->shift, out);
    }
}

// The narrow copy: the plan's channel, shifted by its wasted bits, copied once per block
// as 16-bit values, as split 16-bit pairs or as 32-bit values, so that the exact
// evaluation of several LPC orders reads it instead of extracting the channel again.
// Returns false when this plan cannot use it; on success *copy points at the samples.
bool narrow_copy_for(Encoder* encoder, const SampleBlock* block, uint32_t n, const SubframePlan* plan,
                     const void** copy) {
    if (plan->kind != SUBFRAME_LPC || encoder->areas.narrow_copy == nullptr || encoder->areas.residual_capacity < n)
        return false;
    const bool wide_area = encoder->bits_per_sample > 16;
    uint32_t variant;
    if (plan->sample_path == SAMPLE_PATH_16BIT) {
        variant = 0;
    } else if (plan->sample_path == SAMPLE_PATH_SPLIT && wide_area) {
        variant = NARROW_KEY_SPLIT;
    } else if (wide_area) {
        variant = NARROW_KEY_WIDE;
    } else {
        return false;
    }
    const uint32_t key = uint32_t(plan->channel) + variant + plan->wasted_bits * NARROW_KEY_WASTED;
    const void* samples = block->samples16 != nullptr ? static_cast<const void*>(block->samples16) : block->samples32;
    *copy = encoder->areas.narrow_copy;
    if (encoder->cache.narrow_key_frame == encoder->statistics.frames_written &&
        encoder->cache.narrow_key_channel == key && encoder->cache.narrow_key_samples == samples &&
        encoder->cache.narrow_key_length == n) {
        return true;
    }
    if (variant == 0) {
        extract_channel16(block, plan->channel, 0, n, plan->wasted_bits,
                          static_cast<int16_t*>(encoder->areas.narrow_copy));
    } else if (variant == NARROW_KEY_WIDE) {
        extract_channel(block, plan->channel, 0, n, plan->wasted_bits,
                        static_cast<int32_t*>(encoder->areas.narrow_copy));
    } else {
        int16_t* high = static_cast<int16_t*>(encoder->areas.narrow_copy);
        int16_t* low = high + n;
        int32_t* run = encoder->scratch.run + RUN_HISTORY;
        for (uint32_t start = 0; start < n; start += RUN_LENGTH) {
            const uint32_t count = std::min(RUN_LENGTH, n - start);
            extract_channel(block, plan->channel, start, count, plan->wasted_bits, run);
            for (uint32_t i = 0; i < count; ++i) {
                high[start + i] = int16_t(run[i] >> SPLIT_BITS);
                low[start + i] = int16_t(run[i] & ((1 << SPLIT_BITS) - 1));
            }
        }
    }
    encoder->cache.narrow_key_frame = encoder->statistics.frames_written;
    encoder->cache.narrow_key_channel = key;
    encoder->cache.narrow_key_samples = samples;
    encoder->cache.narrow_key_length = n;
    return true;
}

// The whole residual of an LPC plan from the narrow copy into the residual buffer.
// False on overflow (ARITHMETIC_64_CHECKED only).
bool residual_from_copy(const SubframePlan* plan, const void* copy, uint32_t n, int32_t* out) {
    int32_t coefficients[MAX_LPC_ORDER];
    for (uint32_t j = 0; j < plan->order; ++j) coefficients[j] = plan->coefficients[j];
    const uint32_t order = plan->order, index = order - 1u, count = n - order;
    if (plan->sample_path == SAMPLE_PATH_16BIT) {
        lpc16_kernel(order)(static_cast<const int16_t*>(copy) + order, count, coefficients, plan->shift, out + order);
        return true;
    }
    if (plan->sample_path == SAMPLE_PATH_SPLIT) {
        const int16_t* high = static_cast<const int16_t*>(copy);
        LPC_SPLIT[index](high + order, high + n + order, count, coefficients, plan->shift, out + order);
        return true;
    }
    return residual_kernel(plan, coefficients, static_cast<const int32_t*>(copy) + order, count, out + order);
}

// Walks a plan's residual in runs: the samples of [start, start + count) are extracted
// into the scratch after the previous run's last RUN_HISTORY samples, and the residual
// of positions order.. is computed into out[position - start].
struct ResidualRunner {
    Encoder* encoder;
    const SampleBlock* block;
    const SubframePlan* plan;
    int32_t coefficients[MAX_LPC_ORDER];

    ResidualRunner(Encoder* e, const SampleBlock* b, const SubframePlan* p) : encoder(e), block(b), plan(p) {
        for (uint32_t j = 0; j < MAX_LPC_ORDER; ++j) coefficients[j] = j < p->order ? p->coefficients[j] : 0;
    }

    bool run(uint32_t start, uint32_t count, int32_t* out) {
        const uint32_t skip = start >= plan->order ? 0 : std::min(count, plan->order - start);
        const bool lpc = plan->kind == SUBFRAME_LPC;
        if (lpc && plan->sample_path == SAMPLE_PATH_16BIT) {
            int16_t* x = keep_history(narrow[0], start);
            extract_channel16(block, plan->channel, start, count, plan->wasted_bits, x);
            lpc16_kernel(plan->order)(x + skip, count - skip, coefficients, plan->shift, out + skip);
            return true;
        }
        int32_t* x = keep_history(encoder->scratch.run, start);
        run_extract(block, plan->channel, start, count, plan->wasted_bits, x);
        if (lpc && plan->sample_path == SAMPLE_PATH_SPLIT) {
            int16_t* high = keep_history(narrow[0], start);
            int16_t* low = keep_history(narrow[1], start);
            for (uint32_t i = 0; i < count; ++i) {
                high[i] = int16_t(x[i] >> SPLIT_BITS);
                low[i] = int16_t(x[i] & ((1 << SPLIT_BITS) - 1));
            }
            LPC_SPLIT[plan->order - 1u](high + skip, low + skip, count - skip, coefficients, plan->shift, out + skip);
            return true;
        }
        return residual_kernel(plan, coefficients, x + skip, count - skip, out + skip);
    }

private:
    // 16-bit runs of SAMPLE_PATH_16BIT (samples) and SAMPLE_PATH_SPLIT (high and low parts),
    // history first.
    int16_t narrow[2][RUN_HISTORY + RUN_LENGTH];

    // The run area of a history-then-run buffer, with the previous run's last samples moved
    // in front of it.
    template <typename T>
    static T* keep_history(T* buffer, uint32_t start) {
        T* x = buffer + RUN_HISTORY;
        if (start > 0) std::memcpy(buffer, x + RUN_LENGTH - RUN_HISTORY, RUN_HISTORY * sizeof(T));
        return x;
    }
};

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

// Adds the folded residuals of positions [start, start + count) to the finest partitions.
void add_partition_sums(uint64_t* sums, uint32_t partition_length, uint32_t order, uint32_t start, uint32_t count,
                        const int32_t* values) {
    uint32_t position = std::max(start, order);
    const uint32_t end = start + count;
    const EncoderKernels& kernels = encoder_kernels();
    while (position < end) {
        const uint32_t partition = position / partition_length;
        const uint32_t segment_end = std::min(end, (partition + 1) * partition_length);
        sums[partition] += kernels.sum_folded(values + (position - start), segment_end - position);
        position = segment_end;
    }
}

inline uint32_t partition_index(uint32_t finest, uint32_t order, uint32_t partition) {
    return (2u << finest) - (2u << order) + partition;
}

// The Rice parameters of the plan's chosen partitions, from the kept sums.
void partition_parameters(const Encoder* encoder, uint32_t n, const SubframePlan* plan, uint8_t* parameters) {
    const uint32_t order = plan->partition_order;
    const uint32_t length = n >> order;
    for (uint32_t p = 0; p < (1u << order); ++p) {
        const uint64_t sum = encoder->areas.partition_sums[partition_index(plan->max_partition_order, order, p)];
        parameters[p] = uint8_t(rice_estimate(sum, length - (p == 0 ? plan->order : 0), encoder->max_rice_parameter).k);
    }
}

// Codes or counts [start, start + count) of the residual whose values are given.
struct ResidualConsumer {
    Encoder* encoder;
    const SubframePlan* plan;
    int mode;
    uint32_t partition_length;
    uint32_t parameter_bits;
    uint64_t bits;
    uint8_t parameters[1u << MAX_PLANNED_PARTITION_ORDER];

    void consume(uint32_t start, uint32_t count, const int32_t* values) {
        uint32_t position = std::max(start, uint32_t(plan->order));
        const uint32_t end = start + count;
        const EncoderKernels& kernels = encoder_kernels();
        while (position < end) {
            const uint32_t partition = position / partition_length;
            const uint32_t first = std::max(partition * partition_length, uint32_t(plan->order));
            const uint32_t segment_end = std::min(end, (partition + 1) * partition_length);
            const uint32_t k = parameters[partition];
            const int32_t* segment = values + (position - start);
            if (mode == RESIDUAL_COST) {
                bits += kernels.rice_bits(segment, segment_end - position, k);
            } else {
                if (position == first) put_bits(encoder, k, parameter_bits);
                kernels.write_rice_run(encoder, segment, segment_end - position, k);
            }
            position = segment_end;
        }
    }
};

}  // namespace

void lpc_residual16(const int16_t* x, uint32_t count, const int32_t* c, uint32_t order, uint32_t shift, int32_t* out) {
    lpc16_kernel(order)(x, count, c, shift, out);
}

void lpc_residual16_reference(const int16_t* x, uint32_t count, const int32_t* c, uint32_t order, uint32_t shift,
                              int32_t* out) {
    LPC16_PLAIN[order - 1u](x, count, c, shift, out);
}

void lpc_residual_split(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c, uint32_t order,
                        uint32_t shift, int32_t* out) {
    LPC_SPLIT[order - 1u](high, low, count, c, shift, out);
}

void lpc_residual_split_reference(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c,
                                  uint32_t order, uint32_t shift, int32_t* out) {
    LPC_SPLIT_PLAIN[order - 1u](high, low, count, c, shift, out);
}

int process_residual(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan, int mode,
                     uint64_t* cost_bits) {
    const bool whole = encoder->areas.residual_capacity >= n;
    ResidualRunner runner(encoder, block, plan);
    int32_t local[RUN_LENGTH];

    if (mode == RESIDUAL_WRITE || mode == RESIDUAL_COST) {
        ResidualConsumer consumer{
            encoder, plan, mode, n >> plan->partition_order, plan->coding_method ? WIDE_PARAMETER_BITS : PARAMETER_BITS,
            0,       {}};
        partition_parameters(encoder, n, plan, consumer.parameters);
        consumer.bits = uint64_t(consumer.parameter_bits) << plan->partition_order;
        if (whole && plan->residual_tag == encoder->cache.current_tag) {
            consumer.consume(0, n, encoder->areas.residual);
        } else {
            for (uint32_t start = 0; start < n; start += RUN_LENGTH) {
                const uint32_t count = std::min(RUN_LENGTH, n - start);
                runner.run(start, count, local);
                consumer.consume(start, count, local);
            }
        }
        if (mode == RESIDUAL_COST && cost_bits != nullptr) *cost_bits = consumer.bits;
        return 0;
    }

    const uint32_t finest = plan->max_partition_order;
    const uint32_t partition_length = n >> finest;
    uint64_t* sums = encoder->areas.partition_sums;
    std::fill(sums, sums + (1u << finest), uint64_t(0));
    const bool reuse =
        mode == RESIDUAL_COMPUTE && whole && plan->residual_tag != 0 && plan->residual_tag == encoder->cache.buffer_tag;
    bool ok = true;
    const void* copy = nullptr;
    if (reuse) {
        add_partition_sums(sums, partition_length, plan->order, 0, n, encoder->areas.residual);
    } else if (mode == RESIDUAL_COMPUTE && narrow_copy_for(encoder, block, n, plan, &copy)) {
        ok = residual_from_copy(plan, copy, n, encoder->areas.residual);
        if (ok) add_partition_sums(sums, partition_length, plan->order, 0, n, encoder->areas.residual);
    } else {
        for (uint32_t start = 0; start < n && ok; start += RUN_LENGTH) {
            const uint32_t count = std::min(RUN_LENGTH, n - start);
            int32_t* out = mode == RESIDUAL_FIXED_SUMS ? local
                           : whole                     ? encoder->areas.residual + start
                                                       : encoder->areas.residual;
            ok = runner.run(start, count, out);
            if (ok) add_partition_sums(sums, partition_length, plan->order, start, count, out);
        }
    }
    // Coarser orders: partition i of order o - 1 covers partitions 2i and 2i + 1 of order o.
    for (uint32_t order = finest; order > 0; --order) {
        const uint64_t* finer = sums + partition_index(finest, order, 0);
        uint64_t* coarser = sums + partition_index(finest, order - 1, 0);
        for (uint32_t i = 0; i < (1u << (order - 1)); ++i) coarser[i] = finer[2 * i] + finer[2 * i + 1];
    }

    const uint32_t tag = next_tag(encoder);
    plan->residual_tag = tag;
    if (mode == RESIDUAL_FIXED_SUMS) {
        encoder->cache.current_tag = 0;
        return 0;
    }
    encoder->cache.current_tag = ok ? tag : 0;
    if (whole) encoder->cache.buffer_tag = ok ? tag : 0;
    return ok ? 0 : 1;
}

uint64_t choose_partition_order(Encoder* encoder, uint32_t n, SubframePlan* plan) {
    const uint32_t finest = plan->max_partition_order;
    uint64_t best_bits = NO_CANDIDATE;
    for (uint32_t order = finest + 1; order-- > 0;) {
        const uint32_t length = n >> order;
        const uint64_t* sums = encoder->areas.partition_sums + partition_index(finest, order, 0);
        uint64_t bits = 0;
        uint32_t largest = 0;
        for (uint32_t p = 0; p < (1u << order); ++p) {
            const RiceEstimate estimate =
                rice_estimate(sums[p], length - (p == 0 ? plan->order : 0), encoder->max_rice_parameter);
            bits += estimate.bits;
            largest = std::max(largest, estimate.k);
        }
        const bool wide = largest > NARROW_PARAMETER_MAX;
        bits += uint64_t(wide ? WIDE_PARAMETER_BITS : PARAMETER_BITS) << order;
        if (bits < best_bits) {
            best_bits = bits;
            plan->partition_order = uint8_t(order);
            plan->coding_method = wide ? 1 : 0;
        }
    }
    return best_bits + 6;  // 2-bit coding method and 4-bit partition order
}

namespace {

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
    uint32_t stored = 0;                                 // whole bytes appended by the loop, for bytes_written
    auto append = [&](uint64_t code, uint32_t length) {  // length <= 57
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
    uint32_t i = 0;
    while (i < count) {
        // In 64 bits: fold(INT32_MIN) with k = 0 is a code of 2^32 bits.
        const uint32_t u0 = fold(values[i]);
        const uint64_t length0 = uint64_t(u0 >> k) + 1 + k;
        if (i + 1 < count) {
            const uint32_t u1 = fold(values[i + 1]);
            const uint64_t length1 = uint64_t(u1 >> k) + 1 + k;
            if (length0 + length1 <= 57) {
                append(uint64_t(marker | (u0 & mask)) << length1 | (marker | (u1 & mask)), uint32_t(length0 + length1));
                i += 2;
                continue;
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
            continue;
        }
        append(marker | (u0 & mask), uint32_t(length0));
        ++i;
    }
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

void residual_kernels_plain(EncoderKernels* kernels) {
    kernels->narrow_run_stats32 = narrow_run_stats32;
    kernels->narrow_run_stats64 = narrow_run_stats64;
    kernels->widen_stereo16[0] = widen_stereo16_run<0>;
    kernels->widen_stereo16[1] = widen_stereo16_run<1>;
    kernels->widen_stereo16[2] = widen_stereo16_run<CHANNEL_MID>;
    kernels->widen_stereo16[3] = widen_stereo16_run<CHANNEL_SIDE>;
    for (uint32_t order = 0; order <= MAX_FIXED_ORDER; ++order) kernels->fixed32[order] = FIXED32[order];
    for (uint32_t i = 0; i < MAX_LPC_ORDER; ++i) kernels->lpc16[i] = LPC16_SSE2[i];
    kernels->sum_folded = sum_folded;
    kernels->rice_bits = rice_bits;
    kernels->write_rice_run = write_rice_run_plain;
}

void residual_kernels_avx2([[maybe_unused]] EncoderKernels* kernels) {
#if defined(FAST_KERNELS_X86)
    kernels->narrow_run_stats32 = narrow_run_stats32_avx2;
    kernels->narrow_run_stats64 = narrow_run_stats64_avx2;
    kernels->widen_stereo16[0] = widen_stereo16_run_avx2<0>;
    kernels->widen_stereo16[1] = widen_stereo16_run_avx2<1>;
    kernels->widen_stereo16[2] = widen_stereo16_run_avx2<CHANNEL_MID>;
    kernels->widen_stereo16[3] = widen_stereo16_run_avx2<CHANNEL_SIDE>;
    for (uint32_t order = 0; order <= MAX_FIXED_ORDER; ++order) kernels->fixed32[order] = FIXED32_AVX2[order];
    for (uint32_t i = 0; i < MAX_LPC_ORDER; ++i) kernels->lpc16[i] = LPC16_AVX2[i];
    kernels->sum_folded = sum_folded_avx2;
    kernels->rice_bits = rice_bits_avx2;
#endif
}

void residual_kernels_haswell([[maybe_unused]] EncoderKernels* kernels) {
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
