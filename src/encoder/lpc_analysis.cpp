// Windowed integer autocorrelation, fixed-point Levinson-Durbin, order estimates and
// exact evaluation of LPC orders (see lpc_analysis.h for the number formats).
#include "encoder/lpc_analysis.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/bits.h"
#include "common/cpu.h"
#include "encoder/encoder_kernels.h"

namespace {

__extension__ typedef __int128 int128;  // 128-bit products of the recursion

constexpr uint32_t MAX_HEADROOM = 26;      // windowed samples stay below 2^26
constexpr uint32_t LAG_OFFSET = 1u << 27;  // makes windowed samples unsigned for the kernel
constexpr int REFLECTION_BITS = 62;        // fractional bits of reflection coefficients
constexpr int COEFFICIENT_BITS = 52;       // fractional bits of predictor coefficients
constexpr int NORMALISED_TOP = 61;         // lag 0 normalised below 2^61
// The recursion stops when the high 64 bits of its 128-bit accumulator leave
// -2^51 .. 2^51 - 1: below that |acc| < 2^(64 + 51), so acc >> COEFFICIENT_BITS keeps
// under 2^(115 - 52) = 2^63 and fits a signed 64-bit value.
constexpr int ACC_HIGH_LIMIT_BITS = 63 + COEFFICIENT_BITS - 64;
static_assert(ACC_HIGH_LIMIT_BITS == 51);
// Coefficients of bit length b (COEFFICIENT_BITS fractional bits) need b - 52 integer
// bits plus a sign bit: b - SIGNED_INTEGER_OFFSET. A precision p keeps p minus that many
// fractional bits (the quantization shift).
constexpr int SIGNED_INTEGER_OFFSET = COEFFICIENT_BITS - 1;
constexpr int MIN_START_PRECISION = 6;               // floor of the precision an order's analysis starts from
constexpr int MIN_PRECISION = 5;                     // below this an order is given up
constexpr int32_t MAX_QUANT_SHIFT = 15;              // the subframe's 5-bit signed shift field, kept non-negative
constexpr uint64_t SUM32_LIMIT = uint64_t(1) << 30;  // every partial sum of a 32-bit residual stays within 2^30
// With 16-bit input the prediction sum is bounded by order coefficients of p bits times
// samples of sample_bits bits: (p - 1) + (sample_bits - 1) + bit_length(order) magnitude
// bits, kept at 31 for a signed 32-bit sum, so p <= 33 - sample_bits - bit_length(order).
constexpr int SUM32_PRECISION_BITS = 31 + 2;
// Sample paths: D (the magnitude bound of the samples) at most 2^15 fits a signed 16-bit
// copy; at most 2^27 leaves a high part x >> SPLIT_BITS of 15 magnitude bits for the split
// copy, whose low part (below 2^12) times S (the coefficients' magnitude sum) must stay
// within SUM32_LIMIT: S <= 2^(30 - 12) = 2^18.
constexpr uint64_t SAMPLE16_BOUND = uint64_t(1) << 15;
constexpr uint64_t SPLIT_SAMPLE_BOUND = uint64_t(1) << (15 + SPLIT_BITS);
constexpr uint64_t SPLIT_COEFFICIENT_BOUND = SUM32_LIMIT >> SPLIT_BITS;
static_assert(SAMPLE16_BOUND == 0x8000 && SPLIT_SAMPLE_BOUND == 0x8000000 && SPLIT_COEFFICIENT_BOUND == 0x40000);
// best_bits adds to the smallest estimate the fixed part of an LPC subframe: an 8-bit
// subframe header, 4 precision bits, 5 shift bits, 6 bits of residual coding method and
// partition order, and one 4-bit Rice parameter.
constexpr uint64_t LPC_FIXED_BITS = 8 + 4 + 5 + 6 + 4;

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Bits of the OR of the coefficients' magnitudes.
uint32_t coefficient_bits(const int64_t* a, uint32_t order) {
    uint64_t bits = 0;
    for (uint32_t j = 0; j < order; ++j) bits |= uint64_t(abs64(a[j]));
    return bit_length64(bits);
}

}  // namespace

