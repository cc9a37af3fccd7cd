// Batch Rice decoding with fused prediction, and the plain restorations (see residual_runs.h).
#include "decoder/residual_runs.h"

#include <array>
#include <type_traits>
#include <utility>

#include "common/cpu.h"
#include "decoder/bit_reader.h"
#include "decoder/decoder_kernels.h"

#if defined(FAST_KERNELS_X86)
#include <immintrin.h>
#endif

namespace {

// Predictors. start() takes the samples before the first place of a run; next() gets the
// place about to be stored and its residual and returns the sample. The fixed predictors
// keep the last samples in local variables (registers, once inlined): reading them back
// from the array would put a store-to-load forwarding delay into every sample's dependency
// chain. Unsigned arithmetic is the 32-bit wrap-around that malformed streams get; valid
// streams never wrap.
template <uint32_t Order>
struct FixedPredict {
    uint32_t h[Order == 0 ? 1 : Order];  // h[0] is the most recent sample

    void start(const int32_t* s) {
        for (uint32_t j = 0; j < Order; ++j) h[j] = uint32_t(s[-1 - int32_t(j)]);
    }
    int32_t next(const int32_t*, int32_t residual) {
        uint32_t x = uint32_t(residual);
        if constexpr (Order == 1) x += h[0];
        if constexpr (Order == 2) x += 2u * h[0] - h[1];
        if constexpr (Order == 3) x += 3u * (h[0] - h[1]) + h[2];
        if constexpr (Order == 4) x += 4u * (h[0] + h[2]) - 6u * h[1] - h[3];
        if constexpr (Order > 0) {
            for (uint32_t j = Order - 1; j > 0; --j) h[j] = h[j - 1];
            h[0] = x;
        }
        return int32_t(x);
    }
};

// LPC. Order > 0 fixes the order at compile time, so the coefficient loop unrolls; Order
// == 0 takes it at run time (the shared code for long filters). The most recent sample is
// kept in a register and its product added last: the chain from one sample to the next is
// then a multiply, an add, a shift and an add, with no store-to-load forwarding in it. The
// older samples are read back from the array (a register-resident history of up to 32
// samples would spill). Sum is int32_t or int64_t; the 32-bit sum is chosen only when it
// cannot overflow on valid input.
template <uint32_t Order, typename Sum>
struct LpcPredict {
    using Wide = std::make_unsigned_t<Sum>;
    Wide c[Order == 0 ? MAX_LPC_ORDER : Order];
    uint32_t order;
    uint32_t shift;
    Wide last;  // the most recent sample, sign-extended