uint32_t isqrt64_reference(uint64_t v) {
    uint64_t root = 0;
    uint64_t bit = uint64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return uint32_t(root);
}

// Newton's iteration from a power of two at or above the root: it falls monotonically
// and stops at floor(sqrt(v)). About five divisions for the values the estimates meet,
// against 31 steps of the digit-by-digit reference.
uint32_t isqrt64(uint64_t v) {
    if (v == 0) return 0;
    uint64_t root = uint64_t(1) << ((bit_length64(v) + 1) / 2);
    for (uint64_t next = (root + v / root) >> 1; next < root; next = (root + v / root) >> 1) root = next;
    return uint32_t(root);
}

LpcCandidates* slot_candidates(Encoder* encoder, int slot) {
    return encoder->areas.lpc_work == nullptr ? nullptr : &encoder->areas.lpc_work->candidates[slot];
}

void prepare_window(Encoder* encoder, uint32_t length) {
    if (length == encoder->scratch.window_length) return;
    const uint32_t q = length / 4;
    uint64_t squares = 0;
    if (q > 0) {
        const uint32_t step = (1u << 30) / q;
        for (uint32_t i = 0; i < q; ++i) {
            const uint32_t x = ((2 * i + 1) * step) >> 16;
            const uint32_t v = ((x * x) >> 15) * (0xC000 - x);
            const uint32_t w = (v & 0x7FFFC000u) > 0x20000000u ? 0x8000u : (v >> 14) & 0x1FFFFu;
            encoder->areas.window[i] = uint16_t(w);
            squares += uint64_t(w) * w;
        }
    }
    encoder->scratch.window_energy = (uint64_t(length - 2 * q) << 30) + 2 * squares;
    encoder->scratch.window_length = length;
}

void accumulate_lags_reference(const int32_t* y, uint32_t count, uint32_t m, uint64_t* lags) {
    for (uint32_t k = 0; k <= m; ++k) {
        int64_t sum = 0;
        for (uint32_t t = 0; t < count; ++t) sum += int64_t(y[t]) * y[int64_t(t) - k];
        lags[k] += uint64_t(sum);
    }
}

// The products are formed on u = y + 2^27, below 2^28, so that they are unsigned 32 x 32
// -> 64-bit multiplies (pmuludq, on every x86-64); sums wrap modulo 2^64. The offset's
// contributions are taken out again per lag:
//   sum y_t y_(t-k) = sum u_t u_(t-k) - 2^27 (sum u_t + sum u_(t-k)) + count 2^54,
// exact modulo 2^64, and the true value fits.
namespace {

#if defined(__SSE2__)
// Sums of u_t u_(t-k) for Lags consecutive lags from k0. Two samples at a time: the
// vector (u_t, u_(t+1)) times (u_(t-k), u_(t+1-k)) for every lag k, each lag in its own
// register, so a sample pair is loaded once for all lags of the chunk.
template <int Lags>
void lag_products(const uint64_t* u, uint32_t count, uint32_t k0, uint64_t* sums) {
    __m128i acc[Lags];
    for (__m128i& a : acc) a = _mm_setzero_si128();
    uint32_t t = 0;
    for (; t + 1 < count; t += 2) {
        const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + t));
        for (int j = 0; j < Lags; ++j) {
            const __m128i lagged = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + t - k0 - j));
            acc[j] = _mm_add_epi64(acc[j], _mm_mul_epu32(pair, lagged));
        }
    }
    for (int j = 0; j < Lags; ++j) {
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc[j]);
        sums[j] = lanes[0] + lanes[1];
    }
    for (; t < count; ++t) {
        for (int j = 0; j < Lags; ++j) sums[j] += u[t] * u[int64_t(t) - k0 - j];
    }
}
#else
template <int Lags>
void lag_products(const uint64_t* u, uint32_t count, uint32_t k0, uint64_t* sums) {
    for (int j = 0; j < Lags; ++j) {
        uint64_t sum = 0;
        for (uint32_t t = 0; t < count; ++t) sum += u[t] * u[int64_t(t) - k0 - j];
        sums[j] = sum;
    }
}
#endif

constexpr uint32_t LAG_CHUNK = 12;  // lags per pass: their accumulators stay in registers

// One instance per chunk size, so that the lag loop is unrolled and the accumulators are
// registers.
void lag_products_chunk(const uint64_t* u, uint32_t count, uint32_t k0, uint32_t lags, uint64_t* sums) {
    switch (lags) {
        case 1:
            return lag_products<1>(u, count, k0, sums);
        case 2:
            return lag_products<2>(u, count, k0, sums);
        case 3:
            return lag_products<3>(u, count, k0, sums);
        case 4:
            return lag_products<4>(u, count, k0, sums);
        case 5:
            return lag_products<5>(u, count, k0, sums);
        case 6:
            return lag_products<6>(u, count, k0, sums);
        case 7:
            return lag_products<7>(u, count, k0, sums);
        case 8:
            return lag_products<8>(u, count, k0, sums);
        case 9:
            return lag_products<9>(u, count, k0, sums);
        case 10:
            return lag_products<10>(u, count, k0, sums);
        case 11:
            return lag_products<11>(u, count, k0, sums);
        default:
            return lag_products<LAG_CHUNK>(u, count, k0, sums);
    }
}

#if defined(FAST_KERNELS_X86)
// The same products four samples at a time in 256-bit registers, for processors with
// AVX2 (checked at run time). 16 registers hold up to 14 accumulators besides the
// samples, so the 13 lags of order 12 take one pass.
constexpr uint32_t WIDE_LAG_CHUNK = 14;

template <int Lags>
FAST_AVX2 void lag_products_avx2(const uint64_t* u, uint32_t count, uint32_t k0, uint64_t* sums) {
    __m256i acc[Lags];
    for (__m256i& a : acc) a = _mm256_setzero_si256();
    uint32_t t = 0;
    for (; t + 3 < count; t += 4) {
        const __m256i quad = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + t));
        for (int j = 0; j < Lags; ++j) {
            const __m256i lagged = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + t - k0 - j));
            acc[j] = _mm256_add_epi64(acc[j], _mm256_mul_epu32(quad, lagged));
        }
    }
    for (int j = 0; j < Lags; ++j) {
        uint64_t lanes[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc[j]);
        sums[j] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    for (; t < count; ++t) {
        for (int j = 0; j < Lags; ++j) sums[j] += u[t] * u[int64_t(t) - k0 - j];
    }
}

FAST_AVX2 void lag_products_chunk_avx2(const uint64_t* u, uint32_t count, uint32_t k0, uint32_t lags, uint64_t* sums) {
    switch (lags) {
        case 1:
            return lag_products_avx2<1>(u, count, k0, sums);
        case 2:
            return lag_products_avx2<2>(u, count, k0, sums);
        case 3:
            return lag_products_avx2<3>(u, count, k0, sums);
        case 4:
            return lag_products_avx2<4>(u, count, k0, sums);
        case 5:
            return lag_products_avx2<5>(u, count, k0, sums);
        case 6:
            return lag_products_avx2<6>(u, count, k0, sums);
        case 7:
            return lag_products_avx2<7>(u, count, k0, sums);
        case 8:
            return lag_products_avx2<8>(u, count, k0, sums);
        case 9:
            return lag_products_avx2<9>(u, count, k0, sums);
        case 10:
            return lag_products_avx2<10>(u, count, k0, sums);
        case 11:
            return lag_products_avx2<11>(u, count, k0, sums);
        case 12:
            return lag_products_avx2<12>(u, count, k0, sums);
        case 13:
            return lag_products_avx2<13>(u, count, k0, sums);
        default:
            return lag_products_avx2<WIDE_LAG_CHUNK>(u, count, k0, sums);
    }
}
#endif