    explicit LpcPredict(const LpcPredictor* p) : order(Order == 0 ? p->order : Order), shift(p->shift), last(0) {
        for (uint32_t j = 0; j < order; ++j) c[j] = Wide(Sum(p->coefficients[j]));
    }
    void start(const int32_t* s) { last = Wide(Sum(s[-1])); }
    int32_t next(const int32_t* s, int32_t residual) {
        Wide sum = 0;
        const uint32_t count = Order == 0 ? order : Order;
        for (uint32_t j = count; j-- > 1;) sum += c[j] * Wide(Sum(s[-1 - int32_t(j)]));
        sum += c[0] * last;
        const int32_t x = int32_t(uint32_t(residual) + uint32_t(Sum(sum) >> shift));
        last = Wide(Sum(x));
        return x;
    }
};

// The batch kernel. Why this shape: a 64-bit window holds 56 + (cache_bits mod 8) bits that
// can be used without a refill check, enough for four short codes (k <= 10) or two long ones
// (k <= 24). The group's codes are all located before any is stored, so a group that does
// not fit leaves the reader untouched and the caller's field reader takes over. After each
// group come eight steps of the MD5 of the previous block's bytes (Md5Queue, common/md5.h):
// two chains of dependent operations that the processor runs side by side.
template <uint32_t Group, typename Predict>
[[gnu::always_inline]] inline uint32_t decode_run(Decoder* d, int32_t* samples, uint32_t count, uint32_t k,
                                                  Predict predict) {
    const uint32_t limit = count < RUN_MAX_SAMPLES ? count : RUN_MAX_SAMPLES;
    int32_t bits = d->cache_bits;
    const uint8_t* cur = d->cur;
    const uint8_t* const end = d->end;
    if (bits >= 64 || limit < Group || end - cur < WINDOW_BYTES) return 0;
    uint64_t cache = d->cache;
    bool hashing = d->md5_queue.queued;
    Md5Steps md5 = d->md5_queue.steps;
    uint32_t done = 0;
    const uint32_t scale = 1u << k;
    predict.start(samples);
    while (done + Group <= limit && end - cur >= WINDOW_BYTES) {
        const uint64_t window = cache | load_be64(cur) >> bits;
        uint64_t rest = window;  // the unused window bits, at the top
        int32_t left = 56 + (bits & 7);
        uint32_t folded[Group];
        bool fits = true;
        for (uint32_t j = 0; j < Group; ++j) {
            // OR-ing in bit 0 keeps clz defined; an all-zero rest then measures 63 zeros,
            // which can never fit.
            const int32_t zeros = __builtin_clzll(rest | 1);
            const int32_t length = zeros + 1 + int32_t(k);
            if (length > left) {
                fits = false;
                break;
            }
            // The code read as a number is 2^k + low bits (its zeros add nothing), so the
            // folded value q * 2^k + low is that plus (q - 1) * 2^k.
            const uint32_t code = uint32_t(rest >> (63 - zeros - int32_t(k)));
            folded[j] = code + uint32_t(zeros - 1) * scale;
            rest <<= length;
            left -= length;
        }
        if (!fits) break;
        cur += 7 - (bits >> 3);
        bits = left;
        cache = bits == 0 ? 0 : rest & ~(~uint64_t(0) >> bits);
        if constexpr (requires { predict.store_group(samples, folded); }) {
            predict.store_group(samples + done, folded);
        } else {
            for (uint32_t j = 0; j < Group; ++j) {
                int32_t* place = samples + done + j;
                *place = predict.next(place, unfold_rice(folded[j]));
            }
        }
        done += Group;
        if (hashing) hashing = md5_eight_steps(&md5);
    }
    d->md5_queue.steps = md5;
    d->cache = cache;
    d->cache_bits = bits;
    d->cur = cur;
    return done;
}

// The kernel compiled for any x86-64 (or other) processor.
template <uint32_t Group, typename Predict>
uint32_t decode_run_generic(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, const Predict& predict) {
    return decode_run<Group>(d, samples, count, k, predict);
}

#if defined(FAST_KERNELS_X86)
// The same kernels built for processors with BMI2, LZCNT and AVX2 (Haswell and later):
// counting the zeros of a code is one instruction, shifts by a variable count need no CL
// register, and long LPC filters move most of their multiplications into vector registers.
// Every function below that runs in the fast build carries FAST_HASWELL.
template <uint32_t Group, typename Predict>
FAST_HASWELL uint32_t decode_run_fast(Decoder* d, int32_t* samples, uint32_t count, uint32_t k,
                                      const Predict& predict) {
    return decode_run<Group>(d, samples, count, k, predict);
}

// LPC over blocks of four outputs. Output t of a block starting at place i needs the
// samples at i + t - 1 - j, j < Order. All but the newest of them, for every output of the
// block, are stored before the block starts: their products are summed in four 64-bit
// vector lanes, one vector per sample, lane t holding coefficient t + u - 1 for the sample u
// places back (0 where that is past the order). A product is the exact 64-bit product of
// the low 32 bits of each lane (vpmuldq), and the 32-bit sums' wrap-around is just the low
// half of the 64-bit ones. This work does not wait for the previous block. What does (the
// sample just before the block and the block's own outputs, t + 1 terms for output t) is
// multiplied in scalar registers, the most recent last, so the chain from one output to
// the next stays a multiply, an add, a shift and an add. Keeping more samples scalar
// measured no faster. Sums wrap like LpcPredict's, so the samples are the same to the bit.
//
// The kernel hands over Codes outputs at a time: four short codes, or two long ones, in
// which case a block's lanes serve two calls (`phase` is 0 or 2).
template <uint32_t Order, uint32_t Codes, typename Sum>
struct LpcBlockPredict {
    using Wide = std::make_unsigned_t<Sum>;
    static constexpr uint32_t LANES = 4;
    static constexpr uint32_t HISTORY = LANES < Order ? LANES : Order;
    __m256i k[Order - 1];  // for the samples 2 .. Order places back
    Wide c[Order];
    Wide h[HISTORY];  // h[0] is the most recent sample
    uint32_t shift;
    uint32_t phase;  // outputs of the current block already stored
    int64_t partial[LANES];

    FAST_HASWELL explicit LpcBlockPredict(const LpcPredictor* p) : shift(p->shift), phase(0) {
        for (uint32_t j = 0; j < Order; ++j) c[j] = Wide(Sum(p->coefficients[j]));
        for (uint32_t u = 2; u <= Order; ++u) {
            int64_t lanes[LANES];
            for (uint32_t t = 0; t < LANES; ++t) lanes[t] = t + u - 1 < Order ? p->coefficients[t + u - 1] : 0;
            k[u - 2] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
        }
    }
    FAST_HASWELL void start(const int32_t* s) {
        for (uint32_t j = 0; j < HISTORY; ++j) h[j] = Wide(Sum(s[-1 - int32_t(j)]));
        phase = 0;
    }
    FAST_HASWELL void store_group(int32_t* place, const uint32_t* folded) {
        if constexpr (Codes == LANES) {
            sum_older(place);
            store_outputs<0>(place, folded);
        } else {
            if (phase == 0) {
                sum_older(place);
                store_outputs<0>(place, folded);
            } else {
                store_outputs<Codes>(place, folded);
            }
            phase ^= Codes;
        }
    }

private:
    FAST_HASWELL void sum_older(const int32_t* block) {
        __m256i older = _mm256_setzero_si256();
        for (uint32_t u = 2; u <= Order; ++u) {
            older = _mm256_add_epi64(older, _mm256_mul_epi32(_mm256_set1_epi32(block[-int32_t(u)]), k[u - 2]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(partial), older);
    }
    template <uint32_t First>
    FAST_HASWELL void store_outputs(int32_t* place, const uint32_t* folded) {
        for (uint32_t n = 0; n < Codes; ++n) {
            const uint32_t t = First + n;  // the lane
            Wide sum = Wide(partial[t]);
            const uint32_t scalar = t + 1 < Order ? t + 1 : Order;  // terms j < scalar
            for (uint32_t j = scalar; j-- > 1;) sum += c[j] * h[j];
            sum += c[0] * h[0];
            const int32_t x = int32_t(uint32_t(unfold_rice(folded[n])) + uint32_t(Sum(sum) >> shift));
            for (uint32_t j = HISTORY - 1; j > 0; --j) h[j] = h[j - 1];
            h[0] = Wide(Sum(x));
            place[n] = x;
        }
    }
};

// Any order (Order 0) takes the run-time-order predictor; short filters gain nothing from
// the vector lanes.
template <uint32_t Order, typename Sum>
FAST_HASWELL uint32_t run_lpc_fast(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, const LpcPredictor* p,
                                   bool four) {
    if constexpr (Order > 4) {
        return four ? decode_run_fast<4>(d, samples, count, k, LpcBlockPredict<Order, 4, Sum>(p))
                    : decode_run_fast<2>(d, samples, count, k, LpcBlockPredict<Order, 2, Sum>(p));
    } else {
        return four ? decode_run_fast<4>(d, samples, count, k, LpcPredict<Order, Sum>(p))
                    : decode_run_fast<2>(d, samples, count, k, LpcPredict<Order, Sum>(p));
    }
}

template <uint32_t Order>
FAST_HASWELL uint32_t run_fixed_fast(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, bool four) {
    return four ? decode_run_fast<4>(d, samples, count, k, FixedPredict<Order>())
                : decode_run_fast<2>(d, samples, count, k, FixedPredict<Order>());
}
#endif

template <uint32_t Order>
uint32_t run_fixed(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, bool four) {
    return four ? decode_run_generic<4>(d, samples, count, k, FixedPredict<Order>())
                : decode_run_generic<2>(d, samples, count, k, FixedPredict<Order>());
}

template <uint32_t Order, typename Sum>
uint32_t run_lpc(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, const LpcPredictor* p, bool four) {
    return four ? decode_run_generic<4>(d, samples, count, k, LpcPredict<Order, Sum>(p))
                : decode_run_generic<2>(d, samples, count, k, LpcPredict<Order, Sum>(p));
}

template <typename Predict>
void restore(int32_t* samples, uint32_t count, Predict predict) {
    predict.start(samples);
    for (uint32_t n = 0; n < count; ++n) samples[n] = predict.next(samples + n, samples[n]);
}

template <uint32_t Order>
void restore_lpc_order(int32_t* samples, uint32_t count, const LpcPredictor* p) {
    restore(samples, count, LpcPredict<Order, int64_t>(p));
}

using RestoreFunction = void (*)(int32_t*, uint32_t, const LpcPredictor*);

template <size_t... Orders>
constexpr std::array<RestoreFunction, sizeof...(Orders)> restore_table(std::index_sequence<Orders...>) {
    return {restore_lpc_order<uint32_t(Orders)>...};
}
constexpr auto LPC_RESTORES = restore_table(std::make_index_sequence<MAX_LPC_ORDER + 1>());

// The kernel tables: one instance per order, indexed by order, so that each fixed order's
// predictor is a few adds and each LPC order's loop unrolls. 32-bit sums: orders up to 12
// (the usual ones) have their own code, longer filters share the run-time-order loop
// (entry 0), whose cost is dominated by the multiplications anyway.
template <size_t... Fixed, size_t... Lpc32, size_t... Lpc64>
constexpr DecoderKernels plain_table(std::index_sequence<Fixed...>, std::index_sequence<Lpc32...>,
                                     std::index_sequence<Lpc64...>) {
    return {{run_fixed<uint32_t(Fixed)>...},
            {run_lpc<uint32_t(Lpc32), int32_t>...},
            {run_lpc<uint32_t(Lpc64), int64_t>...}};
}
constexpr DecoderKernels PLAIN_KERNELS =
    plain_table(std::make_index_sequence<MAX_FIXED_ORDER + 1>(), std::make_index_sequence<LPC32_UNROLLED_ORDERS + 1>(),
                std::make_index_sequence<MAX_LPC_ORDER + 1>());

#if defined(FAST_KERNELS_X86)
template <size_t... Fixed, size_t... Lpc32, size_t... Lpc64>
constexpr DecoderKernels fast_table(std::index_sequence<Fixed...>, std::index_sequence<Lpc32...>,
                                    std::index_sequence<Lpc64...>) {
    return {{run_fixed_fast<uint32_t(Fixed)>...},
            {run_lpc_fast<uint32_t(Lpc32), int32_t>...},
            {run_lpc_fast<uint32_t(Lpc64), int64_t>...}};
}
constexpr DecoderKernels FAST_KERNELS =
    fast_table(std::make_index_sequence<MAX_FIXED_ORDER + 1>(), std::make_index_sequence<LPC32_UNROLLED_ORDERS + 1>(),
               std::make_index_sequence<MAX_LPC_ORDER + 1>());
#endif

const DecoderKernels& detected_kernels() {
#if defined(FAST_KERNELS_X86)
    if (cpu_features().haswell) return FAST_KERNELS;
#endif
    return PLAIN_KERNELS;
}

}  // namespace

const DecoderKernels& decoder_kernels() {
    static const DecoderKernels& detected = detected_kernels();
    return kernels_forced_plain() ? PLAIN_KERNELS : detected;
}

uint32_t decode_run_fixed(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, uint32_t order,
                          bool four_per_window) {
    return d->kernels->fixed[order <= MAX_FIXED_ORDER ? order : MAX_FIXED_ORDER](d, samples, count, k, four_per_window);
}

uint32_t decode_run_lpc32(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, const LpcPredictor* p,
                          bool four_per_window) {
    const uint32_t entry = p->order <= LPC32_UNROLLED_ORDERS ? p->order : 0;
    return d->kernels->lpc32[entry](d, samples, count, k, p, four_per_window);
}

uint32_t decode_run_lpc64(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, const LpcPredictor* p,
                          bool four_per_window) {
    return d->kernels->lpc64[p->order](d, samples, count, k, p, four_per_window);
}

void restore_fixed(int32_t* samples, uint32_t count, uint32_t order) {
    switch (order) {
        case 0:
            return;
        case 1:
            return restore(samples, count, FixedPredict<1>());
        case 2:
            return restore(samples, count, FixedPredict<2>());
        case 3:
            return restore(samples, count, FixedPredict<3>());
        default:
            return restore(samples, count, FixedPredict<4>());
    }
}

void restore_lpc(int32_t* samples, uint32_t count, const LpcPredictor* p) { LPC_RESTORES[p->order](samples, count, p); }

void restore_fixed_reference(int32_t* samples, uint32_t count, uint32_t order) {
    // x[n] = residual + sum of binomial weights of the earlier samples, in 64 bits, then
    // the low 32 bits.
    static constexpr int64_t WEIGHTS[MAX_FIXED_ORDER + 1][MAX_FIXED_ORDER] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
    for (uint32_t n = 0; n < count; ++n) {
        int64_t prediction = 0;
        for (uint32_t j = 0; j < order; ++j) prediction += WEIGHTS[order][j] * samples[int64_t(n) - 1 - j];
        samples[n] = int32_t(uint32_t(int64_t(samples[n]) + prediction));
    }
}

void restore_lpc_reference(int32_t* samples, uint32_t count, const LpcPredictor* p) {
    for (uint32_t n = 0; n < count; ++n) {
        int64_t sum = 0;
        for (uint32_t j = 0; j < p->order; ++j) sum += int64_t(p->coefficients[j]) * samples[int64_t(n) - 1 - j];
        samples[n] = int32_t(uint32_t(int64_t(samples[n]) + (sum >> p->shift)));
    }
}