// Products of every lag 0..m in passes of at most `chunk_limit` lags of equal size, then
// the offset's contributions taken out.
template <bool Wide>
void accumulate_lags_with(const uint64_t* u, uint32_t count, uint32_t m, uint64_t* lags) {
    uint64_t products[LPC_LAG_COUNT];
    const uint32_t lag_total = m + 1;
#if defined(FAST_KERNELS_X86)
    const uint32_t chunk_limit = Wide ? WIDE_LAG_CHUNK : LAG_CHUNK;
#else
    const uint32_t chunk_limit = LAG_CHUNK;
#endif
    const uint32_t chunks = (lag_total + chunk_limit - 1) / chunk_limit;
    const uint32_t chunk = (lag_total + chunks - 1) / chunks;
    for (uint32_t k0 = 0; k0 < lag_total; k0 += chunk) {
#if defined(FAST_KERNELS_X86)
        if constexpr (Wide) {
            lag_products_chunk_avx2(u, count, k0, std::min(chunk, lag_total - k0), products + k0);
            continue;
        }
#endif
        lag_products_chunk(u, count, k0, std::min(chunk, lag_total - k0), products + k0);
    }
    uint64_t run_sum = 0;
    for (uint32_t t = 0; t < count; ++t) run_sum += u[t];
    uint64_t shifted_sum = run_sum;  // sum of u_(t-k) over the run, updated per lag
    for (uint32_t k = 0; k <= m; ++k) {
        if (k > 0) shifted_sum += u[-int64_t(k)] - u[int64_t(count) - k];
        lags[k] += products[k] - uint64_t(LAG_OFFSET) * (run_sum + shifted_sum) + (uint64_t(count) << 54);
    }
}

// Windows samples [first, first + count) of a segment of `length` samples (positions
// relative to the segment) into u, offset by 2^27. Wide selects 64-bit products, needed
// when abs(x) * 2^15 may reach 2^31. Built for the baseline and for AVX2 (the kernel
// table's window_run); the samples and the output never overlap, which lets both vectorise.
template <bool Wide>
[[gnu::always_inline]] inline void window_run_body(const int32_t* __restrict x, uint32_t first, uint32_t count,
                                                   uint32_t length, const uint16_t* __restrict window, int32_t shift,
                                                   uint64_t* __restrict u) {
    using Product = std::conditional_t<Wide, int64_t, int32_t>;
    // The run's three parts, as indices into x and u: [0, a) under the rising taper,
    // [a, b) in the untapered middle, [b, count) under the falling taper. Counted in
    // size_t from 0, so that the loops vectorise.
    const uint32_t q = length / 4;
    const uint32_t end = first + count;
    const size_t a = std::max(first, std::min(end, q)) - first;
    const size_t b = std::max(first + uint32_t(a), std::min(end, length - q)) - first;
    const uint16_t* rising = window + first;                  // rising[i] = window[first + i]
    const uint16_t* falling = window + (length - 1 - first);  // falling[-i] = window[length - 1 - (first + i)]
    for (size_t i = 0; i < a; ++i) {
        u[i] = uint64_t(uint32_t(int32_t((Product(x[i]) * rising[i]) >> shift)) + LAG_OFFSET);
    }
    // The untapered middle: (x * 2^15) >> shift as a single shift.
    if (shift <= 15) {
        for (size_t i = a; i < b; ++i) u[i] = uint64_t(uint32_t(x[i] * (1 << (15 - shift))) + LAG_OFFSET);
    } else {
        for (size_t i = a; i < b; ++i) u[i] = uint64_t(uint32_t(x[i] >> (shift - 15)) + LAG_OFFSET);
    }
    for (size_t i = b; i < count; ++i) {
        u[i] = uint64_t(uint32_t(int32_t((Product(x[i]) * falling[-std::ptrdiff_t(i)]) >> shift)) + LAG_OFFSET);
    }
}

template <bool Wide>
void window_run_plain(const int32_t* x, uint32_t first, uint32_t count, uint32_t length, const uint16_t* window,
                      int32_t shift, uint64_t* u) {
    window_run_body<Wide>(x, first, count, length, window, shift, u);
}
template <bool Wide>
FAST_AVX2 void window_run_avx2(const int32_t* x, uint32_t first, uint32_t count, uint32_t length,
                               const uint16_t* window, int32_t shift, uint64_t* u) {
    window_run_body<Wide>(x, first, count, length, window, shift, u);
}

}  // namespace

void lpc_analysis_kernels_plain(EncoderKernels* kernels) {
    kernels->accumulate_lags = accumulate_lags_with<false>;
    kernels->window_run[0] = window_run_plain<false>;
    kernels->window_run[1] = window_run_plain<true>;
}

void lpc_analysis_kernels_avx2([[maybe_unused]] EncoderKernels* kernels) {
#if defined(FAST_KERNELS_X86)
    kernels->accumulate_lags = accumulate_lags_with<true>;
    kernels->window_run[0] = window_run_avx2<false>;
    kernels->window_run[1] = window_run_avx2<true>;
#endif
}

void accumulate_lags(const uint64_t* u, uint32_t count, uint32_t m, uint64_t* lags) {
    encoder_kernels().accumulate_lags(u, count, m, lags);
}

int32_t windowed_autocorrelation(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n_total,
                                 uint32_t start, uint32_t length, uint32_t bits, uint32_t m, uint64_t* lags_out,
                                 uint64_t* energy_out) {
    const uint32_t headroom = std::min(MAX_HEADROOM, (61 - bit_length(n_total - 1)) / 2);
    const int32_t shift = std::max(0, int32_t(bits) - int32_t(headroom) + 15);
    prepare_window(encoder, length);
    const auto window = encoder_kernels().window_run[bits + 15 > 31 ? 1 : 0];

    for (uint32_t k = 0; k <= m; ++k) lags_out[k] = 0;
    int32_t samples[RUN_LENGTH];
    alignas(16) uint64_t u[RUN_HISTORY + RUN_LENGTH];
    std::fill(u, u + RUN_HISTORY, uint64_t(LAG_OFFSET));  // windowed zeros before the segment
    uint64_t* run = u + RUN_HISTORY;
    for (uint32_t done = 0; done < length;) {
        const uint32_t count = std::min(RUN_LENGTH, length - done);
        run_extract(block, channel, start + done, count, 0, samples);
        window(samples, done, count, length, encoder->areas.window, shift, run);
        accumulate_lags(run, count, m, lags_out);
        // The last 32 windowed samples become the next run's history.
        if (count == RUN_LENGTH) std::copy(run + RUN_LENGTH - RUN_HISTORY, run + RUN_LENGTH, u);
        done += count;
    }
    *energy_out = encoder->scratch.window_energy;
    return shift;
}

int32_t half_autocorrelations(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, uint32_t bits,
                              uint32_t m, int slot) {
    LpcPartialWork* partial = lpc_partial_work(encoder);
    const uint32_t half = n / 2;
    const int32_t shift = windowed_autocorrelation(encoder, block, channel, n, 0, half, bits, m,
                                                   partial->half_lags[0][slot], &partial->half_energy[0]);
    windowed_autocorrelation(encoder, block, channel, n, half, n - half, bits, m, partial->half_lags[1][slot],
                             &partial->half_energy[1]);
    partial->window_shift[slot] = shift;
    return shift;
}

int32_t block_autocorrelation(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, uint32_t bits,
                              uint32_t m, int slot, uint64_t** lags_out, uint64_t* energy_out) {
    uint64_t* lags = encoder->areas.lpc_work->lags[slot];
    *lags_out = lags;
    if (encoder->level.partial_windows != 0 && n >= MIN_PARTIAL_BLOCK) {
        const int32_t shift = half_autocorrelations(encoder, block, channel, n, bits, m, slot);
        const LpcPartialWork* partial = lpc_partial_work(encoder);
        for (uint32_t k = 0; k <= m; ++k) lags[k] = partial->half_lags[0][slot][k] + partial->half_lags[1][slot][k];
        *energy_out = partial->half_energy[0] + partial->half_energy[1];
        return shift;
    }
    return windowed_autocorrelation(encoder, block, channel, n, 0, n, bits, m, lags, energy_out);
}

namespace {

// Mid = floor((L + R) / 2): 4 mid = 2 (L + R) - S lag by lag; lag 0 also gets the
// variance of the halving's rounding, 1/16 of the window energy in windowed units.
void mid_from_left_right_side(const uint64_t* left, const uint64_t* right, const uint64_t* side, uint32_t m,
                              int32_t shift, uint64_t energy, uint64_t* mid) {
    for (uint32_t k = 0; k <= m; ++k) {
        const int64_t four_mid = 2 * (int64_t(left[k]) + int64_t(right[k])) - int64_t(side[k]);
        mid[k] = uint64_t(four_mid >> 2);
    }
    if (2 * shift < 60) mid[0] += (energy >> (2 * shift)) >> 4;
}

}  // namespace

void derive_mid_lags(Encoder* encoder, uint32_t m, int32_t shift, uint64_t energy, bool partial) {
    LpcWork* work = encoder->areas.lpc_work;
    if (!partial) {
        mid_from_left_right_side(work->lags[0], work->lags[1], work->lags[3], m, shift, energy, work->lags[2]);
        return;
    }
    LpcPartialWork* halves = lpc_partial_work(encoder);
    for (int h = 0; h < 2; ++h) {
        uint64_t(*lags)[LPC_LAG_COUNT] = halves->half_lags[h];
        mid_from_left_right_side(lags[0], lags[1], lags[3], m, shift, halves->half_energy[h], lags[2]);
    }
    for (uint32_t k = 0; k <= m; ++k) work->lags[2][k] = halves->half_lags[0][2][k] + halves->half_lags[1][2][k];
    halves->window_shift[2] = shift;
}

int levinson(const uint64_t* lags, uint32_t m, int64_t* reflection_out, int64_t* errors_out, int32_t* norm_out) {
    const int32_t norm = NORMALISED_TOP - int32_t(bit_length64(lags[0]));
    int64_t q[LPC_LAG_COUNT];
    for (uint32_t k = 0; k <= m; ++k) q[k] = int64_t(lags[k] << norm);
    int64_t a[LPC_LAG_COUNT] = {};  // a[j], j = 1..i - 1
    int64_t next[LPC_LAG_COUNT];
    int64_t err = q[0];
    errors_out[0] = err;
    *norm_out = norm;
    const int64_t limit = int64_t(1) << ACC_HIGH_LIMIT_BITS;
    uint32_t completed = 0;
    for (uint32_t i = 1; i <= m; ++i) {
        int128 acc = int128(q[i]) << COEFFICIENT_BITS;
        for (uint32_t j = 1; j < i; ++j) acc -= int128(a[j]) * q[i - j];
        const int64_t high = int64_t(acc >> 64);
        if (high < -limit || high > limit - 1) break;
        const int64_t g = int64_t(acc >> COEFFICIENT_BITS);
        if (abs64(g) >= err) break;
        const int64_t magnitude = int64_t((int128(abs64(g)) << REFLECTION_BITS) / err);
        const int64_t k = g < 0 ? -magnitude : magnitude;
        bool too_large = false;
        for (uint32_t j = 1; j < i; ++j) {
            next[j] = a[j] - int64_t((int128(k) * a[i - j]) >> REFLECTION_BITS);
            if (abs64(next[j]) >= (int64_t(1) << 61)) too_large = true;
        }
        next[i] = k >> (REFLECTION_BITS - COEFFICIENT_BITS);
        if (too_large) break;
        const int64_t reduced = int64_t((int128(err) * k) >> REFLECTION_BITS);
        err -= int64_t((int128(reduced) * k) >> REFLECTION_BITS);
        if (err < 1) break;
        for (uint32_t j = 1; j <= i; ++j) a[j] = next[j];
        reflection_out[i] = k;
        errors_out[i] = err;
        completed = i;
    }
    return int(completed);
}

uint64_t estimated_abs_sum(uint64_t error, int32_t norm, int32_t shift, uint64_t energy, uint32_t count) {
    const int32_t e2 = 2 * shift - norm + 1;
    const uint64_t d = energy <= 0xFFFF ? 1 : energy >> 16;
    uint64_t v = error / d;
    if (e2 < 0) {
        v = e2 > -64 ? v >> -e2 : 0;
    } else {
        v = int32_t(bit_length64(v)) + e2 < 63 ? v << e2 : uint64_t(1) << 62;
    }
    return (uint64_t(isqrt64(v)) * count) >> 8;
}

void lpc_analysis(Encoder* encoder, const uint64_t* lags, uint32_t m, int32_t shift, uint64_t energy, uint32_t n,
                  uint32_t wasted, uint32_t sample_bits, LpcCandidates* candidates) {
    candidates->max_precision = encoder->level.max_lpc_precision;
    candidates->max_order = 0;
    candidates->best_bits = NO_CANDIDATE;
    for (uint32_t i = 0; i < LPC_LAG_COUNT; ++i) {
        candidates->order_bits[i] = NO_CANDIDATE;
        candidates->reflection[i] = 0;
        candidates->precision_hint[i] = 0;
    }
    if (int64_t(lags[0]) <= 0) return;

    int64_t errors[LPC_LAG_COUNT];
    int32_t norm = 0;
    const int max_order = levinson(lags, m, candidates->reflection, errors, &norm);
    candidates->max_order = max_order;
    const uint64_t e0 = uint64_t(errors[0]);
    const uint32_t length_bits = bit_length(n);
    uint64_t smallest = NO_CANDIDATE;
    for (int i = 1; i <= max_order; ++i) {
        const uint64_t ratio = e0 / ((uint64_t(errors[i]) >> 12) + 1);
        const int32_t b = int32_t(bit_length64(ratio));
        int32_t log_ratio = 2 * b - 26;
        if (ratio < (uint64_t(1) << 31) && ratio * ratio >= (uint64_t(1) << (2 * b - 1))) log_ratio = 2 * b - 25;
        const int32_t hint = std::clamp((std::max(log_ratio, 0) + 2 * int32_t(length_bits) - 10) / 4, 4, 14);
        candidates->precision_hint[i] = uint8_t(hint);
        const uint32_t count = n - uint32_t(i);
        const uint64_t sum = estimated_abs_sum(uint64_t(errors[i]), norm, shift - int32_t(wasted), energy, count);
        const uint32_t coefficient_cost = uint32_t(i) * (sample_bits + 2 + uint32_t(hint));
        const uint64_t bits = rice_estimate(sum, count, encoder->max_rice_parameter).bits + coefficient_cost;
        candidates->order_bits[i] = bits;
        smallest = std::min(smallest, bits);
    }
    if (smallest != NO_CANDIDATE) candidates->best_bits = smallest + wasted + LPC_FIXED_BITS;
}

void step_up_coefficients(const int64_t* reflection, uint32_t order, int64_t* a) {
    int64_t next[MAX_LPC_ORDER];
    for (uint32_t i = 1; i <= order; ++i) {
        const int64_t k = reflection[i];
        // a[j - 1] holds coefficient j of order i - 1.
        for (uint32_t j = 1; j < i; ++j)
            next[j - 1] = a[j - 1] - int64_t((int128(k) * a[i - j - 1]) >> REFLECTION_BITS);
        next[i - 1] = k >> (REFLECTION_BITS - COEFFICIENT_BITS);
        for (uint32_t j = 0; j < i; ++j) a[j] = next[j];
    }
}

int quantize_coefficients(const int64_t* a, uint32_t order, uint32_t precision, int16_t* out) {
    const int32_t shift =
        std::min(int32_t(precision) + SIGNED_INTEGER_OFFSET - int32_t(coefficient_bits(a, order)), MAX_QUANT_SHIFT);
    if (shift < 0) return -1;
    const int32_t r = COEFFICIENT_BITS - shift;
    const int64_t high = (int64_t(1) << (precision - 1)) - 1;
    const int64_t low = -(int64_t(1) << (precision - 1));
    int64_t err = 0;
    for (uint32_t j = 0; j < order; ++j) {
        err += a[j];
        const int64_t c = std::clamp((err + (int64_t(1) << (r - 1))) >> r, low, high);
        out[j] = int16_t(c);
        err -= c * (int64_t(1) << r);
    }
    return shift;
}

void evaluate_lpc_order(Encoder* encoder, const SampleBlock* block, uint32_t n, const LpcCandidates* candidates,
                        uint32_t order, uint32_t hint, uint32_t max_precision, uint32_t magnitude,
                        const SubframePlan* template_plan, SubframePlan* best) {
    int64_t a[MAX_LPC_ORDER];
    step_up_coefficients(candidates->reflection, order, a);
    const bool narrow_input = encoder->bits_per_sample <= 16;
    const uint32_t sample_bits = template_plan->sample_bits;

    int32_t precision = int32_t(hint + coefficient_bits(a, order)) - SIGNED_INTEGER_OFFSET;
    precision = std::max(std::min(precision, int32_t(max_precision)), MIN_START_PRECISION);
    if (narrow_input) {
        precision = std::min(precision, SUM32_PRECISION_BITS - int32_t(sample_bits) - int32_t(bit_length(order)));
    }

    SubframePlan plan = *template_plan;
    plan.kind = SUBFRAME_LPC;
    plan.order = uint8_t(order);
    plan.constant = 0;
    plan.residual_tag = 0;  // a new residual: never the one the buffer holds for another plan
    plan.max_partition_order = uint8_t(partition_limit(encoder, n, order));
    for (int16_t& c : plan.coefficients) c = 0;

    const uint64_t d = magnitude;
    uint64_t coefficient_sum = 0;
    int shift = 0;
    for (;;) {
        if (precision < MIN_PRECISION) return;
        shift = quantize_coefficients(a, order, uint32_t(precision), plan.coefficients);
        if (shift < 0) return;
        coefficient_sum = 0;
        for (uint32_t j = 0; j < order; ++j) coefficient_sum += uint64_t(std::abs(int32_t(plan.coefficients[j])));
        if (!narrow_input) {
            const uint64_t bound = coefficient_sum * d;
            if (bound <= SUM32_LIMIT) {
                plan.arithmetic = ARITHMETIC_32;
            } else if ((bound >> shift) + d < SUM32_LIMIT) {
                plan.arithmetic = ARITHMETIC_64_BOUNDED;
            } else {
                plan.arithmetic = ARITHMETIC_64_CHECKED;
            }
            break;
        }
        if ((coefficient_sum << (sample_bits - 1)) > SUM32_LIMIT) {
            --precision;
            continue;
        }
        plan.arithmetic = ARITHMETIC_32;
        break;
    }
    if (plan.arithmetic == ARITHMETIC_32 && d <= SAMPLE16_BOUND) {
        plan.sample_path = SAMPLE_PATH_16BIT;
    } else if (plan.arithmetic == ARITHMETIC_64_BOUNDED && d <= SPLIT_SAMPLE_BOUND &&
               coefficient_sum <= SPLIT_COEFFICIENT_BOUND && ((d >> SPLIT_BITS) + 1) * coefficient_sum <= SUM32_LIMIT) {
        plan.sample_path = SAMPLE_PATH_SPLIT;
    } else {
        plan.sample_path = SAMPLE_PATH_GENERAL;
    }
    uint32_t magnitudes = 0;
    for (uint32_t j = 0; j < order; ++j) {
        const int32_t c = plan.coefficients[j];
        magnitudes |= uint32_t(c ^ (c >> 31));
    }
    plan.precision = uint8_t(bit_length(magnitudes) + 1);
    plan.shift = uint8_t(shift);

    if (process_residual(encoder, block, n, &plan, RESIDUAL_COMPUTE) != 0) return;
    plan.header_bits = plan.wasted_bits + 17 + uint64_t(plan.precision + sample_bits) * order;
    plan.total_bits = plan.header_bits + choose_partition_order(encoder, n, &plan);
    if (plan.total_bits < best->total_bits) *best = plan;
}

uint32_t best_estimated_order(const LpcCandidates* candidates) {
    uint32_t chosen = 0;
    uint64_t smallest = NO_CANDIDATE;
    for (int i = 1; i <= candidates->max_order; ++i) {
        if (candidates->order_bits[i] < smallest) {
            smallest = candidates->order_bits[i];
            chosen = uint32_t(i);
        }
    }
    return chosen;
}

void try_lpc_orders(Encoder* encoder, const SampleBlock* block, uint32_t n, uint32_t magnitude,
                    const SubframePlan* template_plan, LpcCandidates* candidates, SubframePlan* best, uint32_t extra) {
    for (uint32_t attempt = 0; attempt <= extra; ++attempt) {
        const uint32_t order = best_estimated_order(candidates);
        if (order == 0) return;
        candidates->order_bits[order] = NO_CANDIDATE;
        evaluate_lpc_order(encoder, block, n, candidates, order, candidates->precision_hint[order],
                           uint32_t(candidates->max_precision), magnitude, template_plan, best);
    }
}
